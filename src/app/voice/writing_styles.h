// Writing styles for dictated text, chosen per kind of app: a chat reads
// differently from an e-mail or a code editor. The app the user dictates
// into is sorted into an AppCategory by its identity (the desktop entry id,
// else its window class) or, for apps not in the list (web browsers above
// all), by keywords of its window title; the user's choice of style per
// category lives in the "dictationStyles" setting.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

class AppSettings;

enum class WritingStyle { casual, natural, polished, literal };
enum class AppCategory { chat, email, code, notes, other };

namespace writing_style {
inline constexpr std::array<WritingStyle, 4> allCases = {WritingStyle::casual, WritingStyle::natural,
                                                         WritingStyle::polished, WritingStyle::literal};
// The stored value and id: the case name.
std::string rawValue(WritingStyle style);
std::optional<WritingStyle> fromRawValue(std::string_view raw);
}  // namespace writing_style

namespace app_category {
inline constexpr std::array<AppCategory, 5> allCases = {AppCategory::chat, AppCategory::email, AppCategory::code,
                                                        AppCategory::notes, AppCategory::other};
std::string rawValue(AppCategory category);
std::optional<AppCategory> fromRawValue(std::string_view raw);
// The style of a category the user chose none for.
WritingStyle defaultStyle(AppCategory category);

// Identity prefixes, searched from the top; the first one the app's id
// starts with (exact case) decides.
const std::vector<std::pair<std::string, AppCategory>>& byBundle();
// Title keywords, searched from the top; the first one the window title
// contains (any letter case) decides.
const std::vector<std::pair<std::string, AppCategory>>& byTitle();

// The category of an app: by its id first, so a known app is never
// reclassified by its title; then by the title; else `other`.
AppCategory of(const std::optional<std::string>& bundleID, const std::optional<std::string>& windowTitle);
}  // namespace app_category

namespace writing_styles {
// The style the user chose for the category, else the category's default.
// Values that name no style count as no choice.
WritingStyle style(const AppSettings& settings, AppCategory category);
// Stores the choice; the whole "dictationStyles" dictionary is written at once.
void setStyle(AppSettings& settings, WritingStyle style, AppCategory category);
}  // namespace writing_styles

}  // namespace velmo
