#include "decimal_comma_locale.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/process.h"

namespace velmo::test {

namespace {

constexpr const char* kBuiltName = "xx_XX";

bool commaNow() { return std::strcmp(std::localeconv()->decimal_point, ",") == 0; }

}  // namespace

DecimalCommaLocale::DecimalCommaLocale() {
  const char* current = std::setlocale(LC_NUMERIC, nullptr);
  previousNumeric_ = current ? current : "C";
  if (const char* path = std::getenv("LOCPATH")) previousLocPath_ = path;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
    if (std::setlocale(LC_NUMERIC, name) && commaNow()) {
      active_ = true;
      name_ = name;
      return;
    }
  }
  std::setlocale(LC_NUMERIC, previousNumeric_.c_str());
  active_ = build();
}

bool DecimalCommaLocale::build() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmo-comma-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    why_ = "no temporary folder for a locale of its own";
    return false;
  }
  folder_ = pattern;
  // Without the locales package there are no character maps to build from:
  // an ASCII one is all the numbers need.
  {
    std::ofstream charmap(folder_ + "/charmap");
    charmap << "<code_set_name> ANSI_X3.4-1968\n<escape_char> /\n<mb_cur_min> 1\n<mb_cur_max> 1\nCHARMAP\n";
    for (int c = 0; c < 128; ++c) {
      char line[32];
      std::snprintf(line, sizeof line, "<U%04X> /x%02x\n", c, c);
      charmap << line;
    }
    charmap << "END CHARMAP\n";
    std::ofstream source(folder_ + "/source");
    source << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
  }
  // -c: the other categories are left at their defaults (localedef warns,
  // and says so in its exit status, but writes the locale).
  process::Options localedef;
  localedef.executable = "localedef";
  localedef.arguments = {"-c", "-f", folder_ + "/charmap", "-i", folder_ + "/source", folder_ + "/" + kBuiltName};
  const process::RunResult made = process::run(localedef);
  const int status = made.startError.empty() ? made.status : -1;
  setenv("LOCPATH", folder_.c_str(), 1);
  if (std::setlocale(LC_NUMERIC, kBuiltName) && commaNow()) {
    name_ = std::string(kBuiltName) + " (built in " + folder_ + ")";
    return true;
  }
  why_ = "no locale with a decimal comma is installed, and localedef " +
         (status < 0 ? std::string("could not be run") : "could not build one (status " + std::to_string(status) + ")");
  std::setlocale(LC_NUMERIC, previousNumeric_.c_str());
  return false;
}

DecimalCommaLocale::~DecimalCommaLocale() {
  std::setlocale(LC_NUMERIC, previousNumeric_.c_str());
  if (!folder_.empty()) {
    if (previousLocPath_) {
      setenv("LOCPATH", previousLocPath_->c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

}  // namespace velmo::test
