#include "core/markdown.h"

#include "core/numbers.h"
#include "core/regex.h"
#include "core/text.h"

namespace velmo::MarkdownParser {

namespace {

// Compiled once; Regex is safe to share between threads.
const Regex& headingPattern() {
  static const Regex r(R"(^(#{1,6})\s+(.+)$)");
  return r;
}
const Regex& rulePattern() {
  static const Regex r(R"(^(\*\s*){3,}$|^(-\s*){3,}$|^(_\s*){3,}$)");
  return r;
}
const Regex& bulletPattern() {
  static const Regex r(R"(^[-*+]\s+(.*)$)");
  return r;
}
const Regex& numberedPattern() {
  static const Regex r(R"(^(\d+)[.)]\s+(.*)$)");
  return r;
}
const Regex& quotePattern() {
  static const Regex r(R"(^>\s?(.*)$)");
  return r;
}

// Spaces, tabs and the other space separators at both ends; line breaks and
// other control characters stay.
std::string_view trimmed(std::string_view line) {
  auto isAsciiSpace = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t b = 0, e = line.size();
  while (b < e && isAsciiSpace(line[b])) ++b;
  while (e > b && isAsciiSpace(line[e - 1])) --e;
  std::string_view inner = line.substr(b, e - b);
  // Only a non-ASCII character at either end can be another space separator.
  if (!inner.empty() && (static_cast<unsigned char>(inner.front()) >= 0x80 ||
                         static_cast<unsigned char>(inner.back()) >= 0x80)) {
    std::string full = text::trimHorizontal(inner);
    if (full.empty()) return inner.substr(0, 0);
    return inner.substr(inner.find(full), full.size());
  }
  return inner;
}

bool startsWithOneOf(std::string_view s, std::string_view chars) {
  return !s.empty() && chars.find(s.front()) != std::string_view::npos;
}

class Builder {
 public:
  std::vector<MarkdownBlock> result;

  void flush() {
    switch (pending_) {
      case Pending::none: break;
      case Pending::paragraph: result.push_back(MarkdownBlock::paragraph(joined(paragraphLines_))); break;
      case Pending::quote: result.push_back(MarkdownBlock::quote(joined(quoteLines_))); break;
      case Pending::list:
        if (ordered_) {
          result.push_back(MarkdownBlock::numbered(start_, std::move(items_)));
        } else {
          result.push_back(MarkdownBlock::bullets(std::move(items_)));
        }
        break;
    }
    pending_ = Pending::none;
    paragraphLines_.clear();
    quoteLines_.clear();
    items_.clear();
  }

  bool listPending() const { return pending_ == Pending::list; }
  bool orderedListPending() const { return pending_ == Pending::list && ordered_; }
  bool quotePending() const { return pending_ == Pending::quote; }

  void startList(bool ordered, std::int64_t start) {
    flush();
    pending_ = Pending::list;
    ordered_ = ordered;
    start_ = start;
  }
  void addItem(std::string item) { items_.push_back(std::move(item)); }
  bool continueLastItem(std::string_view more) {
    if (items_.empty()) return false;
    items_.back() += '\n';
    items_.back() += more;
    return true;
  }
  void addQuoteLine(std::string_view line) {
    if (pending_ != Pending::quote) {
      flush();
      pending_ = Pending::quote;
    }
    quoteLines_.push_back(line);
  }
  void addParagraphLine(std::string_view line) {
    if (pending_ != Pending::paragraph) {
      flush();
      pending_ = Pending::paragraph;
    }
    paragraphLines_.push_back(line);
  }

 private:
  enum class Pending { none, paragraph, list, quote };
  Pending pending_ = Pending::none;
  std::vector<std::string_view> paragraphLines_;
  std::vector<std::string_view> quoteLines_;
  bool ordered_ = false;
  std::int64_t start_ = 1;
  std::vector<std::string> items_;

  static std::string joined(const std::vector<std::string_view>& lines) {
    std::size_t size = lines.size();
    for (auto l : lines) size += l.size();
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) out += '\n';
      out += lines[i];
    }
    return out;
  }
};

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string_view::npos; from = at + 1) {
    lines.push_back(text.substr(from, at - from));
  }
  lines.push_back(text.substr(from));
  return lines;
}

}  // namespace

std::vector<MarkdownBlock> blocks(std::string_view text) {
  const auto lines = splitLines(text);
  Builder b;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::string_view t = trimmed(line);

    if (t.starts_with("```")) {
      b.flush();
      std::string language = text::trimHorizontal(t.substr(3));
      std::string code;
      bool closed = false;
      std::size_t j = i + 1;
      for (; j < lines.size(); ++j) {
        if (trimmed(lines[j]).starts_with("```")) {
          closed = true;
          break;
        }
        if (j > i + 1) code += '\n';
        code += lines[j];
      }
      b.result.push_back(MarkdownBlock::code(language.empty() ? std::nullopt : std::optional<std::string>(language),
                                             std::move(code), closed));
      i = j;  // the closing line, or past the end
      continue;
    }
    if (t.empty()) {
      b.flush();
      continue;
    }
    // Each pattern starts with a fixed character, so a cheap look at the first
    // byte skips the matcher for most lines.
    if (t.front() == '#') {
      if (auto m = headingPattern().firstMatch(t)) {
        b.flush();
        const auto& hashes = *m->groups[1];
        b.result.push_back(MarkdownBlock::heading(static_cast<int>(hashes.end - hashes.begin), *m->group(2)));
        continue;
      }
    }
    if (startsWithOneOf(t, "*-_") && rulePattern().firstMatch(t)) {
      b.flush();
      b.result.push_back(MarkdownBlock::rule());
      continue;
    }
    if (startsWithOneOf(t, "-*+")) {
      if (auto m = bulletPattern().firstMatch(t)) {
        if (!b.listPending() || b.orderedListPending()) b.startList(false, 1);
        b.addItem(*m->group(1));
        continue;
      }
    }
    const auto first = static_cast<unsigned char>(t.front());
    if ((first >= '0' && first <= '9') || first >= 0x80) {
      if (auto m = numberedPattern().firstMatch(t)) {
        if (!b.orderedListPending()) b.startList(true, numbers::parseInt(*m->group(1)).value_or(1));
        b.addItem(*m->group(2));
        continue;
      }
    }
    if (first == '>') {
      if (auto m = quotePattern().firstMatch(t)) {
        b.addQuoteLine(t.substr(m->groups[1]->begin, m->groups[1]->end - m->groups[1]->begin));
        continue;
      }
    }
    if (b.listPending() && (line.starts_with("  ") || line.starts_with("\t")) && b.continueLastItem(t)) continue;
    if (b.listPending() || b.quotePending()) b.flush();
    b.addParagraphLine(line);
  }
  b.flush();
  return b.result;
}

}  // namespace velmo::MarkdownParser
