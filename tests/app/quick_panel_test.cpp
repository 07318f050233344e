// The quick panels drawn as the user sees them, light and dark, empty and
// full. The pictures go to look/ next to the test for a person to compare;
// the test checks the card's own pixels: paper inside, the edge on the
// border, the hard drop shadow in the right margin and nothing outside it.
#include "app/quick/quick_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QFontMetricsF>
#include <QLineEdit>
#include <cmath>
#include <filesystem>

#include "app/foundation/app_settings.h"
#include "app/foundation/assistant_status.h"
#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/small_views.h"
#include "app/look/text_lines.h"
#include "app/look/theme.h"
#include "app/quick/clipboard_panel.h"
#include "app/quick/clipboard_view.h"
#include "app/quick/command_palette.h"
#include "app/quick/sticky_note_store.h"
#include "app/quick/timer_center.h"
#include "app/search/search_panel.h"
#include "core/uuid.h"
#include "platform/pasteboard.h"
#include "platform/user_defaults.h"
#include "qt/settings_kit.h"
#include "qt/test_home.h"
#include "qt/wait_until.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using testing::waitUntil;

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

class QuickPanelLook : public ::testing::TestWithParam<Appearance> {
 protected:
  QuickPanelLook()
      : root_(prepared()),
        settings_(UserDefaults(root_ + "/defaults.json"), root_),
        store_(root_ + "/Clipboard.json", board_),
        notes_(root_ + "/StickyNotes.json"),
        timers_(timerServices()) {
    settings_.setClipboardHistory(true);
  }

  static std::string prepared() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '-';
    const std::string root = testing::testHome() + "/quick-look-" + name;
    fs::remove_all(root);
    fs::create_directories(root);
    return root;
  }

  TimerCenter::Services timerServices() {
    TimerCenter::Services s;
    s.clock = &clock_;
    s.status = &status_;
    s.playCue = [](SoundDesign::Sound) {};
    s.showToast = [](const QString&, const QString&, double) {};
    s.now = [] { return dates::now(); };
    s.locale = "en_US";
    return s;
  }

  const char* appearanceName() const { return GetParam() == Appearance::dark ? "dark" : "light"; }

  // The label shows all of `text`, no "…", in lines that fit its height.
  static void expectWhole(CaptionLabel* label, const std::string& text) {
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), text);
    const QStringList lines = label->shownLines(label->width());
    EXPECT_EQ(lines.join(QLatin1Char(' ')).toStdString(), text) << "cut to: " << lines.join('|').toStdString();
    EXPECT_LE(lines.size() * QFontMetricsF(label->font()).lineSpacing(), label->height() + 0.5);
    EXPECT_GE(label->width(), 60);
  }

  // Draws the panel in the test's appearance, saves it and checks the card.
  void check(QuickPanel& panel, const QString& name) {
    Theme::setAppearance(&panel, GetParam());
    panel.show();
    QCoreApplication::processEvents();
    const QImage image = panel.grab().toImage();
    ASSERT_TRUE(image.save(outputPath(name + "-" + appearanceName() + ".png")));
    const int w = image.width(), h = image.height();
    EXPECT_EQ(w, panel.width());
    EXPECT_EQ(image.pixelColor(w / 2, 3).rgb(), Theme::paper.resolved(GetParam()).rgb()) << "paper";
    EXPECT_EQ(image.pixelColor(0, h / 2).rgb(), Theme::edge.resolved(GetParam()).rgb()) << "edge";
    EXPECT_EQ(image.pixelColor(w - 2, h / 2).rgb(), Theme::drop.resolved(GetParam()).rgb()) << "shadow";
    EXPECT_EQ(image.pixelColor(w - 2, 2).alpha(), 0) << "clear above the shadow";
    EXPECT_EQ(image.pixelColor(2, h - 2).alpha(), 0) << "clear left of the shadow";
    panel.hide();
  }

  std::string root_;
  Pasteboard board_;
  ManualBootClock clock_;
  AssistantStatus status_;
  AppSettings settings_;
  ClipboardStore store_;
  StickyNoteStore notes_;
  TimerCenter timers_;
};

TEST_P(QuickPanelLook, Search) {
  std::function<void(SearchView::Results)> answer;
  SearchView::Services s;
  s.search = [&](const std::string&, std::function<void(SearchView::Results)> done) { answer = std::move(done); };
  auto* view = new SearchView(s);
  QuickPanel panel(view, QSize(660, 460), QStringLiteral("search"), settings_);
  ASSERT_TRUE(waitUntil([&] { return bool(answer); }));
  answer({});
  check(panel, "search-empty");

  SearchView::Results results;
  const SearchKind kinds[] = {SearchKind::file, SearchKind::chat, SearchKind::meeting, SearchKind::memory};
  for (int i = 0; i < 24; ++i) {
    SearchResult r;
    r.kind = kinds[i % 4];
    r.title = "Budget review " + std::to_string(i);
    r.detail = r.kind == SearchKind::file ? "~/Documents/budget.pdf" : "12 May";
    r.snippet = i % 3 ? "The budget moves to June, and the team agreed to cut travel by a third so the launch can "
                        "keep its date; Sam will send the new numbers."
                      : "";
    results.push_back(r);
  }
  answer = nullptr;
  view->setQuery("budget");
  ASSERT_TRUE(waitUntil([&] { return bool(answer); }));
  answer(results);
  EXPECT_EQ(view->results().front().kind, SearchKind::meeting);
  check(panel, "search-full");

  // The last row selected: the list scrolled to its end.
  for (int i = 0; i < 23; ++i) view->moveSelection(1);
  check(panel, "search-last");
}

TEST_P(QuickPanelLook, Clipboard) {
  ClipboardPanelModel model(ClipboardPanelModel::Services{});
  auto* view = new ClipboardView(model, store_);
  QuickPanel panel(view, QSize(620, 440), QStringLiteral("clipboard"), settings_);
  check(panel, "clipboard-empty");
  EXPECT_EQ(view->emptyText().toStdString(), "Nothing copied yet.");
  // The footer's hint reads whole beside the four keys, within the footer.
  expectWhole(view->statusLabel(), "Return paste · Ctrl+1–4 paste changed");

  std::vector<ClipboardStore::Item> items;
  const auto now = dates::now();
  for (int i = 0; i < 150; ++i)
    items.push_back({uuid::make(),
                     i % 4 ? "Copied text number " + std::to_string(i) +
                                 " that runs long enough to wrap onto a second line in the panel, and then some more"
                           : "\n\nshort " + std::to_string(i),
                     now - std::chrono::minutes(7 * i), i % 2 ? std::optional<std::string>("Text Editor") : std::nullopt});
  store_.setItems(items);
  ClipboardPanelModel::Services failing;
  failing.notReady = [] { return std::optional<std::string>("Add your OpenAI API key in Settings → General."); };
  ClipboardPanelModel erring(failing);
  // The same view on a model whose last change failed.
  auto* errorView = new ClipboardView(erring, store_);
  QuickPanel errorPanel(errorView, QSize(620, 440), QStringLiteral("clipboard"), settings_);
  erring.paste(items[0], ClipboardPanelModel::Change::fix);
  check(errorPanel, "clipboard-full");
  EXPECT_EQ(errorView->drawnRows(), 100);
  // The error reads whole too, in the signal colour.
  CaptionLabel* status = errorView->statusLabel();
  expectWhole(status, "Add your OpenAI API key in Settings → General.");
  Theme::setAppearance(&errorPanel, GetParam());
  errorPanel.show();
  QCoreApplication::processEvents();
  const QImage image = errorPanel.grab().toImage();
  const QRect statusArea(status->mapTo(&errorPanel, QPoint(0, 0)), status->size());
  EXPECT_TRUE(testing::holdsColour(image, statusArea, Theme::signal.resolved(GetParam()), 24))
      << "the error is not drawn in the signal colour";
  errorPanel.hide();
}

TEST_P(QuickPanelLook, Palette) {
  PaletteModel::Services s;
  s.settings = &settings_;
  s.clipboard = &store_;
  s.stickyNotes = &notes_;
  s.timers = &timers_;
  s.pasteboard = &board_;
  s.listApps = [] { return std::vector<desktop_entries::Application>{}; };
  s.locale = "en_US";
  PaletteModel model(s);
  auto* view = new PaletteView(model, timers_);
  QuickPanel panel(view, QSize(620, 420), QStringLiteral("palette"), settings_);
  check(panel, "palette-empty");
  timers_.start(300, "Tea");
  timers_.start(5400, "");
  EXPECT_EQ(view->shownTimers(), 2);
  check(panel, "palette-timers");
  // The time left is in the system font with digits of one width.
  for (int i = 0; i < 2; ++i) {
    auto* left = view->timerRow(i)->findChild<QWidget*>(QStringLiteral("timerLeft"));
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->font().family(), Fonts::systemFamily());
    auto* tabular = qobject_cast<TabularLabel*>(left);
    ASSERT_NE(tabular, nullptr);
    EXPECT_FALSE(tabular->text().isEmpty());
    EXPECT_EQ(tabular->sizeHint().width(), int(std::ceil(TextLines::tabularWidth(left->font(), tabular->text()))));
  }
  model.setQuery("note pink buy milk");
  ASSERT_FALSE(view->items().empty());
  EXPECT_EQ(view->items().front().title, "Stick a note: buy milk");
  check(panel, "palette-note");
}

INSTANTIATE_TEST_SUITE_P(Appearances, QuickPanelLook, ::testing::Values(Appearance::light, Appearance::dark),
                         [](const auto& info) { return info.param == Appearance::dark ? "Dark" : "Light"; });

}  // namespace
}  // namespace velmo
