// A decimal comma for LC_NUMERIC while a test runs, as a German or French
// desktop gives the app (Qt sets the locale from the environment at start):
// printf's "%g" then writes "0,5" and strtod stops at a dot.
//
//   DecimalCommaLocale comma;
//   if (!comma.active()) GTEST_SKIP() << comma.why();
//
// It takes an installed locale with a decimal comma when there is one, and
// otherwise builds a small one of its own with localedef (part of libc-bin)
// in a temporary folder, found through LOCPATH. The previous LC_NUMERIC and
// LOCPATH come back, and the folder goes, when it ends.
#pragma once

#include <optional>
#include <string>

namespace velmo::test {

class DecimalCommaLocale {
 public:
  DecimalCommaLocale();
  ~DecimalCommaLocale();
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

  bool active() const { return active_; }
  // The locale in use ("de_DE.UTF-8", or the built one's name and folder).
  const std::string& name() const { return name_; }
  // Why no decimal-comma locale could be set.
  const std::string& why() const { return why_; }

 private:
  bool build();

  bool active_ = false;
  std::string name_;
  std::string why_;
  std::string previousNumeric_;
  std::optional<std::string> previousLocPath_;
  std::string folder_;
};

}  // namespace velmo::test
