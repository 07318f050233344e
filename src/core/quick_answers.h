// Answers the command palette gives at once while the user types: an
// arithmetic result, a unit conversion or a timer request. Pure functions;
// each gives nothing when the text is not of its kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct QuickAnswers {
  struct Conversion {
    double value = 0;
    std::string unit;  // the target unit's label
  };

  struct Timer {
    std::int64_t seconds = 0;
    std::string label;
  };

  enum class UnitKind { length, mass, temperature, volume, speed, duration, information };

  // One row of the unit table. A value v in this unit is v * coefficient +
  // constant in the kind's base unit (metre, kilogram, kelvin, litre, metre per
  // second, second, byte).
  struct Unit {
    std::vector<std::string_view> aliases;
    UnitKind kind;
    double coefficient;
    double constant;
    std::string_view label;
  };

  // The value of an arithmetic expression ("2^3^2", "15% of 80", "3,5 * 2").
  static std::optional<double> calculate(std::string_view text);
  // "5 km to miles" -> about 3.10686 "miles"; only units of one kind convert.
  static std::optional<Conversion> convert(std::string_view text);
  // "timer 10 min for pasta" -> 600 seconds, "pasta"; one second to one day.
  static std::optional<Timer> timer(std::string_view text);
  // Whole numbers with the locale's grouping, very large or small ones as
  // "%.6g", others with up to 10 significant digits. An empty locale is the
  // user's (ICU's default).
  static std::string format(double value, std::string_view locale = {});

  // The first row of the unit table that has the phrase (trimmed of spaces and
  // tabs) as an alias.
  static const Unit* unit(std::string_view phrase);
  static const std::vector<Unit>& unitTable();
};

}  // namespace velmo
