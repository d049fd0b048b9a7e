// Declares a media call's record to the codec in one line: its name (as the reader's errors show
// it, "struct <Type>") and its fields in written order. Used inside namespace quillmere::codec.
#pragma once

#include <string_view>
#include <tuple>

#include "codec/record.h"

#define QM_MEDIA_RECORD(Ns, Type, ...)                      \
  template <>                                               \
  struct RecordTraits<Ns::Type> {                           \
    using M = Ns::Type;                                     \
    static constexpr std::string_view name = #Type;         \
    static constexpr auto fields = std::tuple{__VA_ARGS__}; \
  };
