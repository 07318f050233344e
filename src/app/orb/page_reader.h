// PageReader: the text of what the user is reading in the frontmost app: the
// web page of a browser window, read from its accessibility tree, or the
// document file an app shows, read from disk.
//
// The tree is read on the GUI thread (where the accessibility layer lives)
// in short slices between which the event loop runs; the file is read on a
// thread of its own. The bounds: the web area is searched 14 levels deep
// (giving up on a level of more than 4000 elements, or after 2 seconds); the
// text walk stops at depth 60, 9000 elements, 60000 characters or 1.5
// seconds; a document gives its first 60000 characters.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility_reader.h"

namespace velmo::PageReader {

struct Page {
  enum class Kind { web, document };
  Kind kind = Kind::web;
  // web: the page's title, else the URL's host, else "Web page";
  // document: the file name with its extension.
  std::string title;
  // web: the page address, absent when the page reports none;
  // document: the file's path.
  std::optional<std::string> url;
  // web: the collected text (more than 80 characters after trimming);
  // document: its first 60000 characters.
  std::string text;
  friend bool operator==(const Page&, const Page&) = default;
};

inline constexpr int searchDepth = 14;
inline constexpr std::size_t searchLevelLimit = 4000;
inline constexpr std::chrono::milliseconds searchTimeLimit{2000};
inline constexpr int walkDepthLimit = 60;
inline constexpr int walkElementLimit = 9000;
inline constexpr std::size_t walkCharacterLimit = 60000;
inline constexpr std::chrono::milliseconds walkTimeLimit{1500};
inline constexpr std::size_t minimumPageCharacters = 80;
inline constexpr std::size_t documentCharacterLimit = 60000;

// Reads the page of the app's focused window (the window titled
// `windowTitleHint` when another app has the front by now). GUI thread;
// returns at once; `done` runs once on the GUI thread, with no page on any
// failure (not trusted, no window, no web area within the bounds, too little
// text, no document file, an unreadable or unsupported file).
void read(std::int64_t processIdentifier, std::function<void(std::optional<Page>)> done,
          std::string windowTitleHint = {});

// --- Pieces (exposed for tests) ------------------------------------------------

// Breadth-first search under `start` (level 0) for the shallowest element of
// `role`, one element per step. Also notes the shallowest document element,
// the place where a document app may report its file.
class RoleSearch {
 public:
  RoleSearch(AccessibleRole role, AccessibleElementRef start, int depth = searchDepth);
  // Examines one element; true when the search is over.
  bool step();
  AccessibleElementRef found() const { return found_; }
  AccessibleElementRef firstDocument() const { return firstDocument_; }

 private:
  AccessibleRole role_;
  int depth_;
  int level_ = 0;
  std::deque<AccessibleElementRef> current_, next_;
  AccessibleElementRef found_, firstDocument_;
  bool over_ = false;
};

// The text walk over a web area, one element or one child per step. Text
// comes from static-text elements and from the text of other elements,
// where the object character U+FFFC stands for the next child. A space goes
// between two pieces when neither side has white space there; block
// elements end with a line feed; controls, images, toolbars and menus give
// nothing.
class TextCollector {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TextCollector(AccessibleElementRef root, Clock::time_point started = Clock::now());
  // One unit of work; true when the walk is over.
  bool step();
  // Runs the whole walk at once (tests).
  void walkAll();

  const std::string& text() const { return text_; }
  int visited() const { return visited_; }
  std::size_t characters() const { return characters_; }

 private:
  struct Frame {
    AccessibleElementRef element;
    int depth = 0;
    bool started = false;
    AccessibleRole role = AccessibleRole::unknown;
    std::vector<std::string> segments;
    std::size_t nextSegment = 0;
    int childCount = 0;
    int nextChild = 0;
  };
  bool boundReached() const;
  void append(const std::string& value, bool continuation);
  void finish(const Frame& frame);

  std::vector<Frame> stack_;
  std::string text_;
  std::size_t characters_ = 0;
  int visited_ = 0;
  Clock::time_point started_;
};

// The text of a document file by its extension, at most its first 60000
// characters, on the calling thread: PDF page by page; the plain-text kinds
// (txt, md, markdown, csv, json, swift, py, js, ts, html, xml, yaml, yml) as
// UTF-8 (nothing when invalid); odt; rtf, rtfd, doc and docx through the
// core's document readers. Other kinds (web archives) give nothing.
std::optional<std::string> documentText(const std::string& path);

// The file a document app shows, when its window does not report one: the
// first argument of the process's command line that names an existing
// regular file whose name appears in the window's title.
std::optional<std::string> documentFromCommandLine(std::int64_t processIdentifier, const std::string& windowTitle);

}  // namespace velmo::PageReader
