// The orb window in a headless X session of its own (Xvfb 1280x800, openbox,
// the AT-SPI bus), over the Qt fixture app, as the desktop tests run:
//   - ShowToFirstPaint: from OrbController::show to the first painted frame
//     of the orb's content (a hotkey's way to a visible orb once the context
//     is captured); median of 20, the first one making the panel.
//   - TypeInLongDraftAgainstBareField: one key typed into the prompt holding a
//     2,000-character draft, handled and the field repainted, beside the
//     same key and repaint in the prompt's text field alone; the two in
//     turns, medians of 7 rounds of 200 keys.
//   - RestAgainstCaretWindow/<phase>: an orb holding an answer, settled,
//     with the keyboard, left alone for 2.5 s: the GUI thread's CPU time,
//     and the paints of its widgets (rectangles and pixels a second),
//     beside a plain window of the orb's size with a text field whose caret
//     blinks; the two in turns (each hidden while the other is measured),
//     medians of 5 rounds. The character mirrors the assistant's phase:
//     0 listening (a saved chat opened), 1 ready (an answer just in).
//   - FirstAnswerLineAgainstStreamingBrowser: a question sent in the shown
//     orb and its answer streamed by a local model server (60 deltas, 30 ms
//     apart): from the first delta taken in to the first painted frame that
//     shows the answer's first line inside the card (animations on), beside
//     a window of the orb's size whose QTextBrowser appends the same deltas
//     at the same pace (to its first paint after the first delta); the two
//     in turns, medians of 10 rounds.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPaintEvent>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/look/fonts.h"
#include "app/orb/context_capture.h"
#include "app/orb/orb_controller.h"
#include "app/orb/orb_panel.h"
#include "app/orb/orb_session.h"
#include "app/orb/views/conversation_list.h"
#include "app/orb/views/orb_view.h"
#include "app/orb/views/markdown_view.h"
#include "app/orb/views/prompt_field.h"
#include "app/orb/views/turn_view.h"
#include "app/orb/views/actions_row.h"
#include "alternate.h"
#include "replay_server.h"
#include "x11/x11_session.h"
#include "run.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace velmo;

std::unique_ptr<test::x11::QtFixture> fixture;
std::unique_ptr<OrbController> controller;
CapturedContext context;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

OrbView* shownView() {
  auto* panel = dynamic_cast<OrbPanel*>(controller->panel());
  return panel ? qobject_cast<OrbView*>(panel->contentView()) : nullptr;
}

void ShowToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    controller->close();
    test::x11::waitUntil([] { return !controller->isVisible(); });
    // A summons comes some time after the last close: let the window
    // manager take the hidden panel away first, as it has by then.
    test::x11::waitUntil([] { return false; }, std::chrono::milliseconds(150));
    QEventLoop loop;
    bool painted = false;
    QMetaObject::Connection watch;
    // The view is made inside show(): watch for it as soon as it exists.
    auto hook = QObject::connect(controller.get(), &OrbController::sessionChanged, [&] {
      if (OrbView* view = shownView()) {
        watch = QObject::connect(view, &OrbView::painted, [&] {
          painted = true;
          loop.quit();
        });
      }
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    const auto start = Clock::now();
    controller->show(context);
    if (!painted) loop.exec();
    const auto took = Clock::now() - start;
    QObject::disconnect(hook);
    QObject::disconnect(watch);
    if (!painted) state.SkipWithError("the orb never painted");
    state.SetIterationTime(seconds(took));
  }
}
BENCHMARK(ShowToFirstPaint)->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(
    benchmark::kMillisecond);

std::string longDraft() {
  std::string draft;
  while (draft.size() < 2000) draft += "A long draft with many words in it, typed over several lines. ";
  draft.resize(2000);
  return draft;
}

// One key typed into a field: press and release handled, then the field
// repainted; the two halves added to `key` and `paint`.
void typeKey(PromptEdit* edit, double& key, double& paint) {
  const auto start = Clock::now();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QCoreApplication::sendEvent(edit, &press);
  QCoreApplication::sendEvent(edit, &release);
  const auto mid = Clock::now();
  edit->viewport()->repaint();
  key += seconds(mid - start);
  paint += seconds(Clock::now() - mid);
}

// The same keys into the orb's prompt and into the prompt's text field alone
// as a window of its own (what the toolkit itself costs), each holding the
// same 2,000-character draft at the start of a round: 200 keys per side per
// round, the sides in turns, medians of 7 rounds of the time per key.
void TypeInLongDraftAgainstBareField(benchmark::State& state) {
  if (!controller->isVisible()) controller->show(context);
  test::x11::waitUntil([] { return shownView() != nullptr; });
  PromptEdit* orbEdit = shownView()->promptField()->edit();
  PromptEdit bare;
  bare.resize(orbEdit->size());
  bare.show();
  const std::string draft = longDraft();
  constexpr int keys = 200;
  double orbKey = 0, orbPaint = 0;
  auto ours = [&] {
    controller->session()->setDraft(draft);
    orbEdit->moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    double key = 0, paint = 0;
    for (int i = 0; i < keys; ++i) typeKey(orbEdit, key, paint);
    orbKey += key;
    orbPaint += paint;
    return (key + paint) / keys;
  };
  auto field = [&] {
    bare.setPlainText(QString::fromStdString(draft));
    bare.moveCursor(QTextCursor::End);
    QCoreApplication::processEvents();
    double key = 0, paint = 0;
    for (int i = 0; i < keys; ++i) typeKey(&bare, key, paint);
    return (key + paint) / keys;
  };
  constexpr int rounds = 7;
  for (auto _ : state) velmo::bench::report(state, velmo::bench::alternate(rounds, ours, field), "bare_field");
  // The two halves of a key in the orb: handling it, and repainting the field.
  state.counters["orb_key_ms"] = orbKey / (keys * rounds) * 1000;
  state.counters["orb_paint_ms"] = orbPaint / (keys * rounds) * 1000;
}
BENCHMARK(TypeInLongDraftAgainstBareField)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The paints of a window's widgets: how many rectangles, and how many pixels.
class PaintCount : public QObject {
 public:
  explicit PaintCount(QWidget* window) {
    window->installEventFilter(this);
    for (QWidget* w : window->findChildren<QWidget*>()) w->installEventFilter(this);
  }
  double rects = 0, pixels = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      for (const QRect& r : static_cast<QPaintEvent*>(event)->region()) {
        ++rects;
        pixels += double(r.width()) * r.height();
      }
    }
    return false;
  }
};

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Another window of the app takes the keyboard and goes, as the user's own
// app has it between two showings: a window shown again straight after
// itself (the sides' turns meet at the rounds' ends) is made active by the
// window manager, yet Qt, which still counts the hidden window as its
// focus window, never makes it active again, and its caret would not blink.
void keyboardElsewhere() {
  static QWidget* elsewhere = [] {
    auto* w = new QWidget;
    w->setWindowTitle(QStringLiteral("Elsewhere"));
    w->resize(200, 100);
    return w;
  }();
  elsewhere->show();
  elsewhere->raise();
  elsewhere->activateWindow();
  test::x11::waitUntil([] { return elsewhere->isActiveWindow(); }, std::chrono::seconds(5));
  elsewhere->hide();
}

// The window shown with the keyboard in `field`, settled, then 2.5 s of the
// event loop: the GUI thread's CPU seconds, its paints added to `paints`; a
// negative number when the field never got the keyboard (no caret blinks
// then: not the rest this measures).
double restingCPU(QWidget* window, QWidget* field, const std::function<void()>& bringForward, PaintCount*& paints,
                  std::unique_ptr<PaintCount>& owner) {
  keyboardElsewhere();
  bringForward();
  if (!test::x11::waitUntil([&] { return window->isActiveWindow() && field->hasFocus(); }, std::chrono::seconds(5)))
    return -1;
  // What showing and activating it set going comes to rest first.
  test::x11::waitUntil([] { return false; }, std::chrono::milliseconds(800));
  owner = std::make_unique<PaintCount>(window);
  paints = owner.get();
  const double start = threadSeconds();
  QEventLoop loop;
  QTimer::singleShot(2500, &loop, &QEventLoop::quit);
  loop.exec();
  return threadSeconds() - start;
}

void RestAgainstCaretWindow(benchmark::State& state) {
  if (!controller->isVisible()) controller->show(context);
  test::x11::waitUntil([] { return shownView() != nullptr && controller->isVisible(); });
  auto* panel = dynamic_cast<OrbPanel*>(controller->panel());
  controller->session()->present("What does this function do?",
                                 "It reads the settings file, fills in the **defaults** for missing keys and returns "
                                 "the result.\n\n- nothing is written back\n- unknown keys are kept");
  test::x11::waitUntil([] { return !shownView()->isAnimating(); });
  AssistantStatus::shared().setPhase(state.range(0) == 0 ? AssistantStatus::Phase::listening
                                                         : AssistantStatus::Phase::ready);
  test::x11::waitUntil([] { return false; }, std::chrono::milliseconds(500));

  QWidget caretWindow;
  caretWindow.setWindowTitle(QStringLiteral("Caret"));
  caretWindow.resize(panel->size());
  auto* column = new QVBoxLayout(&caretWindow);
  auto* field = new QLineEdit(QStringLiteral("A line of text"));
  column->addWidget(field);
  column->addStretch(1);

  double oursRects = 0, oursPixels = 0, peerRects = 0, peerPixels = 0;
  PaintCount* paints = nullptr;
  std::unique_ptr<PaintCount> owner;
  auto ours = [&] {
    caretWindow.hide();
    // The prompt takes the keyboard as when the orb is summoned, so its caret
    // blinks as the peer's does.
    PromptEdit* prompt = shownView()->promptField()->edit();
    const double cpu = restingCPU(panel, prompt, [&] {
      panel->makeKeyAndOrderFront();
      prompt->setFocus();
    }, paints, owner);
    if (cpu < 0) {
      panel->orderOut();
      return cpu;
    }
    oursRects += paints->rects;
    oursPixels += paints->pixels;
    panel->orderOut();
    return cpu;
  };
  auto peer = [&] {
    panel->orderOut();
    const double cpu = restingCPU(&caretWindow, field, [&] {
      caretWindow.show();
      caretWindow.raise();
      caretWindow.activateWindow();
      field->setFocus();
    }, paints, owner);
    if (cpu < 0) {
      caretWindow.hide();
      return cpu;
    }
    peerRects += paints->rects;
    peerPixels += paints->pixels;
    caretWindow.hide();
    return cpu;
  };
  constexpr int rounds = 5;
  for (auto _ : state) velmo::bench::report(state, velmo::bench::alternate(rounds, ours, peer), "caret_window");
  const double seconds = rounds * 2.5;
  state.counters["ours_rects_per_s"] = oursRects / seconds;
  state.counters["caret_window_rects_per_s"] = peerRects / seconds;
  state.counters["ours_kpixels_per_s"] = oursPixels / seconds / 1e3;
  state.counters["caret_window_kpixels_per_s"] = peerPixels / seconds / 1e3;
  panel->makeKeyAndOrderFront();
}
BENCHMARK(RestAgainstCaretWindow)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// --- The first line of an answer -----------------------------------------------

// A chat/completions stream of `count` words.
std::string wordStream(int count) {
  std::string s;
  for (int i = 0; i < count; ++i)
    s += "data: {\"id\":\"w\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{"
         "\"content\":\"" + std::string(i == 0 ? "Sure" : " word") + "\"},\"finish_reason\":null}]}\n\n";
  s += "data: {\"id\":\"w\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,\"delta\":{},"
       "\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
  return s;
}

constexpr int kStreamDeltas = 60;
constexpr int kStreamGapMs = 30;

// The answer's first line lies inside the card as painted.
bool firstLineShows(OrbView* view) {
  // A new chat: its one turn.
  TurnView* turn = view->conversation()->turnView(0);
  if (!turn) return false;
  MarkdownView* answer = turn->markdown();
  if (!answer->isVisible() || answer->text().empty()) return false;
  const int shown = view->sizeHint().height() - 2 * OrbView::kPadding - OrbView::kShadow;
  const int clipBottom = OrbView::kPadding + shown - int(OrbView::kBorder);
  const int lineBottom = answer->mapTo(view, QPoint(0, 0)).y() + QFontMetrics(answer->font()).height();
  return lineBottom <= clipBottom;
}

// A question sent in the shown orb, its answer streamed by the local model
// server: seconds from the first delta taken in to the first painted frame
// showing the answer's first line.
double firstLineInOrb() {
  OrbSession* session = controller->session();
  session->startNewChat();
  test::x11::waitUntil([&] { return !shownView()->isAnimating() && !session->isRunning(); });
  test::x11::waitUntil([] { return false; }, std::chrono::milliseconds(300));
  OrbView* view = shownView();
  std::optional<Clock::time_point> first, shown;
  auto tell = QObject::connect(session, &OrbSession::turnChanged, [&] {
    if (!first && !session->turns().empty() && !session->turns().back().response.empty()) first = Clock::now();
  });
  auto watch = QObject::connect(view, &OrbView::painted, [&] {
    if (first && !shown && firstLineShows(view)) shown = Clock::now();
  });
  session->send("Say something", "Say something");
  test::x11::waitUntil([&] { return shown.has_value(); }, std::chrono::seconds(20));
  test::x11::waitUntil([&] { return !session->isRunning() && !view->isAnimating(); }, std::chrono::seconds(20));
  QObject::disconnect(tell);
  QObject::disconnect(watch);
  return first && shown ? seconds(*shown - *first) : -1;
}

// The peer: a window of the orb's size with a QTextBrowser in the answer's
// font that appends the same deltas at the same pace: seconds from the first
// delta to the browser's first paint after it.
double firstLineInBrowser(QSize size) {
  QTextBrowser browser;
  browser.setWindowTitle(QStringLiteral("Streaming"));
  browser.setFont(Fonts::system(MarkdownView::kBodySize));
  browser.resize(size);
  browser.show();
  browser.activateWindow();
  test::x11::waitUntil([&] { return browser.isActiveWindow(); }, std::chrono::seconds(5));
  test::x11::waitUntil([] { return false; }, std::chrono::milliseconds(300));
  std::optional<Clock::time_point> first, shown;
  struct Paints : QObject {
    std::function<void()> painted;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted();
      return false;
    }
  } paints;
  paints.painted = [&] {
    if (first && !shown) shown = Clock::now();
  };
  browser.viewport()->installEventFilter(&paints);
  int sent = 0;
  QTimer pace;
  pace.setTimerType(Qt::PreciseTimer);
  QObject::connect(&pace, &QTimer::timeout, [&] {
    if (!first) first = Clock::now();
    browser.moveCursor(QTextCursor::End);
    browser.insertPlainText(sent == 0 ? QStringLiteral("Sure") : QStringLiteral(" word"));
    if (++sent == kStreamDeltas) pace.stop();
  });
  pace.start(kStreamGapMs);
  test::x11::waitUntil([&] { return sent == kStreamDeltas && shown.has_value(); }, std::chrono::seconds(20));
  return first && shown ? seconds(*shown - *first) : -1;
}

void FirstAnswerLineAgainstStreamingBrowser(benchmark::State& state) {
  velmo::test::ReplayServer server;
  velmo::test::Reply reply = velmo::test::Reply::eventStream(wordStream(kStreamDeltas));
  reply.pieceDelay = std::chrono::milliseconds(kStreamGapMs);
  server.route("POST", "/v1/chat/completions", reply);
  AppSettings& settings = AppSettings::shared();
  settings.setSaveHistory(false);
  settings.setProvider(Provider::local);
  settings.setLocalServerURL(server.baseURL() + "/v1");
  settings.setLocalModel("local-model");
  if (!controller->isVisible()) controller->show(context);
  test::x11::waitUntil([] { return shownView() != nullptr && controller->isVisible(); });
  auto* panel = dynamic_cast<OrbPanel*>(controller->panel());
  const QSize size = panel->size();
  auto ours = [&] {
    panel->makeKeyAndOrderFront();
    const double s = firstLineInOrb();
    panel->orderOut();
    return s;
  };
  auto peer = [&] { return firstLineInBrowser(size); };
  constexpr int rounds = 10;
  for (auto _ : state) velmo::bench::report(state, velmo::bench::alternate(rounds, ours, peer), "streaming_browser");
  panel->makeKeyAndOrderFront();
}
BENCHMARK(FirstAnswerLineAgainstStreamingBrowser)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Runs again inside a headless X session of its own.
  test::x11::runInOwnSession(argc, argv);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);

  test::x11::QtFixture::Options text;
  text.title = "Bench Orb";
  text.text = "The quick brown fox";
  text.selectStart = 4;
  text.selectLength = 11;
  fixture = std::make_unique<test::x11::QtFixture>(text);
  test::x11::waitUntil([] {
    std::optional<CapturedContext> result;
    ContextCapture::capture(false, [&](CapturedContext c) { result = std::move(c); });
    test::x11::waitUntil([&] { return result.has_value(); });
    if (result && result->focusedElement) context = *result;
    return context.focusedElement != nullptr;
  }, std::chrono::seconds(30));
  controller = std::make_unique<OrbController>(OrbControllerServices::standard());

  const int status = velmo::bench::runSpecified();
  controller.reset();
  fixture.reset();
  return status;
}
