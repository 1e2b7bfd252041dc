#include "core/amounts.h"

#include <cctype>

namespace karven::core {

bool typed_amount(const char *text, long min, long max, long &out)
{
    if (text == nullptr) return false;
    const char *p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p == '\0') return false;
    // Accumulated as a negative number, which also holds the smallest one.
    long long value = 0;
    for (; *p != '\0'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        value = value * 10 - (*p - '0');
        if (value < static_cast<long long>(min) - 1 && value < -static_cast<long long>(max) - 1) return false;
    }
    if (!negative) value = -value;
    if (value < min || value > max) return false;
    out = static_cast<long>(value);
    return true;
}

}  // namespace karven::core
