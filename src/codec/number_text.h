// Text forms of numbers as the codec writes them.
//
// A float is written in the shortest decimal form that reads back to the same value, with a
// fraction part for whole values ("1.0", "-0.0", "1000000.0"). Values whose decimal point would sit
// more than 16 digits left of the first digit or 5 or more places right of it use an exponent,
// written without "+" and without leading zeros: "1e20", "1.5e-7", "1e-7". Not-finite values
// have no JSON form; the writers put null in their place.
#pragma once

#include <cstdint>
#include <string>

namespace quillmere::codec {

// Appends the float form above; `value` must be finite.
void append_float(std::string& out, double value);
void append_int(std::string& out, std::int64_t value);
void append_uint(std::string& out, std::uint64_t value);

}  // namespace quillmere::codec
