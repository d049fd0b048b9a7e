#include "crypto/secret_service_keyring.h"

#include <string>

#include <fmt/format.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>

namespace quillmere::crypto {

namespace {

constexpr const char* kApplication = "quillmere";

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

std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

Result<std::string> SecretServiceKeyring::get_password(std::string_view service, std::string_view account) {
  const std::string svc(service), user(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", svc.c_str(), "username",
                                              user.c_str(), nullptr);
  if (error) return fail(take_error(error));
  if (!secret) return fail("no matching entry found");
  std::string out(secret);
  secret_password_free(secret);  // clears the memory before freeing it
  return out;
}

Status SecretServiceKeyring::set_password(std::string_view service, std::string_view account,
                                          std::string_view password) {
  const std::string svc(service), user(account);
  std::string pw(password);
  const std::string label = fmt::format("{} (target default) for {} as {}", kApplication, svc, user);
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), pw.c_str(), nullptr,
                                           &error, "service", svc.c_str(), "username", user.c_str(), "target",
                                           "default", "application", kApplication, nullptr);
  OPENSSL_cleanse(pw.data(), pw.size());
  if (!ok || error) return fail(take_error(error));
  return {};
}

Status SecretServiceKeyring::delete_password(std::string_view service, std::string_view account) {
  const std::string svc(service), user(account);
  GError* error = nullptr;
  gboolean removed =
      secret_password_clear_sync(schema(), nullptr, &error, "service", svc.c_str(), "username", user.c_str(), nullptr);
  if (error) return fail(take_error(error));
  if (!removed) return fail("no matching entry found");
  return {};
}

}  // namespace quillmere::crypto
