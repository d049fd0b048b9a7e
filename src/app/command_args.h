// The argument kinds of command glue and the forming of a call's answer.
//
// A command is registered with its function and one argument kind per parameter, in parameter
// order. Each kind builds its value from the call or fails with the error value the call is
// answered with:
//   arg<T>("key")       the JSON value under "key", read as T (missing key, wrong type and bytes
//                       payload are argument errors)
//   opt<T>("key")       the same as std::optional<T>; an absent key and null both give none
//   app_handle()        the running application's handle (AppHandlePtr)
//   webview()           the calling web view's label (std::string)
//   state<T>("vault")   the managed state of type T (std::shared_ptr<T>); the key only names
//                       the argument in the error text
//   channel("onStream") the per-call channel named "__CHANNEL__:<n>" under the key (Channel)
//   reply()             the call's continuation, for a command that answers later (reply.h)
//   stop_signal()       the call's stop signal (StopSignalPtr, stop_signal.h)
// The function's outcome becomes the answer: nothing -> null; a value -> its JSON; a Result
// -> its value, or its error as the rejection (an error text as a JSON string).
#pragma once

#include <cctype>
#include <charconv>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/channel.h"
#include "app/command_call.h"
#include "app/invocation.h"
#include "app/managed_state.h"
#include "codec/codec.h"
#include "codec/nlohmann_bridge.h"

namespace quillmere::app {

template <class T>
using ArgResult = std::expected<T, nlohmann::json>;

// "invalid args `{key}` for command `{command}`: {reason}"
inline nlohmann::json argument_error(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace args_detail {

inline std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}
inline std::string missing_key_reason(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

// The stored value under `key`, or null when the body is no object or lacks the key.
inline const codec::Value* lookup(const Invocation& inv, std::string_view key) { return inv.body().find(key); }

// The argument error of a body the reader refused (its own text as the reason), or nothing when
// the body parsed: a body nested too deep is not "missing" its keys.
inline std::optional<nlohmann::json> unreadable_body(const Invocation& inv, std::string_view key) {
  if (const auto& error = inv.body_error()) return argument_error(key, inv.command(), *error);
  return std::nullopt;
}

}  // namespace args_detail

template <class T>
struct KeyArg {
  using value_type = T;
  std::string_view key;
  ArgResult<T> take(const Invocation& inv) const {
    if (inv.raw_bytes_payload())
      return std::unexpected(argument_error(key, inv.command(), args_detail::bytes_payload_reason(inv.command(), key)));
    if (auto error = args_detail::unreadable_body(inv, key)) return std::unexpected(std::move(*error));
    const codec::Value* v = args_detail::lookup(inv, key);
    if (!v) return std::unexpected(argument_error(key, inv.command(), args_detail::missing_key_reason(inv.command(), key)));
    auto decoded = codec::decode<T>(*v);
    if (!decoded) return std::unexpected(argument_error(key, inv.command(), decoded.error()));
    return std::move(*decoded);
  }
};

template <class T>
struct OptionalKeyArg {
  using value_type = std::optional<T>;
  std::string_view key;
  ArgResult<value_type> take(const Invocation& inv) const {
    if (inv.raw_bytes_payload())
      return std::unexpected(argument_error(key, inv.command(), args_detail::bytes_payload_reason(inv.command(), key)));
    if (auto error = args_detail::unreadable_body(inv, key)) return std::unexpected(std::move(*error));
    const codec::Value* v = args_detail::lookup(inv, key);
    if (!v || v->is_null()) return value_type{};
    auto decoded = codec::decode<T>(*v);
    if (!decoded) return std::unexpected(argument_error(key, inv.command(), decoded.error()));
    return value_type{std::move(*decoded)};
  }
};

struct AppHandleArg {
  using value_type = AppHandlePtr;
  ArgResult<AppHandlePtr> take(const Invocation& inv) const { return inv.context().handle; }
};

struct WebviewArg {
  using value_type = std::string;
  ArgResult<std::string> take(const Invocation& inv) const { return inv.webview_label(); }
};

template <class T>
struct StateArg {
  using value_type = std::shared_ptr<T>;
  std::string_view key;
  ArgResult<value_type> take(const Invocation& inv) const {
    std::shared_ptr<T> value = inv.context().state ? inv.context().state->get<T>() : nullptr;
    if (!value) {
      return std::unexpected(nlohmann::json(fmt::format(
          "state not managed for field `{}` on command `{}`. Register this state with the application "
          "before the command is used.",
          key, inv.command())));
    }
    return value;
  }
};

// Parses "__CHANNEL__:<n>": the exact prefix, an optional single '+', then the decimal digits
// of a 32-bit unsigned number.
inline std::optional<ChannelId> parse_channel_value(std::string_view text) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (!text.starts_with(prefix)) return std::nullopt;
  std::string_view digits = text.substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars takes no sign for an unsigned number, so only digits get through the end check.
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

struct ChannelArg {
  using value_type = Channel;
  std::string_view key;
  ArgResult<Channel> take(const Invocation& inv) const {
    auto text = KeyArg<std::string>{key}.take(inv);
    if (!text) return std::unexpected(std::move(text.error()));
    auto id = parse_channel_value(*text);
    if (!id) {
      return std::unexpected(nlohmann::json(
          fmt::format("invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format", *text)));
    }
    return Channel(inv.context().handle, ChannelRef{inv.view(), *id});
  }
};

template <class T> constexpr KeyArg<T> arg(std::string_view key) { return {key}; }
template <class T> constexpr OptionalKeyArg<T> opt(std::string_view key) { return {key}; }
constexpr AppHandleArg app_handle() { return {}; }
constexpr WebviewArg webview() { return {}; }
template <class T> constexpr StateArg<T> state(std::string_view key) { return {key}; }
constexpr ChannelArg channel(std::string_view key = "onStream") { return {key}; }

namespace args_detail {

template <class T> struct is_expected : std::false_type {};
template <class T, class E> struct is_expected<std::expected<T, E>> : std::true_type {};

// The JSON form of a value for the UI: the codec's form for the kinds and records it knows,
// nlohmann's conversion for anything else.
template <class T>
nlohmann::json ui_json(const T& value) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return value;
  } else if constexpr (codec::Coded<T>) {
    return nlohmann::json(codec::to_json(codec::to_value(value)));
  } else {
    return nlohmann::json(value);
  }
}

template <class T>
CommandAnswer success(const T& value) {
  try {
    return {true, ui_json(value)};
  } catch (const std::exception& e) {
    return {false, nlohmann::json(e.what())};
  }
}

template <class E>
CommandAnswer rejection(const E& error) {
  try {
    return {false, ui_json(error)};
  } catch (const std::exception& e) {
    return {false, nlohmann::json(e.what())};
  }
}

// Runs `call` (the command function with its built arguments) and forms the answer.
template <class Call>
CommandAnswer answer_of(Call&& call) {
  using R = std::invoke_result_t<Call>;
  if constexpr (std::is_void_v<R>) {
    call();
    return {true, nullptr};
  } else if constexpr (is_expected<std::remove_cvref_t<R>>::value) {
    auto result = call();
    if (!result) return rejection(result.error());
    if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
      return {true, nullptr};
    } else {
      return success(*result);
    }
  } else {
    return success(call());
  }
}

}  // namespace args_detail

namespace args_detail {

// An argument kind that hands the function its call's continuation (reply.h) says so.
template <class Kind>
concept AnswersLater = std::remove_cvref_t<Kind>::answers_later;

template <class KindTuple, std::size_t... I>
constexpr bool takes_reply(std::index_sequence<I...>) {
  return (AnswersLater<std::tuple_element_t<I, KindTuple>> || ...);
}

// Builds argument I into this frame, then the next ones, then runs the function on all of them.
template <std::size_t I, class Fn, class KindTuple, class... Built>
CommandAnswer build_from(const Invocation& inv, const Fn& fn, const KindTuple& kinds, Built&... built) {
  if constexpr (I == std::tuple_size_v<KindTuple>) {
    if constexpr (takes_reply<KindTuple>(std::make_index_sequence<std::tuple_size_v<KindTuple>>())) {
      // The function answers through its Reply (reply.h), now or later.
      static_assert(std::is_void_v<decltype(fn(std::move(built)...))>, "a command that takes a Reply returns nothing");
      fn(std::move(built)...);
      return CommandAnswer{false, nullptr, true};
    } else {
      return answer_of([&]() -> decltype(auto) { return fn(std::move(built)...); });
    }
  } else {
    auto value = std::get<I>(kinds).take(inv);
    if (!value) return {false, std::move(value.error())};
    return build_from<I + 1>(inv, fn, kinds, built..., *value);
  }
}

}  // namespace args_detail

// Builds the arguments in parameter order (stopping at the first failure, whose error value is
// the answer), then runs `fn` and forms the answer from its outcome.
template <class Fn, class... Kinds>
CommandAnswer invoke_command(const Invocation& inv, const Fn& fn, const Kinds&... kinds) {
  return args_detail::build_from<0>(inv, fn, std::forward_as_tuple(kinds...));
}

}  // namespace quillmere::app
