// The one rule for amounts typed after a command (credits, days): a whole
// decimal number, optionally signed, nothing else in the word, within the
// range the host can hold.  Anything else is refused, never wrapped.
#pragma once

#include <cstdint>

namespace karven::core {

// The host's balances are 32 bits; days left are 16 bits without sign.
inline constexpr long most_credits = INT32_MAX;
inline constexpr long least_credits = INT32_MIN;
inline constexpr long most_days = 0xFFFF;

// True, with the value in out, when `text` is a whole number from min to max.
bool typed_amount(const char *text, long min, long max, long &out);

}  // namespace karven::core
