#include "core/numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace velmo::numbers {

std::string formatGeneral(double value, int precision) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
  return std::string(buffer, r.ptr);
}

std::string shortest(double value) {
  if (!std::isfinite(value)) return formatGeneral(value);
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, r.ptr);
}

std::string wholeOrShortest(double value) {
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e18) {
    char buffer[32];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
    return std::string(buffer, r.ptr);
  }
  return shortest(value);
}

std::optional<double> parseDouble(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  // from_chars takes no '+' and accepts "inf"/"nan"; allow only the plain
  // decimal form.
  if (body.empty() || body.front() == '+' || (body.front() == '-' && text.front() == '+')) return std::nullopt;
  for (char c : body) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) return std::nullopt;
  }
  double value = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
  return value;
}

std::optional<long long> parseInt(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (body.empty() || (text.front() == '+' && body.front() == '-')) return std::nullopt;
  long long value = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), value);
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
  return value;
}

}  // namespace velmo::numbers
