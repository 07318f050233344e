#include "app/orb/page_reader.h"

#include <QUrl>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "app/foundation/async_wait.h"
#include "core/text.h"
#include "core/document_text.h"
#include "platform/document_files.h"

namespace velmo::PageReader {

namespace fs = std::filesystem;

namespace {

bool isBlock(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::heading:
    case AccessibleRole::paragraph:
    case AccessibleRole::group:
    case AccessibleRole::list:
    case AccessibleRole::listItem:
    case AccessibleRole::row:
    case AccessibleRole::cell:
    case AccessibleRole::textArea:
      return true;
    default:
      return false;
  }
}

bool isSkipped(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::button:
    case AccessibleRole::menuButton:
    case AccessibleRole::comboBox:
    case AccessibleRole::textField:
    case AccessibleRole::passwordField:
    case AccessibleRole::checkBox:
    case AccessibleRole::radioButton:
    case AccessibleRole::image:
    case AccessibleRole::toolbar:
    case AccessibleRole::menuBar:
      return true;
    default:
      return false;
  }
}

// A text area's own text is what someone typed into a form, not the page.
bool readsOwnText(AccessibleRole role) { return role != AccessibleRole::textArea; }

bool endsWithWhiteSpace(const std::string& s) {
  if (s.empty()) return false;
  const std::u32string last = text::toUTF32(text::graphemeSuffix(s, 1));
  return !last.empty() && text::isWhiteSpace(last.back());
}

bool startsWithWhiteSpace(const std::string& s) {
  if (s.empty()) return false;
  const std::u32string first = text::toUTF32(text::graphemePrefix(s, 1));
  return !first.empty() && text::isWhiteSpace(first.front());
}

// Pieces of an element's text around its embedded children.
std::vector<std::string> splitAtObjects(const std::string& value) {
  return text::split(value, "\xEF\xBF\xBC");  // U+FFFC
}

}  // namespace

// --- Search ------------------------------------------------------------------------

RoleSearch::RoleSearch(AccessibleRole role, AccessibleElementRef start, int depth) : role_(role), depth_(depth) {
  if (depth_ <= 0 || !start)
    over_ = true;
  else
    current_.push_back(std::move(start));
}

bool RoleSearch::step() {
  if (over_) return true;
  if (current_.empty()) {
    // The level is done: the next one, unless the search is too deep or
    // the level too big.
    ++level_;
    if (next_.empty() || next_.size() > searchLevelLimit || level_ >= depth_) {
      over_ = true;
      return true;
    }
    current_.swap(next_);
    return false;
  }
  AccessibleElementRef element = std::move(current_.front());
  current_.pop_front();
  const AccessibleRole role = element->role();
  if (role == role_) {
    found_ = std::move(element);
    over_ = true;
    return true;
  }
  if (role == AccessibleRole::document && !firstDocument_) firstDocument_ = element;
  // Children are collected only while the next level can still be searched.
  if (level_ + 1 < depth_) {
    const int count = element->childCount();
    for (int i = 0; i < count && next_.size() <= searchLevelLimit; ++i)
      if (auto child = element->childAt(i)) next_.push_back(std::move(child));
  }
  return false;
}

// --- Text walk ---------------------------------------------------------------------

TextCollector::TextCollector(AccessibleElementRef root, Clock::time_point started) : started_(started) {
  if (root) {
    Frame frame;
    frame.element = std::move(root);
    stack_.push_back(std::move(frame));
  }
}

bool TextCollector::boundReached() const {
  return visited_ > walkElementLimit - 1 || characters_ > walkCharacterLimit - 1 ||
         Clock::now() - started_ >= walkTimeLimit;
}

void TextCollector::append(const std::string& value, bool continuation) {
  if (value.empty()) return;
  if (!continuation && !text_.empty() && !endsWithWhiteSpace(text_) && !startsWithWhiteSpace(value)) {
    text_ += ' ';
    ++characters_;
  }
  text_ += value;
  characters_ += text::graphemeCount(value);
}

void TextCollector::finish(const Frame& frame) {
  if (isBlock(frame.role) && !text_.empty() && text_.back() != '\n') {
    text_ += '\n';
    ++characters_;
  }
}

bool TextCollector::step() {
  if (stack_.empty()) return true;
  Frame& frame = stack_.back();
  if (!frame.started) {
    // The bounds come first on every element, so once one is reached the
    // rest of the walk returns at once.
    if (frame.depth > walkDepthLimit - 1 || boundReached()) {
      stack_.pop_back();
      return stack_.empty();
    }
    ++visited_;
    frame.started = true;
    frame.role = frame.element->role();
    if (isSkipped(frame.role)) {
      stack_.pop_back();
      return stack_.empty();
    }
    if (frame.role == AccessibleRole::staticText) {
      std::optional<std::string> value = frame.element->text();
      if (!value || value->empty()) value = frame.element->name();
      if (value) append(*value, false);
      stack_.pop_back();
      return stack_.empty();
    }
    frame.childCount = frame.element->childCount();
    if (readsOwnText(frame.role)) {
      if (auto own = frame.element->text(walkCharacterLimit); own && !own->empty())
        frame.segments = splitAtObjects(*own);
    }
    if (!frame.segments.empty()) {
      append(frame.segments.front(), false);
      frame.nextSegment = 1;
    }
    return false;
  }
  if (boundReached()) {
    // Nothing more is read; blocks still close on the way out.
    frame.nextChild = frame.childCount;
    frame.nextSegment = frame.segments.size();
  }
  // The piece of text that follows the child just walked.
  if (frame.nextSegment < frame.segments.size() &&
      static_cast<int>(frame.nextSegment) <= frame.nextChild) {
    append(frame.segments[frame.nextSegment++], true);
    return false;
  }
  if (frame.nextChild < frame.childCount) {
    const int depth = frame.depth + 1;
    AccessibleElementRef child = frame.element->childAt(frame.nextChild++);
    if (child) {
      Frame next;
      next.element = std::move(child);
      next.depth = depth;
      stack_.push_back(std::move(next));
    }
    return false;
  }
  if (frame.nextSegment < frame.segments.size()) {
    append(frame.segments[frame.nextSegment++], true);
    return false;
  }
  finish(frame);
  stack_.pop_back();
  return stack_.empty();
}

void TextCollector::walkAll() {
  while (!step()) {
  }
}

// --- Documents -----------------------------------------------------------------------

std::optional<std::string> documentText(const std::string& path) {
  static const std::set<std::string> plain = {"txt", "md",   "markdown", "csv", "json", "swift", "py",
                                              "js",  "ts",   "html",     "xml", "yaml", "yml"};
  std::string extension = fs::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::optional<std::string> body;
  if (extension == "pdf") {
    DocumentFiles::Limits limits;
    limits.maxCharacters = documentCharacterLimit;
    body = DocumentFiles::pdfText(path, limits);
  } else if (plain.contains(extension)) {
    // HTML as its source text; a file that is not UTF-8 gives nothing.
    body = DocumentFiles::utf8Prefix(path, documentCharacterLimit);
  } else if (extension == "odt") {
    DocumentFiles::Limits limits;
    limits.maxCharacters = documentCharacterLimit;
    body = DocumentFiles::openDocumentText(path, limits);
  } else if (extension == "rtf" || extension == "doc" || extension == "docx") {
    body = DocumentText::text(path);
  } else if (extension == "rtfd") {
    // A rich-text bundle keeps its text in TXT.rtf.
    body = DocumentText::text((fs::path(path) / "TXT.rtf").string());
  }
  // Anything else (web archives among them) has no reader here.
  if (!body) return std::nullopt;
  return text::graphemePrefix(*body, documentCharacterLimit);
}

std::optional<std::string> documentFromCommandLine(std::int64_t processIdentifier, const std::string& windowTitle) {
  if (processIdentifier <= 0 || windowTitle.empty()) return std::nullopt;
  const std::string proc = "/proc/" + std::to_string(processIdentifier);
  std::ifstream in(proc + "/cmdline", std::ios::binary);
  if (!in) return std::nullopt;
  std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::error_code error;
  const fs::path cwd = fs::read_symlink(proc + "/cwd", error);
  const std::vector<std::string> arguments = text::split(line, std::string_view("\0", 1));
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty() || argument.starts_with("-")) continue;
    fs::path path = argument;
    if (argument.starts_with("file://")) {
      const QUrl url(QString::fromStdString(argument));
      if (!url.isLocalFile()) continue;
      path = url.toLocalFile().toStdString();
    }
    if (path.is_relative()) {
      if (cwd.empty()) continue;
      path = cwd / path;
    }
    if (!fs::is_regular_file(path, error)) continue;
    const std::string name = path.filename().string();
    if (!name.empty() && windowTitle.find(name) != std::string::npos) return path.lexically_normal().string();
  }
  return std::nullopt;
}

// --- Read ----------------------------------------------------------------------------

namespace {

struct Reading {
  std::int64_t pid = 0;
  std::function<void(std::optional<Page>)> done;
  AccessibleElementRef window;
  std::optional<std::string> windowTitle;
  std::unique_ptr<RoleSearch> search;
  std::unique_ptr<TextCollector> collector;
  std::chrono::steady_clock::time_point searchDeadline;

  void finish(std::optional<Page> page) {
    auto call = std::move(done);
    if (call) call(std::move(page));
  }
};

void readDocument(const std::shared_ptr<Reading>& reading, AccessibleElementRef documentElement) {
  // Where the window's document lives: the window's or a document
  // element's own report, else the command line of the app.
  std::optional<std::string> path;
  for (const AccessibleElementRef& element : {reading->window, documentElement}) {
    if (!element || path) continue;
    if (auto url = element->documentURL()) {
      const QUrl parsed(QString::fromStdString(*url));
      if (parsed.isValid() && parsed.isLocalFile()) path = parsed.toLocalFile().toStdString();
    }
  }
  if (!path && reading->windowTitle) path = documentFromCommandLine(reading->pid, *reading->windowTitle);
  if (!path) {
    reading->finish(std::nullopt);
    return;
  }
  runDetached([reading, path = *path] {
    std::optional<std::string> body = documentText(path);
    postToGui([reading, path, body = std::move(body)]() mutable {
      if (!body || body->empty()) {
        reading->finish(std::nullopt);
        return;
      }
      Page page;
      page.kind = Page::Kind::document;
      page.title = fs::path(path).filename().string();
      page.url = path;
      page.text = text::graphemePrefix(*body, documentCharacterLimit);
      reading->finish(std::move(page));
    });
  });
}

void readWeb(const std::shared_ptr<Reading>& reading, AccessibleElementRef webArea) {
  std::optional<std::string> url = webArea->documentURL();
  if (url && url->empty()) url.reset();
  std::optional<std::string> title = webArea->name();
  if (!title) title = reading->windowTitle;
  reading->collector = std::make_unique<TextCollector>(webArea);
  runInSlices([reading] { return reading->collector->step(); },
              [reading, url = std::move(url), title = std::move(title)]() mutable {
                const std::string body = text::trim(reading->collector->text());
                if (text::graphemeCount(body) <= minimumPageCharacters) {
                  reading->finish(std::nullopt);
                  return;
                }
                Page page;
                page.kind = Page::Kind::web;
                page.url = url;
                if (title && !title->empty()) {
                  page.title = *title;
                } else {
                  const QUrl parsed(url ? QString::fromStdString(*url) : QString());
                  const QString host = parsed.host(QUrl::FullyEncoded);
                  page.title = !host.isEmpty() ? host.toStdString() : "Web page";
                }
                page.text = body;
                reading->finish(std::move(page));
              });
}

}  // namespace

void read(std::int64_t processIdentifier, std::function<void(std::optional<Page>)> done, std::string windowTitleHint) {
  auto reading = std::make_shared<Reading>();
  reading->pid = processIdentifier;
  reading->done = std::move(done);
  // Everything starts from the event loop, so `done` never runs inside read().
  postToGui([reading, hint = std::move(windowTitleHint)] {
    AccessibilityReader& reader = AccessibilityReader::shared();
    if (!reader.isTrusted()) {
      reading->finish(std::nullopt);
      return;
    }
    reading->window = reader.focusedWindow(reading->pid, hint);
    if (!reading->window) {
      reading->finish(std::nullopt);
      return;
    }
    reading->windowTitle = reading->window->name();
    reading->search = std::make_unique<RoleSearch>(AccessibleRole::webArea, reading->window);
    reading->searchDeadline = std::chrono::steady_clock::now() + searchTimeLimit;
    runInSlices(
        [reading] {
          return reading->search->step() || std::chrono::steady_clock::now() >= reading->searchDeadline;
        },
        [reading] {
          if (AccessibleElementRef webArea = reading->search->found())
            readWeb(reading, std::move(webArea));
          else
            readDocument(reading, reading->search->firstDocument());
        });
  });
}

}  // namespace velmo::PageReader
