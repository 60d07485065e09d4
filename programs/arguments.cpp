/*
 * Wraps strtod and base-10 strtol; parse_int clamps the long result into the int range.
 */
#include "programs/arguments.h"

#include <climits>
#include <cstdlib>

namespace programs {

double parse_real(const char* text) { return std::strtod(text, nullptr); }

long parse_long(const char* text) { return std::strtol(text, nullptr, 10); }

int parse_int(const char* text) {
    long value = parse_long(text);
    // Where long has 64 bits, "3000000000" gives INT_MAX here.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace programs
