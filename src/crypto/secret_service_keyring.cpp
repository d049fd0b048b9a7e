/*
 * Stores, finds and deletes passwords in the desktop's Secret Service through libsecret's blocking
 * calls. Each operation first asks over D-Bus whether the default collection exists and is
 * unlocked, and goes on to libsecret only if it is. Entries are written with four attributes but
 * looked up and cleared by two of them. GLib errors are turned into text and freed on the way out.
 */
#include "crypto/secret_service_keyring.h"

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>

namespace quillmere::crypto {

namespace {

constexpr const char* kApplication = "quillmere";

// DONT_MATCH_NAME makes searches compare attributes only, so an item stored under another schema
// name is found too. The null entry ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {
      "org.quillmere.keyring.Entry",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Takes ownership of the error: the text is copied first, then the GError is freed, so callers
// must not touch it afterwards. A null error gives the generic text.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return text;
}

constexpr const char* kBusName = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
// Each question to the service, its start on demand included, gets this long to be answered.
constexpr int kCallTimeoutMs = 10'000;
constexpr std::string_view kNeedsPrompt =
    "the desktop keyring has no unlocked default collection (unlock or create it in the desktop's keyring, "
    "then try again)";

// Owns one reference and drops it at the end of its scope. Do not copy one, since both copies
// would release the same reference; the lambda below returns a temporary that is built in place.
struct VariantRef {
  GVariant* v = nullptr;
  ~VariantRef() {
    if (v) g_variant_unref(v);
  }
};

// Reaching the entries of a missing or locked default collection makes the Secret Service show a
// prompt and wait until someone answers it, however long that takes; with nobody at the screen
// (or no screen at all) the call never returns. So every entry operation first asks, with a time
// limit, whether the default collection exists and is unlocked, and fails at once when not.
Status default_collection_unlocked() {
  // Shared by all the calls below. GLib requires it to be null at the start of each, which holds
  // because a call is made only after the one before it succeeded.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail(take_error(error));
  // The call consumes the floating args, so they are not released here, and a reply of another
  // type than the one given counts as an error. The time limit applies per call: two calls can
  // wait up to 20 seconds together.
  auto call = [&](const char* path, const char* interface, const char* method, GVariant* args, const char* type) {
    return VariantRef{g_dbus_connection_call_sync(bus, kBusName, path, interface, method, args, G_VARIANT_TYPE(type),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error)};
  };
  Status result;
  VariantRef alias = call(kServicePath, "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (!alias.v) {
    result = fail(take_error(error));
  } else {
    const gchar* collection = nullptr;
    // The "&" borrows the string from alias, which must therefore outlive collection.
    g_variant_get(alias.v, "(&o)", &collection);
    // The service answers "/" when no collection has the alias.
    if (std::string_view(collection) == "/") {
      result = fail(std::string(kNeedsPrompt));
    } else {
      VariantRef locked = call(collection, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"), "(v)");
      if (!locked.v) {
        result = fail(take_error(error));
      } else {
        VariantRef value;
        g_variant_get(locked.v, "(v)", &value.v);
        // An answer that is not a boolean is treated like a locked collection, so a prompt is not
        // risked on an unclear reply.
        if (!g_variant_is_of_type(value.v, G_VARIANT_TYPE_BOOLEAN) || g_variant_get_boolean(value.v))
          result = fail(std::string(kNeedsPrompt));
      }
    }
  }
  g_object_unref(bus);
  return result;
}

}  // namespace

Result<std::string> SecretServiceKeyring::get_password(std::string_view service, std::string_view account) {
  if (auto ready = default_collection_unlocked(); !ready) return fail(ready.error());
  // libsecret needs null-terminated strings, which a string_view does not promise.
  const std::string svc(service), user(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", svc.c_str(), "username",
                                              user.c_str(), nullptr);
  // A null secret means "no match" only when no error was set, so the error is tested first.
  if (error) return fail(take_error(error));
  if (!secret) return fail("no matching entry found");
  std::string out(secret);
  secret_password_free(secret);  // clears the memory before freeing it
  return out;
}

Status SecretServiceKeyring::set_password(std::string_view service, std::string_view account,
                                          std::string_view password) {
  if (auto ready = default_collection_unlocked(); !ready) return ready;
  const std::string svc(service), user(account);
  std::string pw(password);
  const std::string label = fmt::format("{} (target default) for {} as {}", kApplication, svc, user);
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), pw.c_str(), nullptr,
                                           &error, "service", svc.c_str(), "username", user.c_str(), "target",
                                           "default", "application", kApplication, nullptr);
  // Wiped before the outcome is checked, so the failure path clears this copy as well.
  OPENSSL_cleanse(pw.data(), pw.size());
  if (!ok || error) return fail(take_error(error));
  return {};
}

Status SecretServiceKeyring::delete_password(std::string_view service, std::string_view account) {
  if (auto ready = default_collection_unlocked(); !ready) return ready;
  const std::string svc(service), user(account);
  GError* error = nullptr;
  gboolean removed =
      secret_password_clear_sync(schema(), nullptr, &error, "service", svc.c_str(), "username", user.c_str(), nullptr);
  if (error) return fail(take_error(error));
  // Nothing removed and no error means that no item matched.
  if (!removed) return fail("no matching entry found");
  return {};
}

}  // namespace quillmere::crypto
