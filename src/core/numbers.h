// Locale-free number formatting and parsing (never follows LC_NUMERIC).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmo::numbers {

// The same text as printf("%.<precision>g"), without the locale.
std::string formatGeneral(double value, int precision = 6);
// Shortest text that reads back as the same double ("0.1", "1e+21").
std::string shortest(double value);
// Whole numbers written in full ("1200000"), others in their shortest form.
std::string wholeOrShortest(double value);
// Reads a whole text as a double (ASCII digits, optional sign, fraction,
// exponent; no spaces, no hex, no "inf"/"nan").
std::optional<double> parseDouble(std::string_view text);
// Reads a whole text as a signed 64-bit integer (ASCII digits, optional sign).
std::optional<long long> parseInt(std::string_view text);

}  // namespace velmo::numbers
