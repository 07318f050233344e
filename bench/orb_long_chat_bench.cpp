// A long saved chat in the orb, offscreen, animations on, beside a
// QTextBrowser holding the same text (the peer), in one run.
//
// OpenLongChat/<chat>: OrbSession::open of the saved chat (what the saved
// chats list runs) in an orb shown in its panel, until the conversation is
// laid out at its end and the orb painted, against a QTextBrowser of the
// conversation's size (508 x 400, the answer's font) given the whole chat as
// Markdown (setMarkdown), scrolled to its end and painted; also the GUI
// thread's processor time up to that first paint alone, on both sides (the
// card's growth that follows is a loop turning here between its frames,
// which the app's own loop spends waiting). The chats: 500
// turns of a one-line question and a 600-character answer; 50 turns of 20 KB
// answers (1 MB); 500 of them (10 MB); one turn of an 80,000-character
// answer; one turn whose answer is one paragraph with no line break of
// 20,000, 200,000 and 1,000,000 characters. Each side runs in a fresh process per
// round, the sides in turns (VELMO_BENCH_ROUNDS rounds, 5 when unset; the
// 10 MB chat 3). Reported: the medians of each side's time and of the
// per-round ratios; the GUI thread's processor time over the open and the
// card's growth that follows it; the longest turn of the event loop in that
// time (the longest any other input waits); the resident memory not backed
// by files that the open added over the empty orb, against the chat's text
// size, and (in a run of its own) over an orb that already shows a chat of
// three such turns, which leaves out what any chat costs (a taller window,
// fonts and pictures made); and the load.
//
// The same runs then turn the wheel up through the whole conversation, the
// same way on both sides. Its scroll bar is dragged to 16 places evenly
// spread from the end to the top (the end, 15/16 of the range, ... 1/16),
// and then near the top, each drag left to settle and not counted; from
// each place the wheel turns up one notch at a time until it reaches the
// next place or has turned 160 notches, and from near the top until the top
// (a short chat is so notched all the way, a long one in 17 stretches).
// Reported for each side: the GUI thread's processor time of the worst
// notch (the median of the rounds' and the worst of any round), the 99th
// percentile and the median one, each notch handled and painted; how many
// notches, what part of the scroll range they crossed, and whether the last
// reached the top. Then the conversation is dragged from its end to its top
// at once (its scroll bar set to 0) and that is timed too.
//
// WrapKey: with the 500-turn chat open, 60 letters typed into the empty
// prompt one by one, each key handled and painted: the median key, the worst
// and the key that wraps the prompt to a second line, against the same keys
// typed into a QLineEdit under a QTextBrowser holding the chat in a window
// of the orb's size; the key that wraps beside a chat of one turn; and the
// same keys into a bare wrapping QTextEdit under the chat that grows a line
// as its text needs (the least any field growing with its text does).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "alternate.h"
#include "app/look/fonts.h"
#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/orb/orb_panel.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/conversation_list.h"
#include "app/orb/views/markdown_view.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/views/prompt_field.h"
#include "core/history.h"
#include "markdown_answers.h"
#include "memory_probe.h"
#include "offscreen_app.h"
#include "orb_kit.h"
#include "scratch_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmo;

struct Chat {
  const char* name;
  int turns;
  std::size_t answer;      // characters
  bool paragraph = false;  // the answer is one paragraph, with no line break
};
constexpr Chat kChats[] = {{"500x600", 500, 600},
                           {"50x20k", 50, 20000},
                           {"500x20k", 500, 20000},
                           {"1x80k", 1, 80000},
                           {"1x20k-paragraph", 1, 20000, true},
                           {"1x200k-paragraph", 1, 200000, true},
                           {"1x1m-paragraph", 1, 1000000, true}};
// Where the wheel turns: the places the scroll bar is dragged to, and the
// most notches turned up from each.
constexpr int kStops = 16;
constexpr int kNotchesEach = 160;
constexpr int kKeys = 60;

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A 600-character answer: a paragraph with inline styles, a short list and
// plain sentences to its length.
std::string shortAnswer(int i) {
  std::string out = "Part " + std::to_string(i) +
                    " works in **three** steps: it reads `settings.json`, checks each value and keeps what it "
                    "knows.\n\n- the *first* step reads\n- the second checks\n- the third keeps\n\n";
  out += bench::wholeAnswerOf(bench::AnswerKind::prose, 600);
  out.resize(600);
  return out;
}

// Prose of `length` characters as one paragraph: its sentences joined by
// spaces, not a line break anywhere.
std::string oneParagraph(std::size_t length) {
  std::string out = bench::wholeAnswerOf(bench::AnswerKind::prose, length);
  std::replace(out.begin(), out.end(), '\n', ' ');
  out.resize(length);
  while (!out.empty() && out.back() == ' ') out.back() = '.';
  return out;
}

ConversationRecord chatRecord(const Chat& chat) {
  ConversationRecord record;
  record.id = "6F1A4C2E-0B7D-4E59-9A3C-2D8E5F7A1B90";
  const std::string longAnswer =
      chat.paragraph ? oneParagraph(chat.answer) : bench::wholeAnswerOf(bench::AnswerKind::mixed, chat.answer);
  for (int i = 0; i < chat.turns; ++i) {
    ConversationRecord::Turn turn;
    turn.prompt = "How does part " + std::to_string(i) + " of the system work?";
    turn.response = chat.answer <= 600 ? shortAnswer(i) : longAnswer;
    record.turns.push_back(std::move(turn));
  }
  return record;
}

// The chat as one Markdown text: each question in bold, then its answer.
std::string chatMarkdown(const ConversationRecord& record) {
  std::string out;
  for (const auto& turn : record.turns) out += "**" + turn.prompt + "**\n\n" + turn.response + "\n\n";
  return out;
}

double textMB(const ConversationRecord& record) {
  std::size_t bytes = 0;
  for (const auto& turn : record.turns) bytes += turn.prompt.size() + turn.response.size();
  return double(bytes) / (1024.0 * 1024.0);
}

// Turns the event loop `turns` times, noting the longest turn.
void settle(double& longest, int turns = 5) {
  for (int i = 0; i < turns; ++i) {
    const auto start = Clock::now();
    QApplication::processEvents();
    longest = std::max(longest, bench::secondsSince(start));
  }
}

// One wheel notch upwards on a scroll area's viewport, handled and painted:
// the GUI thread's processor time.
double notch(QWidget* viewport) {
  const double start = threadSeconds();
  const QPointF at(20, 20);
  QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(viewport, &wheel);
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
  // What the notch let go of is deleted here, as the app's event loop does
  // on its next turn.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return threadSeconds() - start;
}

struct Notches {
  double worst = 0, p99 = 0, median = 0, count = 0, covered = 0, top = 0, jump = 0;
};

// The scroll bar set to a value, and what that brings in made and painted
// (not timed).
void dragTo(QScrollBar* bar, int value) {
  bar->setValue(value);
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Notches up from places spread over the whole conversation, from its end
// to near its top; then a drag from the end to the top at once.
Notches wheelAcross(QAbstractScrollArea* area) {
  QScrollBar* bar = area->verticalScrollBar();
  std::vector<double> times;
  Notches out;
  int step = 0;  // how far a notch moves
  // From each place to the next one down; the last place (0) is near the
  // top, as far below it as 160 notches reach, and its notches go on to the
  // top (a turn made there may be taller than its guess, and what shows
  // stays put).
  for (int place = kStops; place >= 0 && bar->value() > 0; --place) {
    const int from = place > 0 ? int(std::lround(double(bar->maximum()) * place / kStops))
                               : std::min(bar->value(), kNotchesEach * std::max(step, 1));
    dragTo(bar, from);
    const int start = bar->value(), range = std::max(bar->maximum(), 1);
    const int next = place > 0 ? int(std::lround(double(bar->maximum()) * (place - 1) / kStops)) : 0;
    const int most = place > 0 ? kNotchesEach : 4 * kNotchesEach;
    for (int turned = 0; bar->value() > next && turned < most; ++turned) {
      const int before = bar->value();
      times.push_back(notch(area->viewport()));
      if (step == 0) step = before - bar->value();
    }
    out.covered += double(start - bar->value()) / range;
  }
  out.count = double(times.size());
  out.top = bar->value() == 0 ? 1 : 0;
  if (!times.empty()) {
    out.worst = *std::max_element(times.begin(), times.end());
    out.median = bench::median(times);
    std::sort(times.begin(), times.end());
    out.p99 = times[times.size() * 99 / 100];
  }
  dragTo(bar, bar->maximum());
  const double start = threadSeconds();
  bar->setValue(0);
  for (int i = 0; i < 4; ++i) QApplication::processEvents();
  out.jump = threadSeconds() - start;
  return out;
}

// The figures of an open, in this order.
std::vector<double> openFigures(double seconds, double cpu, double longest, double grown, double text,
                                const Notches& notches, double shownCpu) {
  return {seconds,     cpu,           longest,         grown,       text,         notches.worst,   notches.p99,
          notches.median, notches.count, notches.covered, notches.top, notches.jump, shownCpu};
}

struct Orb {
  test::OrbKit kit{bench::scratchFolder("velmo-long-chat")};
  OrbSession session{{}, kit.services()};
  OrbPanel panel;
  OrbView* view;

  Orb() : view(new OrbView(session, kit.settings, [] {}, {}, false)) {
    Motion::setReduced(false);
    panel.setContentView(view);
    Theme::setAppearance(&panel, Appearance::light);
    panel.show();
    double ignored = 0;
    settle(ignored, 10);
  }
  // Turns the event loop until the card stops growing.
  void grow(double& longest) {
    const auto end = Clock::now() + std::chrono::seconds(30);
    do settle(longest, 1);
    while (view->isAnimating() && Clock::now() < end);
    settle(longest);
  }
  bool shows(const std::string& answer) const {
    for (const MarkdownView* markdown : view->findChildren<MarkdownView*>())
      if (markdown->text() == answer && markdown->isVisibleTo(view)) return true;
    return false;
  }
};

std::vector<double> openInOrb(const Chat& chat) {
  bench::offscreenApp();
  Orb orb;
  const ConversationRecord record = chatRecord(chat);
  malloc_trim(0);
  const double before = bench::residentAnonymousMB();
  double longest = 0;
  const auto start = Clock::now();
  const double cpu = threadSeconds();
  orb.session.open(record);
  longest = bench::secondsSince(start);
  settle(longest);
  orb.view->repaint();
  const double seconds = bench::secondsSince(start);
  const double shownCpu = threadSeconds() - cpu;
  orb.grow(longest);
  const double busy = threadSeconds() - cpu;
  const double grown = bench::residentAnonymousMB() - before;
  if (!orb.shows(record.turns.back().response)) return {};
  const Notches notches = wheelAcross(orb.view->conversation()->scrollArea());
  return openFigures(seconds, busy, longest, grown, textMB(record), notches, shownCpu);
}

// The memory the open adds over an orb that already shows a chat of three
// such turns (its window as tall, its fonts and pictures made): the part
// that grows with the chat. Its figures: that growth and the text's size.
std::vector<double> openInShowingOrb(const Chat& chat) {
  bench::offscreenApp();
  Orb orb;
  double longest = 0;
  orb.session.open(chatRecord({chat.name, 3, chat.answer, chat.paragraph}));
  orb.grow(longest);
  const ConversationRecord record = chatRecord(chat);
  malloc_trim(0);
  const double before = bench::residentAnonymousMB();
  orb.session.open(record);
  orb.grow(longest);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  if (!orb.shows(record.turns.back().response)) return {};
  return {bench::residentAnonymousMB() - before, textMB(record)};
}

QTextBrowser* peerBrowser(QWidget* parent = nullptr) {
  auto* browser = new QTextBrowser(parent);
  browser->setFrameShape(QFrame::NoFrame);
  browser->setFont(Fonts::system(MarkdownView::kBodySize));
  Theme::setAppearance(browser, Appearance::light);
  return browser;
}

std::vector<double> openInPeer(const Chat& chat) {
  bench::offscreenApp();
  QTextBrowser* browser = peerBrowser();
  browser->resize(508, 400);
  browser->show();
  double ignored = 0;
  settle(ignored, 10);
  const ConversationRecord record = chatRecord(chat);
  const QString markdown = QString::fromStdString(chatMarkdown(record));
  malloc_trim(0);
  const double before = bench::residentAnonymousMB();
  const auto start = Clock::now();
  const double cpu = threadSeconds();
  browser->setMarkdown(markdown);
  QApplication::processEvents();
  browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->maximum());
  browser->repaint();
  const double seconds = bench::secondsSince(start);
  const double busy = threadSeconds() - cpu;
  const double grown = bench::residentAnonymousMB() - before;
  const Notches notches = wheelAcross(browser);
  return openFigures(seconds, busy, seconds, grown, textMB(record), notches, busy);
}

// --- Typing beside the chat --------------------------------------------------------------

struct Keys {
  std::vector<double> cpu, wall;
  int wrap = -1;  // the key after which the prompt had two lines
};

// One key into a widget, handled and painted.
void typeKey(QWidget* into, Keys& keys) {
  const auto start = Clock::now();
  const double cpu = threadSeconds();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(into, &press);
  QCoreApplication::sendEvent(into, &release);
  for (int i = 0; i < 8; ++i) QApplication::processEvents();
  keys.cpu.push_back(threadSeconds() - cpu);
  keys.wall.push_back(bench::secondsSince(start));
}

std::vector<double> keyFigures(const Keys& keys) {
  const auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  const std::size_t wrap = keys.wrap < 0 ? 0 : std::size_t(keys.wrap);
  return {bench::median(keys.cpu), worst(keys.cpu), keys.cpu[wrap], bench::median(keys.wall), worst(keys.wall),
          keys.wall[wrap], double(keys.wrap)};
}

std::vector<double> typeInOrb(int turns) {
  bench::offscreenApp();
  Orb orb;
  const ConversationRecord record = chatRecord({"", turns, 600});
  orb.session.open(record);
  double ignored = 0;
  orb.grow(ignored);
  if (!orb.shows(record.turns.back().response)) return {};
  PromptEdit* edit = orb.view->promptField()->edit();
  const int lines = orb.view->promptField()->height();
  Keys keys;
  for (int i = 0; i < kKeys; ++i) {
    typeKey(edit, keys);
    orb.grow(ignored);  // the card's new height, if any, is in place before the next key
    if (keys.wrap < 0 && orb.view->promptField()->height() > lines) keys.wrap = i;
  }
  if (keys.wrap < 0) return {};
  return keyFigures(keys);
}

// A window `height` high and of the orb's width: the 500-turn chat in a
// QTextBrowser at its end, and `field` under it; shown and settled.
void showUnderTheChat(QWidget& window, QWidget* field, int height) {
  auto* column = new QVBoxLayout(&window);
  QTextBrowser* browser = peerBrowser(&window);
  browser->setFixedHeight(400);
  column->addWidget(browser);
  column->addWidget(field);
  column->addStretch(1);
  window.resize(OrbView::kWidth, height);
  window.show();
  browser->setMarkdown(QString::fromStdString(chatMarkdown(chatRecord(kChats[0]))));
  double ignored = 0;
  settle(ignored, 10);
  browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->maximum());
  settle(ignored);
}

std::vector<double> typeInPeer() {
  bench::offscreenApp();
  QWidget window;
  auto* field = new QLineEdit(&window);
  showUnderTheChat(window, field, 460);
  Keys keys;
  for (int i = 0; i < kKeys; ++i) typeKey(field, keys);
  keys.wrap = 40;  // a line edit never wraps: the same place in the row of keys
  return keyFigures(keys);
}

// The least a field that grows with its text does for the key that wraps
// it: a wrapping QTextEdit of the prompt's font under the same QTextBrowser,
// one line high and grown a line (to six) as its text needs, with room left
// for it below, so nothing else in the window moves or resizes.
std::vector<double> typeInGrowingPeer() {
  bench::offscreenApp();
  QWidget window;
  auto* field = new QTextEdit(&window);
  field->setAcceptRichText(false);
  field->setFrameShape(QFrame::NoFrame);
  field->setFont(Fonts::system(PromptEdit::kFontSize));
  field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  field->document()->setDocumentMargin(0);
  const qreal line = QFontMetricsF(field->font()).lineSpacing();
  int lines = 1;
  const auto fit = [&] {
    int laidOut = 0;
    for (QTextBlock block = field->document()->begin(); block.isValid(); block = block.next())
      laidOut += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
    lines = std::clamp(laidOut, 1, PromptEdit::kMaxLines);
    field->setFixedHeight(int(std::ceil(line * lines)));
  };
  QObject::connect(field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, field,
                   fit);
  fit();
  showUnderTheChat(window, field, 400 + int(std::ceil(line * PromptEdit::kMaxLines)) + 40);
  Keys keys;
  for (int i = 0; i < kKeys; ++i) {
    typeKey(field, keys);
    if (keys.wrap < 0 && lines > 1) keys.wrap = i;
  }
  if (keys.wrap < 0) return {};
  return keyFigures(keys);
}

const bool sidesRegistered = [] {
  // A window paints on the next turn of the event loop after a change, not
  // 5 ms later: each step's paint lands in its own figure.
  qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
  std::vector<std::pair<std::string, bench::Figures>> sides;
  for (const Chat& chat : kChats) {
    sides.emplace_back(std::string("orb-") + chat.name, [chat] { return openInOrb(chat); });
    sides.emplace_back(std::string("peer-") + chat.name, [chat] { return openInPeer(chat); });
    sides.emplace_back(std::string("orb-showing-") + chat.name, [chat] { return openInShowingOrb(chat); });
  }
  sides.emplace_back("orb-keys", [] { return typeInOrb(kChats[0].turns); });
  sides.emplace_back("orb-keys-1", [] { return typeInOrb(1); });
  sides.emplace_back("peer-keys", [] { return typeInPeer(); });
  sides.emplace_back("peer-growing-keys", [] { return typeInGrowingPeer(); });
  bench::runFiguresIfAsked(sides);
  return true;
}();

int rounds(int fallback) {
  const char* asked = std::getenv("VELMO_BENCH_ROUNDS");
  return std::max(1, asked ? std::atoi(asked) : fallback);
}

// The sides in turns for a number of rounds (the order turning each round),
// each run in a fresh process; the figures of each side's rounds, and
// whether a run failed.
struct Rounds {
  std::vector<std::vector<std::vector<double>>> sides;  // by side, by round
  double loadBefore = 0, loadAfter = 0;
  bool failed = false;
};

Rounds alternate(int count, const std::vector<std::string>& names, const std::vector<std::size_t>& figures) {
  Rounds out;
  out.sides.resize(names.size());
  out.loadBefore = bench::loadAverage();
  for (int round = 0; round < count; ++round) {
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::size_t side = (std::size_t(round) + k) % names.size();
      std::vector<double> got = bench::figuresInFreshProcess(names[side]);
      if (got.size() != figures[side]) {
        out.failed = true;
        got.assign(figures[side], 0);
      }
      out.sides[side].push_back(std::move(got));
    }
  }
  out.loadAfter = bench::loadAverage();
  return out;
}

// The median over a side's rounds of figure `i`, the most in any round, and
// the median over the rounds of the ratio of one side's figure to another's.
double medianOf(const Rounds& r, std::size_t side, std::size_t i) {
  std::vector<double> values;
  for (const auto& figures : r.sides[side]) values.push_back(figures[i]);
  return bench::median(values);
}
double mostOf(const Rounds& r, std::size_t side, std::size_t i) {
  double most = 0;
  for (const auto& figures : r.sides[side]) most = std::max(most, figures[i]);
  return most;
}
double medianRatio(const Rounds& r, std::size_t side, std::size_t i, std::size_t over, std::size_t j) {
  std::vector<double> ratios;
  for (std::size_t k = 0; k < r.sides[side].size(); ++k)
    if (r.sides[over][k][j] > 0) ratios.push_back(r.sides[side][k][i] / r.sides[over][k][j]);
  return bench::median(ratios);
}

void OpenLongChat(benchmark::State& state, const Chat& chat) {
  const int count = rounds(chat.turns * chat.answer > 5'000'000 ? 3 : 5);
  Rounds r;
  const std::string name = chat.name;
  for (auto _ : state) r = alternate(count, {"orb-" + name, "peer-" + name, "orb-showing-" + name}, {13, 13, 2});
  if (r.failed) state.SkipWithError("a side failed or did not show the chat's last answer");
  enum { orb, peer, showing };
  enum { seconds, cpu, longest, grown, text, worst, p99, median, notches, covered, top, jump, shownCpu };
  const auto ms = [&](std::size_t side, std::size_t i) { return medianOf(r, side, i) * 1e3; };
  state.counters["rounds"] = count;
  state.counters["text_mb"] = medianOf(r, orb, text);
  state.counters["orb_ms"] = ms(orb, seconds);
  state.counters["peer_ms"] = ms(peer, seconds);
  state.counters["ratio"] = medianRatio(r, orb, seconds, peer, seconds);
  state.counters["orb_cpu_ms"] = ms(orb, cpu);
  state.counters["peer_cpu_ms"] = ms(peer, cpu);
  state.counters["cpu_ratio"] = medianRatio(r, orb, cpu, peer, cpu);
  state.counters["orb_shown_cpu_ms"] = ms(orb, shownCpu);
  state.counters["shown_cpu_ratio"] = medianRatio(r, orb, shownCpu, peer, shownCpu);
  state.counters["orb_longest_turn_ms"] = ms(orb, longest);
  state.counters["orb_grown_mb"] = medianOf(r, orb, grown);
  state.counters["peer_grown_mb"] = medianOf(r, peer, grown);
  state.counters["orb_grown_per_text"] = medianRatio(r, orb, grown, orb, text);
  state.counters["showing_orb_grown_mb"] = medianOf(r, showing, 0);
  state.counters["showing_orb_grown_per_text"] = medianRatio(r, showing, 0, showing, 1);
  state.counters["orb_notch_worst_ms"] = ms(orb, worst);
  state.counters["orb_notch_p99_ms"] = ms(orb, p99);
  state.counters["orb_notch_median_ms"] = ms(orb, median);
  // The worst notch of any round: what a user may feel once.
  state.counters["orb_notch_worst_of_rounds_ms"] = mostOf(r, orb, worst) * 1e3;
  state.counters["peer_notch_worst_ms"] = ms(peer, worst);
  state.counters["peer_notch_worst_of_rounds_ms"] = mostOf(r, peer, worst) * 1e3;
  state.counters["peer_notch_p99_ms"] = ms(peer, p99);
  state.counters["peer_notch_median_ms"] = ms(peer, median);
  state.counters["orb_notches"] = medianOf(r, orb, notches);
  state.counters["peer_notches"] = medianOf(r, peer, notches);
  state.counters["orb_notched_of_range"] = medianOf(r, orb, covered);
  state.counters["peer_notched_of_range"] = medianOf(r, peer, covered);
  state.counters["orb_reached_top"] = medianOf(r, orb, top);
  state.counters["peer_reached_top"] = medianOf(r, peer, top);
  state.counters["orb_drag_to_top_ms"] = ms(orb, jump);
  state.counters["peer_drag_to_top_ms"] = ms(peer, jump);
  state.counters["load1"] = std::max(r.loadBefore, r.loadAfter);
}

void WrapKey(benchmark::State& state) {
  const int count = rounds(5);
  Rounds r;
  for (auto _ : state)
    r = alternate(count, {"orb-keys", "peer-keys", "orb-keys-1", "peer-growing-keys"}, {7, 7, 7, 7});
  if (r.failed) state.SkipWithError("a side failed, or the prompt never wrapped");
  enum { orb, peer, orbOneTurn, growing };
  enum { cpu, worstCpu, wrapCpu, wall, worstWall, wrapWall, wrapAt };
  const auto ms = [&](std::size_t side, std::size_t i) { return medianOf(r, side, i) * 1e3; };
  state.counters["rounds"] = count;
  state.counters["orb_key_cpu_ms"] = ms(orb, cpu);
  state.counters["orb_wrap_key_cpu_ms"] = ms(orb, wrapCpu);
  state.counters["orb_worst_key_cpu_ms"] = ms(orb, worstCpu);
  state.counters["peer_key_cpu_ms"] = ms(peer, cpu);
  state.counters["peer_worst_key_cpu_ms"] = ms(peer, worstCpu);
  state.counters["key_cpu_ratio"] = medianRatio(r, orb, cpu, peer, cpu);
  state.counters["wrap_key_cpu_ratio"] = medianRatio(r, orb, wrapCpu, peer, cpu);
  state.counters["worst_key_cpu_ratio"] = medianRatio(r, orb, worstCpu, peer, worstCpu);
  state.counters["orb_wrap_key_ms"] = ms(orb, wrapWall);
  state.counters["peer_key_ms"] = ms(peer, wall);
  state.counters["wrap_key_ratio"] = medianRatio(r, orb, wrapWall, peer, wall);
  state.counters["wrap_at_key"] = medianOf(r, orb, wrapAt);
  // The same keys beside a chat of one turn: what the wrap costs whatever
  // the chat's length.
  state.counters["one_turn_wrap_key_cpu_ms"] = ms(orbOneTurn, wrapCpu);
  state.counters["wrap_key_over_one_turn"] = medianRatio(r, orb, wrapCpu, orbOneTurn, wrapCpu);
  // A bare field that grows with its text, under the same chat: what its
  // key that wraps costs beside the line edit's key, and the orb's beside it.
  state.counters["growing_key_cpu_ms"] = ms(growing, cpu);
  state.counters["growing_wrap_key_cpu_ms"] = ms(growing, wrapCpu);
  state.counters["growing_wrap_key_cpu_ratio"] = medianRatio(r, growing, wrapCpu, peer, cpu);
  state.counters["orb_wrap_over_growing_wrap"] = medianRatio(r, orb, wrapCpu, growing, wrapCpu);
  state.counters["growing_wrap_at_key"] = medianOf(r, growing, wrapAt);
  state.counters["load1"] = std::max(r.loadBefore, r.loadAfter);
}

const bool registered = [] {
  for (const Chat& chat : kChats)
    benchmark::RegisterBenchmark((std::string("OpenLongChat/") + chat.name).c_str(), OpenLongChat, chat)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("WrapKey", WrapKey)->Iterations(1)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
