#include "app/orb/views/markdown_view.h"

#include <QEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>
#include <type_traits>
#include <variant>

#include "app/look/fonts.h"
#include "app/orb/views/markdown_blocks.h"

namespace velmo {

std::vector<InlineRun> MarkdownView::inlineRuns(std::string_view markdown) {
  InlineStretch parsed = parseInline(markdown, {});
  if (parsed.failed) {
    InlineRun plain;
    plain.text = QString::fromUtf8(markdown.data(), qsizetype(markdown.size()));
    return {plain};
  }
  return std::move(parsed.runs);
}

QFont MarkdownView::headingFont(int level) {
  if (level == 1) return Fonts::system(15, QFont::DemiBold);
  if (level == 2) return Fonts::system(13, QFont::Bold);
  return Fonts::system(11, QFont::DemiBold);
}

MarkdownView::MarkdownView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("markdownView"));
  // Its content hangs from the top: growing taller repaints only the new
  // strip at the bottom, not the whole answer.
  setAttribute(Qt::WA_StaticContents);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

namespace {

// What decides which widget a block needs: its kind, and a heading's font.
int shapeOf(const MarkdownBlock& block) {
  const auto* heading = std::get_if<MarkdownBlock::Heading>(&block.value);
  return int(block.value.index()) * 8 + (heading ? std::clamp(heading->level, 1, 3) : 0);
}

}  // namespace

void MarkdownView::setText(std::string_view text) {
  const std::string& shown = stream_.text();
  if (text == shown && !(text.empty() && widgets_.empty())) return;
  // Text that goes on from what was shown is read on from there: the
  // blocks before the first one it changed keep their widgets untouched.
  MarkdownParser::Stream::Change change;
  if (text.size() > shown.size() && text.starts_with(shown)) {
    change = stream_.append(text.substr(shown.size()));
  } else {
    stream_.clear();
    stream_.append(text);
  }
  const std::vector<MarkdownBlock>& blocks = stream_.blocks();
  const std::size_t count = blocks.size();
  // Blocks keep their widget by position; a block whose content changed is
  // refilled in place when it is still of the same kind, else made afresh.
  std::size_t first = std::min(count, widgets_.size());
  const auto changed = [&](std::size_t i) {
    first = std::min(first, i);
    if (laidWidth_ > 0) heights_[i] = heightAt(i, laidWidth_);
  };
  // The block that stays last hangs from the top before it is refilled, so
  // that its growth already repaints only what is new.
  if (count > 0 && count <= widgets_.size()) holdTail(count - 1);
  for (std::size_t i = std::min(change.block, widgets_.size()); i < count; ++i) {
    const MarkdownBlock& next = blocks[i];
    if (i < widgets_.size()) {
      const std::size_t item = i == change.block ? change.item : 0;
      if (!widgets_[i]) {
        // Not made: only its guess follows the text.
        shapes_[i] = shapeOf(next);
        changed(i);
        continue;
      }
      if (shapes_[i] == shapeOf(next)) {
        if (refill(widgets_[i], next, item)) changed(i);
        continue;
      }
      QWidget* fresh = makeBlock(next, i);
      forget(widgets_[i]);
      delete widgets_[i];
      widgets_[i] = fresh;
      shapes_[i] = shapeOf(next);
      changed(i);
    } else {
      // While only some lines show, a new block is made once it meets them.
      widgets_.push_back(shown_ ? nullptr : makeBlock(next, i));
      shapes_.push_back(shapeOf(next));
      heights_.push_back(-1);
      tops_.push_back(0);
      changed(i);
    }
  }
  while (widgets_.size() > count) {
    QWidget* gone = widgets_.back();
    widgets_.pop_back();
    shapes_.pop_back();
    heights_.pop_back();
    tops_.pop_back();
    forget(gone);
    delete gone;
  }
  while (pages_.size() > (widgets_.size() + kPageBlocks - 1) / kPageBlocks) {
    if (pages_.back() == staticPage_) staticPage_ = nullptr;
    delete pages_.back();
    pages_.pop_back();
  }
  if (!widgets_.empty()) holdTail(widgets_.size() - 1);
  otherWidth_ = {-1, 0};
  if (laidWidth_ > 0) {
    place(first);
  } else {
    updateGeometry();
  }
  // New blocks show once they have their place.
  for (std::size_t i = first; i < widgets_.size(); ++i)
    if (widgets_[i] && widgets_[i]->isHidden()) widgets_[i]->show();
  makeShown();
}

bool MarkdownView::setShownLines(int top, int bottom) {
  shown_ = {top, bottom};
  const bool made = makeShown();
  letGoFar();
  return made;
}

void MarkdownView::letGoFar() {
  if (!shown_ || laidWidth_ <= 0) return;
  const int top = shown_->first - kKeptAround, bottom = std::max(shown_->first, shown_->second) + kKeptAround;
  const auto beyond = [&](std::size_t i, int slack) {
    return tops_[i] + heights_[i] < top - slack || tops_[i] > bottom + slack;
  };
  const auto selected = [](const QWidget* block) {
    const QList<MarkdownText*> texts = block->findChildren<MarkdownText*>();
    return std::any_of(texts.begin(), texts.end(), [](const MarkdownText* text) { return text->hasSelection(); });
  };
  // Blocks go a batch at a time: once one stands kLetGoSlack beyond the
  // kept lines, every block beyond them goes, so that a scroll does not
  // let go of a block on nearly every notch.
  bool due = false;
  for (std::size_t i = 0; i < widgets_.size() && !due; ++i)
    due = widgets_[i] && beyond(i, kLetGoSlack) && !selected(widgets_[i]);
  if (!due) return;
  for (std::size_t i = 0; i < widgets_.size(); ++i) {
    QWidget* block = widgets_[i];
    if (!block || !beyond(i, 0) || selected(block)) continue;
    widgets_[i] = nullptr;
    forget(block);
    delete block;
  }
}

bool MarkdownView::makeShown() {
  if (!shown_ || laidWidth_ <= 0 || shown_->second < shown_->first) return false;
  // The first block that reaches down to a line (the blocks stand in
  // order).
  const auto firstReaching = [this](int line) {
    std::size_t low = 0, high = widgets_.size();
    while (low < high) {
      const std::size_t mid = (low + high) / 2;
      if (tops_[mid] + heights_[mid] < line) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  };
  // Nothing is made while every block meeting the shown lines is; when one
  // is not, the blocks kMadeAhead beyond them are made with it, so that a
  // scroll makes a batch every so many notches and not a block on nearly
  // every one.
  bool missing = false;
  for (std::size_t i = firstReaching(shown_->first); i < widgets_.size() && tops_[i] <= shown_->second; ++i)
    missing = missing || !widgets_[i];
  if (!missing) return false;
  const int top = shown_->first - kMadeAhead, bottom = shown_->second + kMadeAhead;
  const std::size_t low = firstReaching(top);
  std::size_t made = widgets_.size();
  // How far the blocks after the ones made move down (their tops are still
  // those of the guesses).
  int moved = 0;
  for (std::size_t i = low; i < widgets_.size() && tops_[i] + moved <= bottom; ++i) {
    if (widgets_[i]) continue;
    widgets_[i] = makeBlock(stream_.blocks()[i], i);
    const int height = blockHeight(widgets_[i], laidWidth_);
    moved += height - heights_[i];
    heights_[i] = height;
    made = std::min(made, i);
  }
  if (made == widgets_.size()) return false;
  otherWidth_ = {-1, 0};
  if (!widgets_.empty()) holdTail(widgets_.size() - 1);
  place(made);
  for (std::size_t i = made; i < widgets_.size(); ++i)
    if (widgets_[i] && widgets_[i]->isHidden()) widgets_[i]->show();
  return true;
}

int MarkdownView::heightAt(std::size_t index, int width) const {
  return widgets_[index] ? blockHeight(widgets_[index], width) : MarkdownGuess::block(stream_.blocks()[index], width);
}

int MarkdownView::guessedHeight(std::string_view markdown, int width) { return MarkdownGuess::text(markdown, width); }

int MarkdownView::blockHeight(QWidget* block, int width) {
  const int height = block->hasHeightForWidth() ? block->heightForWidth(width) : block->sizeHint().height();
  return std::clamp(height, block->minimumHeight(), block->maximumHeight());
}

void MarkdownView::place(std::size_t from) {
  int y = from == 0 ? 0 : tops_[from - 1] + heights_[from - 1] + kBlockSpacing;
  for (std::size_t i = from; i < widgets_.size(); ++i) {
    tops_[i] = y;
    y += heights_[i] + kBlockSpacing;
  }
  // The pages from the changed one on; a page after it only moves, its
  // blocks keep their places inside it.
  for (std::size_t p = from / kPageBlocks; p < pages_.size(); ++p) {
    const std::size_t first = p * kPageBlocks;
    const std::size_t last = std::min(widgets_.size(), first + kPageBlocks) - 1;
    const QRect shown(0, tops_[first], laidWidth_, tops_[last] + heights_[last] - tops_[first]);
    if (pages_[p]->geometry() != shown) pages_[p]->setGeometry(shown);
  }
  for (std::size_t i = from; i < widgets_.size(); ++i) {
    if (!widgets_[i]) continue;
    const QRect shown(0, tops_[i] - tops_[i / kPageBlocks * kPageBlocks], laidWidth_, heights_[i]);
    if (widgets_[i]->geometry() != shown) widgets_[i]->setGeometry(shown);
  }
  const int total = widgets_.empty() ? 0 : y - kBlockSpacing;
  // Only a change of the total height concerns the turn around the view.
  if (total != total_) {
    total_ = total;
    updateGeometry();
  }
}

void MarkdownView::blockChanged(Block* block) {
  if (std::find(changed_.begin(), changed_.end(), block) == changed_.end()) changed_.push_back(block);
}

void MarkdownView::forget(QWidget* block) {
  std::erase(changed_, block);
  if (block == staticBlock_) staticBlock_ = nullptr;
}

void MarkdownView::holdTail(std::size_t last) {
  // The last page hangs from the top: growing, it repaints only the new
  // strip at its bottom, not the blocks above it. Only the last ones: every
  // paint walks all the widgets so marked, and a long answer has many pages
  // and lists.
  const auto hold = [](QWidget*& held, QWidget* next) {
    if (held == next) return;
    if (held) held->setAttribute(Qt::WA_StaticContents, false);
    if (next) next->setAttribute(Qt::WA_StaticContents, true);
    held = next;
  };
  hold(staticPage_, last / kPageBlocks < pages_.size() ? pages_[last / kPageBlocks] : nullptr);
  // So do the last block when it is a list or a text, and its text that
  // grows: a piece that starts a line, or makes one taller, then repaints
  // that line and not every line above it. (A code block's rounded bottom
  // moves as it grows: it is painted whole.)
  QWidget* lastBlock = widgets_[last];
  auto* list = dynamic_cast<ListBlock*>(lastBlock);
  auto* textBlock = dynamic_cast<TextBlock*>(lastBlock);
  QWidget* held = list || textBlock ? lastBlock : nullptr;
  if (held != staticBlock_) {
    if (auto* heldList = dynamic_cast<ListBlock*>(staticBlock_)) {
      heldList->setHeld(false);
    } else if (staticBlock_) {
      staticBlock_->setAttribute(Qt::WA_StaticContents, false);
    }
    if (list) {
      list->setHeld(true);
    } else if (held) {
      held->setAttribute(Qt::WA_StaticContents, true);
    }
    staticBlock_ = held;
  }
  MarkdownText* text = nullptr;
  if (textBlock) text = textBlock->text();
  if (auto* code = dynamic_cast<CodeBlock*>(lastBlock)) text = code->code();
  if (list) text = list->lastText();
  if (text == staticText_) return;
  if (staticText_) staticText_->setAttribute(Qt::WA_StaticContents, false);
  if (text) text->setAttribute(Qt::WA_StaticContents, true);
  staticText_ = text;
}

void MarkdownView::measureChanged() {
  if (changed_.empty() || laidWidth_ <= 0) return;
  std::size_t first = widgets_.size();
  for (const Block* block : changed_) {
    const auto at = std::find(widgets_.begin(), widgets_.end(), block);
    if (at == widgets_.end()) continue;
    const auto i = std::size_t(at - widgets_.begin());
    const int height = blockHeight(*at, laidWidth_);
    if (height != heights_[i]) {
      heights_[i] = height;
      first = std::min(first, i);
    }
  }
  changed_.clear();
  if (first < widgets_.size()) {
    otherWidth_ = {-1, 0};
    place(first);
    makeShown();
  }
}

bool MarkdownView::event(QEvent* event) {
  // A block's layout settled anew: it was marked when it received its own
  // request, before this one was posted.
  if (event->type() == QEvent::LayoutRequest) measureChanged();
  return QWidget::event(event);
}

void MarkdownView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  measureChanged();
}

void MarkdownView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (width() == laidWidth_ || width() <= 0) return;
  // A new width: every block is measured again.
  laidWidth_ = width();
  changed_.clear();
  for (std::size_t i = 0; i < widgets_.size(); ++i) heights_[i] = heightAt(i, laidWidth_);
  otherWidth_ = {-1, 0};
  place(0);
  makeShown();
}

QWidget* MarkdownView::makeBlock(const MarkdownBlock& block, std::size_t index) {
  ++updates_;
  // Blocks stand in pages of kPageBlocks: painting and the search for
  // opaque children walk the pages, then the blocks of the pages they meet,
  // not every block of a long answer.
  while (pages_.size() <= index / kPageBlocks) {
    auto* page = new QWidget(this);
    page->show();
    pages_.push_back(page);
  }
  filling_ = pages_[index / kPageBlocks];
  static const char* const names[] = {"heading", "paragraph", "bullets", "numbered", "quote", "codeBlock", "rule"};
  QWidget* made = std::visit(
      [this](const auto& b) -> QWidget* {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, MarkdownBlock::Heading>) {
          auto* w = new TextBlock(TextBlock::Kind::heading, std::clamp(b.level, 1, 3), this);
          w->set(b.text);
          return w;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Paragraph>) {
          auto* w = new TextBlock(TextBlock::Kind::paragraph, 0, this);
          w->set(b.text);
          return w;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Quote>) {
          auto* w = new TextBlock(TextBlock::Kind::quote, 0, this);
          w->set(b.text);
          return w;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Bullets>) {
          auto* w = new ListBlock(false, this);
          w->set(1, b.items);
          return w;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Numbered>) {
          auto* w = new ListBlock(true, this);
          w->set(b.start, b.items);
          return w;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Code>) {
          auto* w = new CodeBlock(this);
          w->setScrollBar(codeScrollBars_);
          w->set(b.language, b.code);
          return w;
        } else {
          return new RuleBlock(this);
        }
      },
      block.value);
  made->setObjectName(QLatin1String(names[block.value.index()]));
  return made;
}

bool MarkdownView::refill(QWidget* widget, const MarkdownBlock& next, std::size_t item) {
  // What the widget shows already is left alone (only a list's items from
  // the first changed one are looked at).
  const bool same = std::visit(
      [widget, item](const auto& b) -> bool {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, MarkdownBlock::Heading> || std::is_same_v<T, MarkdownBlock::Paragraph> ||
                      std::is_same_v<T, MarkdownBlock::Quote>) {
          return static_cast<TextBlock*>(widget)->text()->markdown() == b.text;
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Bullets>) {
          return static_cast<ListBlock*>(widget)->shows(1, b.items, item);
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Numbered>) {
          return static_cast<ListBlock*>(widget)->shows(b.start, b.items, item);
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Code>) {
          return static_cast<CodeBlock*>(widget)->shows(b.language, b.code);
        } else {
          return true;
        }
      },
      next.value);
  if (same) return false;
  ++updates_;
  // A block that kept its height asks for no new layout: a streamed piece
  // that stays within the last line costs no measuring above the block.
  const bool moved = std::visit(
      [widget, item](const auto& b) -> bool {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, MarkdownBlock::Heading> || std::is_same_v<T, MarkdownBlock::Paragraph> ||
                      std::is_same_v<T, MarkdownBlock::Quote>) {
          return static_cast<TextBlock*>(widget)->set(b.text);
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Bullets>) {
          return static_cast<ListBlock*>(widget)->set(1, b.items, item);
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Numbered>) {
          return static_cast<ListBlock*>(widget)->set(b.start, b.items, item);
        } else if constexpr (std::is_same_v<T, MarkdownBlock::Code>) {
          return static_cast<CodeBlock*>(widget)->set(b.language, b.code);
        } else {
          return false;
        }
      },
      next.value);
  if (moved) widget->updateGeometry();
  return true;
}

int MarkdownView::heightForWidth(int width) const {
  if (widgets_.empty()) return 0;
  if (width == laidWidth_) return total_;
  if (otherWidth_.first == width) return otherWidth_.second;
  // Asked for a width it is not laid out at: measured, not laid out.
  int total = -kBlockSpacing;
  for (std::size_t i = 0; i < widgets_.size(); ++i) total += heightAt(i, width) + kBlockSpacing;
  otherWidth_ = {width, total};
  return total;
}

QSize MarkdownView::sizeHint() const {
  const int w = width() > 0 ? width() : 480;
  return {w, heightForWidth(w)};
}

QSize MarkdownView::minimumSizeHint() const { return {0, 0}; }

}  // namespace velmo
