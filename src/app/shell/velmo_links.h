// VelmoLinks: velmo:// links from other apps, scripts and web pages. A link
// can open the orb with a prepared question (never sent), open the quick
// panels, add a sticky note, open a settings page and, after the user clicks
// a confirming toast, start listening or run a routine.
//
//   velmo://ask?q=What%20is%20this     the orb, its prompt filled
//   velmo://note?text=Milk&color=blue  the sticky notes with a draft
//   velmo://settings?page=voice        the settings window on that page
//   velmo://dictate                    listens once "Listen" is clicked
//   velmo://routine?name=Morning       runs it once "Run" is clicked
//
// The running app receives the links of every `velmo` started after it
// (SingleInstance) and those it was started with. GUI thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shell/shell_services.h"

namespace velmo::VelmoLinks {

// A link as read.
struct Link {
  // The host (as written, percent-encoded) or, without one, the path; "/"
  // trimmed from both ends; lower-cased. Empty for "velmo://".
  std::string command;
  // The query's items in order, names and values percent-decoded; an item
  // without "=" has no value.
  std::vector<std::pair<std::string, std::optional<std::string>>> items;

  // The first item named exactly `name`, trimmed of white space and line
  // breaks; nothing when there is none or it has no value (later items of
  // the name are not looked at). An empty value is a value.
  std::optional<std::string> parameter(std::string_view name) const;
};

// Reads a link; nothing for text that is no link or whose scheme is not
// exactly "velmo".
std::optional<Link> parse(std::string_view url);

// Performs the link's command; anything that is not a velmo link is
// ignored. Failures show as toasts.
void handle(const std::string& url, ShellServices& services);

// The toast texts.
inline constexpr std::string_view unknownLinkPrefix = "Velmo doesn't know the link ";
inline constexpr std::string_view listenQuestion = "A link wants Velmo to listen.";
inline constexpr std::string_view noRoutine = "No routine by that name.";

// The most characters a link puts into a field (the orb's prompt, a note's
// draft). Qt lays out a long unbroken word in a time that grows steeply with
// its length: a link of a megabyte held the app for a minute. Real questions
// stay far below this; a cut is said in a toast.
inline constexpr std::size_t maxFieldCharacters = 10000;
inline constexpr std::string_view cutText =
    "That link's text was too long, so Velmo kept its first 10,000 characters.";

// The text bounded to maxFieldCharacters characters (and 16 bytes for each
// of them); `cut` tells whether anything was left out.
std::string bounded(const std::string& text, bool* cut);

}  // namespace velmo::VelmoLinks
