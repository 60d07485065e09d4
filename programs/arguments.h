// Conversion of numeric command-line arguments.
//
// Real numbers follow strtod and integers strtol (base 10): leading white
// space skipped, the longest numeric prefix taken, 0 when there is none.
// Nothing is reported here; callers make the range tests their programs name.
// Integers saturate at the ends of their type instead of wrapping, so a
// 20-digit text never turns into a small in-range value.
#pragma once

namespace programs {

double parse_real(const char* text);
long parse_long(const char* text);
int parse_int(const char* text);  // parse_long clamped to the int range

}  // namespace programs
