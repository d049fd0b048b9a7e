// Duty routing: for every mailbox (the mail client's account id), the ordered rules that map
// senders to the agent that answers them, the fallback for mail no rule takes, where escalations
// go, and the hours in which replies are allowed. Kept in <data>/thunderbird/DUTY_ROUTING.json,
// which every reader loads anew (no copy is kept in memory).
//
// save_routing checks a configuration and writes it only when every check passes; what passes is
// written exactly as given (nothing trimmed, lowered or dropped: the trimmed forms serve only the
// checks). A file that cannot be read or decoded reads as the empty configuration.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "base/result.h"
#include "codec/codec.h"
#include "codec/record.h"
#include "layout/data_folders.h"

namespace quillmere::mail_duty {

// Which senders a rule takes: an exact address, a mail domain, or any known contact.
struct ExactSender {
  std::string address;
  bool operator==(const ExactSender&) const = default;
};
struct DomainSender {
  std::string domain;
  bool operator==(const DomainSender&) const = default;
};
struct KnownContact {
  bool operator==(const KnownContact&) const = default;
};
using SenderMatch = std::variant<ExactSender, DomainSender, KnownContact>;

struct RouteRule {
  SenderMatch sender_match;
  std::string agent;
  bool operator==(const RouteRule&) const = default;
};

enum class FallbackMode { kDesignated, kEscalate, kAutoPick };

struct Fallback {
  FallbackMode mode = FallbackMode::kEscalate;
  std::optional<std::string> agent;
  bool operator==(const Fallback&) const = default;
};

bool default_true();
std::string default_hours_start();
std::string default_hours_end();

struct EscalationChannels {
  bool chat = default_true();
  bool mail = false;
  std::optional<std::string> mail_address;
  bool operator==(const EscalationChannels&) const = default;
};

// The times are kept as given and parsed where they are used (parse_hh_mm).
struct ReplyHours {
  bool enabled = false;
  std::string start = default_hours_start();
  std::string end = default_hours_end();
  bool operator==(const ReplyHours&) const = default;
};

struct DutyRouting {
  std::vector<RouteRule> rules;
  Fallback fallback;
  EscalationChannels escalation;
  ReplyHours hours;
  bool operator==(const DutyRouting&) const = default;
};

struct DutyRoutingConfig {
  std::map<std::string, DutyRouting> mailboxes;  // ascending byte order of the account ids
  bool operator==(const DutyRoutingConfig&) const = default;
};

std::filesystem::path routing_path(const layout::DataDir& data);
// The stored configuration; the empty one when the file is missing, unreadable or undecodable.
DutyRoutingConfig load_routing(const layout::DataDir& data);
// The file's text: pretty JSON, two-space indent, no trailing newline.
std::string encode_routing(const DutyRoutingConfig& config);
// Checks every mailbox in key order and writes the file when all pass; the first error text
// otherwise, with the file untouched.
Status save_routing(const layout::DataDir& data, const DutyRoutingConfig& config);

// The checks of an address (exact sender, escalation) and of a bare domain.
bool address_passes(std::string_view value);
bool domain_passes(std::string_view value);

// "H:M" with hours 0-23 and minutes 0-59 (surrounding white space allowed): minutes since midnight.
std::optional<std::uint32_t> parse_hh_mm(std::string_view text);

}  // namespace quillmere::mail_duty

namespace quillmere::codec {

template <>
struct Codec<mail_duty::SenderMatch> {
  static Status from_value(const Value& v, mail_duty::SenderMatch& out, const ValueSource&);
  static Status read(TextReader& r, mail_duty::SenderMatch& out);
  template <class W>
  static void write(W& w, const mail_duty::SenderMatch& m) {
    Codec<Value>::write(w, to_value(m));
  }
  static Value to_value(const mail_duty::SenderMatch& m);
};

template <>
struct Codec<mail_duty::FallbackMode> {
  static Status from_value(const Value& v, mail_duty::FallbackMode& out, const ValueSource&);
  static Status read(TextReader& r, mail_duty::FallbackMode& out);
  template <class W>
  static void write(W& w, const mail_duty::FallbackMode& m) {
    w.string(std::string(name(m)));
  }
  static std::string_view name(mail_duty::FallbackMode m);
};

template <>
struct RecordTraits<mail_duty::RouteRule> {
  using R = mail_duty::RouteRule;
  static constexpr std::string_view name = "RouteRule";
  static constexpr auto fields = std::tuple{field("sender_match", &R::sender_match), field("agent", &R::agent)};
};

template <>
struct RecordTraits<mail_duty::Fallback> {
  using R = mail_duty::Fallback;
  static constexpr std::string_view name = "Fallback";
  static constexpr auto fields =
      std::tuple{field("mode", &R::mode), field("agent", &R::agent).optional().omit_when_absent()};
};

template <>
struct RecordTraits<mail_duty::EscalationChannels> {
  using R = mail_duty::EscalationChannels;
  static constexpr std::string_view name = "EscalationChannels";
  static constexpr auto fields = std::tuple{
      field("chat", &R::chat).defaulted(&mail_duty::default_true),
      field("mail", &R::mail).defaulted(),
      field("mail_address", &R::mail_address).optional().omit_when_absent(),
  };
};

template <>
struct RecordTraits<mail_duty::ReplyHours> {
  using R = mail_duty::ReplyHours;
  static constexpr std::string_view name = "ReplyHours";
  static constexpr auto fields = std::tuple{
      field("enabled", &R::enabled).defaulted(),
      field("start", &R::start).defaulted(&mail_duty::default_hours_start),
      field("end", &R::end).defaulted(&mail_duty::default_hours_end),
  };
};

namespace mail_duty_detail {
inline bool no_rules(const std::vector<mail_duty::RouteRule>& rules) { return rules.empty(); }
inline bool no_mailboxes(const std::map<std::string, mail_duty::DutyRouting>& m) { return m.empty(); }
}  // namespace mail_duty_detail

template <>
struct RecordTraits<mail_duty::DutyRouting> {
  using R = mail_duty::DutyRouting;
  static constexpr std::string_view name = "DutyRouting";
  static constexpr auto fields = std::tuple{
      field("rules", &R::rules).defaulted().omit_if(&mail_duty_detail::no_rules),
      field("fallback", &R::fallback).defaulted(),
      field("escalation", &R::escalation).defaulted(),
      field("hours", &R::hours).defaulted(),
  };
};

template <>
struct RecordTraits<mail_duty::DutyRoutingConfig> {
  using R = mail_duty::DutyRoutingConfig;
  static constexpr std::string_view name = "DutyRoutingConfig";
  static constexpr auto fields =
      std::tuple{field("mailboxes", &R::mailboxes).defaulted().omit_if(&mail_duty_detail::no_mailboxes)};
};

}  // namespace quillmere::codec
