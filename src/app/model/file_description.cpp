#include "app/model/file_description.h"

#include <sys/stat.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <QMimeDatabase>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

#include "core/dates.h"
#include "core/text.h"

namespace velmo::FileDescription {

namespace {

std::string formatNumber(double value, int maxFractionDigits) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = icu::number::NumberFormatter::withLocale(icu::Locale::getDefault())
                               .precision(icu::number::Precision::maxFraction(maxFractionDigits))
                               .formatDouble(value, status)
                               .toString(status);
  if (U_FAILURE(status)) return std::to_string(static_cast<long long>(std::llround(value)));
  std::string text;
  out.toUTF8String(text);
  return text;
}

std::string abbreviatedDate(double seconds) {
  dates::followSystemTimeZone();
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
  if (!format) return {};
  icu::UnicodeString formatted;
  format->format(static_cast<UDate>(seconds * 1000.0), formatted);
  std::string out;
  formatted.toUTF8String(out);
  return out;
}

}  // namespace

std::string formatFileSize(std::int64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return formatNumber(static_cast<double>(bytes), 0) + " bytes";
  static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000.0;
  std::size_t unit = 0;
  auto digits = [](std::size_t u) { return u == 0 ? 0 : (u == 1 ? 1 : 2); };
  while (unit + 1 < std::size(units)) {
    const double scale = std::pow(10.0, digits(unit));
    if (std::round(value * scale) / scale < 1000.0) break;
    value /= 1000.0;
    ++unit;
  }
  return formatNumber(value, digits(unit)) + " " + units[unit];
}

std::string describe(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return path + " (file)";
  std::vector<std::string> parts;
  if (S_ISDIR(info.st_mode)) {
    parts.push_back("folder");
  } else {
    const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QString::fromStdString(path));
    const QString comment = type.isValid() && !type.isDefault() ? type.comment() : QString();
    parts.push_back(comment.isEmpty() ? "file" : comment.toStdString());
    parts.push_back(formatFileSize(static_cast<std::int64_t>(info.st_size)));
  }
  const std::string date =
      abbreviatedDate(static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9);
  if (!date.empty()) parts.push_back("modified " + date);
  return path + " (" + text::join(parts, ", ") + ")";
}

}  // namespace velmo::FileDescription
