/*
 * Converts the duty-routing configuration between JSON and its types, and guards what gets stored.
 * The two codecs handle the values that are no plain records: a sender match, which is either a
 * bare string or a one-key object, and a fallback mode, which is a name. Loading turns any failure
 * into the empty configuration, while save_routing passes each mailbox through check_mailbox
 * before it touches the disk. The small text checks for addresses, domains and times work on
 * trimmed views and leave their input unchanged.
 */
#include "mail_duty/routing.h"

#include <charconv>
#include <exception>

#include <fmt/format.h>

#include "agents/agent_folders.h"
#include "fsio/file_io.h"
#include "identity/contacts.h"
#include "identity/unicode_case.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::codec {

using mail_duty::DomainSender;
using mail_duty::ExactSender;
using mail_duty::FallbackMode;
using mail_duty::KnownContact;
using mail_duty::SenderMatch;

namespace {
constexpr std::string_view kMatchVariants[] = {"exact", "domain", "known_contact"};
// The order must follow the FallbackMode enumerators, because from_value casts the index to the
// enum and name casts back: index 1 is "escalate" and kEscalate.
constexpr std::string_view kModeNames[] = {"designated", "escalate", "auto_pick"};
}  // namespace

Status Codec<SenderMatch>::from_value(const Value& v, SenderMatch& out, const ValueSource&) {
  if (v.is_string()) {
    const std::string& tag = v.as_string();
    if (tag == "known_contact") {
      out = KnownContact{};
      return {};
    }
    // "exact" and "domain" carry a value, so their bare string is no match at all.
    if (tag == "exact" || tag == "domain") return fail(invalid_type(describe(v), "enum SenderMatch"));
    return fail(unknown_variant(tag, kMatchVariants));
  }
  if (!v.is_object() || v.as_object().size() != 1) return fail(invalid_type(describe(v), "enum SenderMatch"));
  const auto& [tag, inner] = v.as_object().front();
  if (tag != "exact" && tag != "domain") {
    // The tag itself is known but takes no value, so even {"known_contact":null} is refused, with
    // an error about the inner value rather than an unknown variant.
    if (tag == "known_contact") return fail(invalid_type(describe(inner), "unit variant"));
    return fail(unknown_variant(tag, kMatchVariants));
  }
  if (!inner.is_string()) return fail(invalid_type(describe(inner), "a string"));
  if (tag == "exact") out = ExactSender{inner.as_string()};
  else out = DomainSender{inner.as_string()};
  return {};
}

// Reads a whole Value first and hands it to from_value, so text input and already parsed input
// obey the same rules.
Status Codec<SenderMatch>::read(TextReader& r, SenderMatch& out) {
  Value v;
  if (Status st = r.read_value(v); !st) return st;
  return from_value(v, out, ValueSource{});
}

// Produces the shapes from_value accepts, so a written match reads back as the same kind; change
// the two together.
Value Codec<SenderMatch>::to_value(const SenderMatch& m) {
  if (const auto* exact = std::get_if<ExactSender>(&m)) return Value(Value::Object{{"exact", Value(exact->address)}});
  if (const auto* domain = std::get_if<DomainSender>(&m)) return Value(Value::Object{{"domain", Value(domain->domain)}});
  return Value("known_contact");
}

Status Codec<FallbackMode>::from_value(const Value& v, FallbackMode& out, const ValueSource&) {
  if (!v.is_string()) return fail(invalid_type(describe(v), "a string"));
  for (std::size_t i = 0; i < std::size(kModeNames); ++i)
    if (v.as_string() == kModeNames[i]) {
      out = static_cast<FallbackMode>(i);
      return {};
    }
  return fail(unknown_variant(v.as_string(), kModeNames));
}

Status Codec<FallbackMode>::read(TextReader& r, FallbackMode& out) {
  Value v;
  if (Status st = r.read_value(v); !st) return st;
  return from_value(v, out, ValueSource{});
}

std::string_view Codec<FallbackMode>::name(FallbackMode m) { return kModeNames[static_cast<std::size_t>(m)]; }

}  // namespace quillmere::codec

namespace quillmere::mail_duty {

namespace fs = std::filesystem;

// These three defaults serve both the member initializers of the structs and the codec's field
// defaults, so a key missing from the file gives the same value as a freshly built struct.
bool default_true() { return true; }
std::string default_hours_start() { return "08:00"; }
std::string default_hours_end() { return "20:00"; }

fs::path routing_path(const layout::DataDir& data) { return data / "thunderbird" / "DUTY_ROUTING.json"; }

DutyRoutingConfig load_routing(const layout::DataDir& data) {
  std::error_code ec;
  const fs::path path = routing_path(data);
  if (!fs::is_regular_file(path, ec)) return {};
  Result<std::string> text = fsio::read_file(path);
  if (!text || !utils::is_valid_utf8(*text)) return {};
  Result<DutyRoutingConfig> config = codec::decode_text<DutyRoutingConfig>(*text);
  if (!config) return {};
  return std::move(*config);
}

std::string encode_routing(const DutyRoutingConfig& config) { return codec::write_pretty(config); }

namespace {

// Decodes UTF-8 by hand, since white space may take several bytes. The lead byte gives the length
// and its top bits: for C2 A0, the no-break space, length is 2, the lead leaves 2, and (2 << 6) |
// 0x20 gives 0xA0. Callers trim first, so what it finds lies inside the text.
bool has_whitespace(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? lead : len == 2 ? lead & 0x1F : len == 3 ? lead & 0x0F : lead & 0x07;
    // The bound on text.size() keeps a sequence cut off at the end from being read past the view.
    for (std::size_t i = 1; i < len && at + i < text.size(); ++i)
      cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    if (utils::is_unicode_whitespace(cp)) return true;
    at += len;
  }
  return false;
}

std::string_view strip_leading_at(std::string_view text) {
  while (!text.empty() && text.front() == '@') text.remove_prefix(1);
  return text;
}

}  // namespace

// Tests the shape only: an '@' that is neither first nor last, no inner white space, at most 254
// bytes. The emptiness test must come first, as front() and back() need a character.
bool address_passes(std::string_view value) {
  const std::string_view v = utils::trim_whitespace(value);
  return !v.empty() && v.size() <= 254 && v.find('@') != std::string_view::npos && v.front() != '@' &&
         v.back() != '@' && !has_whitespace(v);
}

bool domain_passes(std::string_view value) {
  const std::string_view v = strip_leading_at(utils::trim_whitespace(value));
  return !v.empty() && v.size() <= 253 && v.find('@') == std::string_view::npos &&
         v.find('.') != std::string_view::npos && !has_whitespace(v);
}

// Splits at the first colon and takes digits only on both sides: "08:30" gives 8 * 60 + 30 = 510,
// and "8:5" gives 485. "24:00" is out of range, and "8:30:00" fails because "30:00" is no number.
// The largest result is 1439.
std::optional<std::uint32_t> parse_hh_mm(std::string_view text) {
  const std::string_view t = utils::trim_whitespace(text);
  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view part) -> std::optional<std::uint32_t> {
    if (part.empty()) return std::nullopt;
    for (char c : part)
      if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    // Catches a run of digits too large for 32 bits, which from_chars reports through ec.
    if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
    return n;
  };
  std::optional<std::uint32_t> h = number(t.substr(0, colon));
  std::optional<std::uint32_t> m = number(t.substr(colon + 1));
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  return *h * 60 + *m;
}

namespace {

// Returns the first failure, so the order of the checks decides which message the user sees. It
// changes nothing in the routing it is given.
Status check_mailbox(const layout::DataDir& data, const std::string& key, const DutyRouting& routing) {
  const std::string_view trimmed = utils::trim_whitespace(key);
  if (trimmed.empty() || key.size() > 128)
    return fail(fmt::format("invalid mailbox account id: '{}' (empty or over 128 chars).", key));
  if (routing.rules.size() > 64)
    return fail(fmt::format("mailbox {}: the routing rules are capped at 64, got {}.", key, routing.rules.size()));
  for (const RouteRule& rule : routing.rules) {
    // KnownContact carries no text, so it falls through both branches and only the rule's agent is
    // checked.
    if (const auto* exact = std::get_if<ExactSender>(&rule.sender_match)) {
      if (!address_passes(exact->address))
        return fail(fmt::format("mailbox {}: invalid exact sender match '{}'.", key, exact->address));
    } else if (const auto* domain = std::get_if<DomainSender>(&rule.sender_match)) {
      if (!domain_passes(domain->domain))
        return fail(fmt::format("mailbox {}: invalid domain match '{}' (bare domain expected).", key, domain->domain));
    }
    if (Result<std::string> ok = agents::validate_agent_reference(rule.agent); !ok) return fail(ok.error());
  }
  // The fallback agent is checked whenever one is set, whatever the mode is.
  if (routing.fallback.agent)
    if (Result<std::string> ok = agents::validate_agent_reference(*routing.fallback.agent); !ok) return fail(ok.error());
  if (const std::optional<std::string>& address = routing.escalation.mail_address) {
    if (!address_passes(*address))
      return fail(fmt::format("mailbox {}: invalid escalation address '{}'.", key, *address));
    const std::string wanted = identity::unicode_lowercase(utils::trim_whitespace(*address));
    bool own = false;
    for (const identity::ContactEntry& contact : identity::load_v2(data))
      if (contact.kind == identity::ContactKind::kEmail && contact.owner == identity::ContactOwnerKind::kUser &&
          contact.value == wanted)
        own = true;
    if (!own)
      return fail(fmt::format(
          "mailbox {}: the escalation address '{}' is not one of YOUR declared addresses (Known Senders → your "
          "email accounts).",
          key, *address));
  }
  // Times are checked only while the hours are enabled. Start and end are parsed separately and
  // not compared, so 22:00 to 06:00 passes.
  if (routing.hours.enabled) {
    if (!parse_hh_mm(routing.hours.start))
      return fail(fmt::format("mailbox {}: invalid reply-hours start '{}' (HH:mm expected).", key, routing.hours.start));
    if (!parse_hh_mm(routing.hours.end))
      return fail(fmt::format("mailbox {}: invalid reply-hours end '{}' (HH:mm expected).", key, routing.hours.end));
  }
  return {};
}

}  // namespace

Status save_routing(const layout::DataDir& data, const DutyRoutingConfig& config) {
  // All mailboxes are checked before the folder is created or the file written, so one bad mailbox
  // rejects the whole configuration.
  for (const auto& [key, routing] : config.mailboxes)
    if (Status st = check_mailbox(data, key, routing); !st) return st;
  const fs::path path = routing_path(data);
  if (std::error_code ec = fsio::create_private_dirs(path.parent_path()))
    return fail(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
  std::string text;
  try {
    text = encode_routing(config);
  } catch (const std::exception& e) {
    return fail(fmt::format("duty-routing serialization failed: {}", e.what()));
  }
  if (Status st = fsio::atomic_replace(path, text); !st)
    return fail(fmt::format("cannot write {}: {}", path.string(), st.error()));
  return {};
}

}  // namespace quillmere::mail_duty
