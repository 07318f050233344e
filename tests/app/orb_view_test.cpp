// The orb's content: which blocks show when, the title bar, the prompt field
// with its suggestions and keys, and pictures of the whole orb in both
// appearances.
#include "app/orb/views/orb_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <memory>
#include <string>

#include "app/look/motion.h"
#include "app/look/theme.h"
#include "app/orb/views/actions_row.h"
#include "app/orb/views/approval_card.h"
#include "app/orb/views/context_row.h"
#include "app/orb/views/prompt_field.h"
#include "app/orb/views/shared_views.h"
#include "app/orb/views/turn_view.h"
#include "orb_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace {

using test::OrbKit;
using test::ScriptedBackend;
using test::waitUntil;

std::string uniqueRoot() {
  static int counter = 0;
  return testing::testHome() + "/orb-view-" + std::to_string(++counter);
}

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

CapturedContext editorContext(std::optional<std::string> selection = std::nullopt) {
  CapturedContext context;
  RunningApplication app;
  app.processIdentifier = 777;
  app.localizedName = "Text Editor";
  context.app = app;
  context.appName = "Text Editor";
  context.windowTitle = "notes.txt";
  context.selectedText = std::move(selection);
  context.isEditable = true;
  return context;
}

class OrbViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Motion::setReduced(true);
    kit_ = std::make_unique<OrbKit>(uniqueRoot());
  }
  void TearDown() override {
    view_.reset();
    session_.reset();
    Motion::setReduced(false);
  }

  OrbView& open(CapturedContext context = editorContext(), bool snapshot = false) {
    view_.reset();
    session_ = std::make_unique<OrbSession>(std::move(context), kit_->services());
    view_ = std::make_unique<OrbView>(*session_, kit_->settings, [this] { ++closes_; }, [this] { ++moves_; },
                                      snapshot);
    view_->show();
    settle();
    return *view_;
  }
  // Lets queued layout work run and the view take its new height.
  void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    if (view_) view_->resize(view_->sizeHint());
  }

  std::unique_ptr<OrbKit> kit_;
  std::unique_ptr<OrbSession> session_;
  std::unique_ptr<OrbView> view_;
  int closes_ = 0;
  int moves_ = 0;
};

TEST_F(OrbViewTest, RendersEmptyAndWithAnAnswerLightAndDark) {
  for (const bool dark : {false, true}) {
    for (const bool full : {false, true}) {
      OrbView& view = open(editorContext(full ? std::nullopt : std::optional<std::string>("the quick brown fox")));
      Theme::setAppearance(&view, dark ? Appearance::dark : Appearance::light);
      if (full) {
        session_->present("What does this function do?",
                          "It reads the settings file, fills in the defaults for missing keys and returns the "
                          "result. Nothing is written back.");
      }
      settle();
      if (full) {
        auto* list = view.conversation();
        fprintf(stderr, "list shows=%d geo=%d,%d %dx%d hfw=%d views=%zu content=%d\n", OrbView::shows(list), list->x(), list->y(), list->width(), list->height(), list->heightForWidth(508), list->turnViews().size(), list->contentHeight());
        auto* w = list->parentWidget();
        fprintf(stderr, "wrapper geo %d,%d %dx%d hidden=%d hfw=%d; card %dx%d; view %dx%d target=%d\n", w->x(), w->y(), w->width(), w->height(), w->isHidden(), w->heightForWidth(540), w->parentWidget()->width(), w->parentWidget()->height(), view.width(), view.height(), view.targetHeight());
        auto* tv = list->turnViews()[0];
        fprintf(stderr, "turn visible=%d geo %d,%d %dx%d resp=%s\n", tv->isVisible(), tv->x(), tv->y(), tv->width(), tv->height(), qPrintable(tv->responseText()));
      }
      const QImage image = view.grab().toImage();
      const QString name = QStringLiteral("orb-%1-%2.png").arg(full ? "answer" : "empty", dark ? "dark" : "light");
      ASSERT_TRUE(image.save(outputPath(name)));
      EXPECT_EQ(image.width(), OrbView::kWidth);
      // The card's paper inside the border, and the hard shadow below it.
      const Appearance a = dark ? Appearance::dark : Appearance::light;
      EXPECT_EQ(image.pixelColor(60, 10).rgb(), Theme::paper.resolved(a).rgb());
      EXPECT_EQ(image.pixelColor(image.width() - 3, image.height() - 20).rgb(), Theme::drop.resolved(a).rgb());
    }
  }
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace {
TEST_F(OrbViewTest, DebugGrowth) {
  for (int round = 0; round < 30; ++round) {
    OrbView& view = open();
    session_->present("A question", "An answer of one line.");
    settle();
    std::string longAnswer;
    for (int i = 0; i < 40; ++i) longAnswer += "A line of a long answer.\n";
    for (int i = 0; i < 3; ++i) session_->present("More", longAnswer);
    settle();
    settle();
    ASSERT_GT(view.conversation()->height(), 300) << round << " target " << view.targetHeight();
  }
}
}  // namespace
}  // namespace velmo
