// The comparison columns over a real orb session: columns as the models
// answer, "Use This" and "Merge into One Answer" reaching the session.
#include "app/orb/views/comparison_columns.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "app/look/key_button.h"
#include "app/look/theme.h"
#include "core/text.h"
#include "orb_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

using test::OrbKit;
using test::ScriptedBackend;
using test::waitUntil;

std::string uniqueRoot() {
  static int counter = 0;
  return testing::testHome() + "/compare-view-" + std::to_string(++counter);
}

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

void click(KeyButton* key) {
  ASSERT_NE(key, nullptr);
  ASSERT_FALSE(key->isHidden());
  QTest::mouseClick(key, Qt::LeftButton, {}, key->faceRect().center().toPoint());
}

class ComparisonColumnsTest : public ::testing::Test {
 protected:
  void SetUp() override { kit_ = std::make_unique<OrbKit>(uniqueRoot()); }

  // Models of OpenAI, OpenRouter and the local server, in that order.
  void useModels(int count) {
    std::vector<ModelChoice> models = {
        ModelChoice{"F0000000-0000-4000-8000-000000000001", Provider::openAI, "gpt-a"},
        ModelChoice{"F0000000-0000-4000-8000-000000000002", Provider::openRouter, "vendor/b"},
        ModelChoice{"F0000000-0000-4000-8000-000000000003", Provider::local, "local-c"}};
    models.resize(std::size_t(count));
    kit_->settings.setCompareModels(models);
  }
  std::shared_ptr<ScriptedBackend> backend(Provider provider, std::vector<ScriptedBackend::Script> scripts) {
    auto b = std::make_shared<ScriptedBackend>(std::move(scripts));
    kit_->backends[provider] = b;
    return b;
  }

  std::unique_ptr<OrbKit> kit_;
};

TEST_F(ComparisonColumnsTest, TwoFinishedAnswersSideBySideAreMergedWithTheExactPrompt) {
  useModels(2);
  auto alpha = backend(Provider::openAI, {ScriptedBackend::answer({"Al", "pha"}), ScriptedBackend::answer({"Merged"})});
  backend(Provider::openRouter, {ScriptedBackend::answer({"Beta"})});
  OrbSession session({}, kit_->services());
  session.compare("Which is faster?");
  ASSERT_EQ(session.turns().size(), 1u);
  CompareView view(session, session.turns()[0]);
  view.resize(560, 400);
  view.show();
  EXPECT_EQ(view.columnCount(), 2);
  EXPECT_TRUE(view.isSideBySide());
  ASSERT_TRUE(waitUntil([&] { return !session.isRunning(); }));

  EXPECT_EQ(view.bodyText(0), QStringLiteral("Alpha"));
  EXPECT_EQ(view.bodyText(1), QStringLiteral("Beta"));
  EXPECT_FALSE(view.isSpinning(0));
  EXPECT_FALSE(view.useKey(0)->isHidden());
  EXPECT_FALSE(view.useKey(1)->isHidden());
  // Side by side: the second column starts right of the first, at the same top.
  EXPECT_GT(view.column(1)->x(), view.column(0)->x() + view.column(0)->width() - 1);
  EXPECT_EQ(view.column(1)->y(), view.column(0)->y());
  // The merge key stands 11 points left of the columns.
  EXPECT_EQ(view.column(0)->mapTo(&view, QPoint()).x() - view.mergeKey()->mapTo(&view, QPoint()).x(),
            CompareView::kButtonOverhang);

  bool settled = false;
  QObject::connect(&session, &OrbSession::runSettled, [&] { settled = true; });
  click(view.mergeKey());
  ASSERT_TRUE(waitUntil([&] { return settled; }));
  ASSERT_EQ(session.turns().size(), 2u);
  EXPECT_EQ(session.turns()[1].prompt, "Merge the answers");
  EXPECT_EQ(session.turns()[1].response, "Merged");
  const auto requests = alpha->requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto* merge = requests[1].state.transcript.back().as<TranscriptItem::User>();
  ASSERT_NE(merge, nullptr);
  EXPECT_TRUE(text::endsWith(
      merge->text,
      "The question was: Which is faster?\n\nHere are answers from different models. Write one answer that keeps the "
      "best of each and fixes their mistakes. Don't mention the models.\n\n<answer model=\"gpt-a\">\nAlpha\n</answer>"
      "\n\n<answer model=\"vendor/b\">\nBeta\n</answer>"))
      << merge->text;
}

TEST_F(ComparisonColumnsTest, UseThisMakesThatAnswerTheTurnsAndEmptiesTheView) {
  useModels(2);
  backend(Provider::openAI, {ScriptedBackend::answer({"Alpha"})});
  backend(Provider::openRouter, {ScriptedBackend::answer({"Beta"})});
  OrbSession session({}, kit_->services());
  session.compare("Pick one");
  auto* view = new CompareView(session, session.turns()[0]);
  view->show();
  ASSERT_TRUE(waitUntil([&] { return !session.isRunning(); }));
  click(view->useKey(1));
  const OrbSession::Turn& turn = session.turns()[0];
  EXPECT_EQ(turn.response, "Beta");
  EXPECT_EQ(turn.assistant, std::optional<std::string>("vendor/b"));
  EXPECT_TRUE(turn.alternatives.empty());
  ASSERT_EQ(session.agentState().transcript.size(), 2u);
  EXPECT_EQ(view->columnCount(), 0);
  EXPECT_TRUE(view->mergeKey()->isHidden());
  // The clicked column goes from the event loop, after its key's click.
  QCoreApplication::processEvents();
  delete view;
}

TEST_F(ComparisonColumnsTest, RunningModelsThinkAndNothingCanBeChosenOrMergedYet) {
  useModels(3);
  ScriptedBackend::Script held = ScriptedBackend::answer({"Slow ", "answer"});
  held.holdBefore = 1;
  auto alpha = backend(Provider::openAI, {held});
  backend(Provider::openRouter, {ScriptedBackend::answer({"Beta"})});
  // The local model fails after some text, the other fails at once.
  backend(Provider::local, {ScriptedBackend::failure(std::make_exception_ptr(std::runtime_error("The server hung up.")),
                                                     {BackendEvent::textDelta("Half an")})});
  OrbSession session({}, kit_->services());
  session.compare("Three ways");
  CompareView view(session, session.turns()[0]);
  view.resize(520, 600);
  view.show();
  EXPECT_EQ(view.columnCount(), 3);
  EXPECT_FALSE(view.isSideBySide());
  EXPECT_EQ(view.bodyText(0), QStringLiteral("Thinking…"));
  EXPECT_TRUE(view.isSpinning(0));
  EXPECT_TRUE(view.useKey(0)->isHidden());

  ASSERT_TRUE(waitUntil([&] {
    const auto& a = session.turns()[0].alternatives;
    // The held model's first words, not only its holding: they come through the event loop.
    return a[0].response == "Slow " && !a[1].isRunning && !a[2].isRunning;
  }));
  // The view is told of streamed text a frame later at the most.
  ASSERT_TRUE(waitUntil([&] {
    return view.bodyText(0) == QStringLiteral("Slow ") && view.bodyText(1) == QStringLiteral("Beta") &&
           view.bodyText(2) == QStringLiteral("The server hung up.");
  })) << view.bodyText(0).toStdString() << " | " << view.bodyText(1).toStdString() << " | "
      << view.bodyText(2).toStdString();
  // Stacked: one under the other.
  EXPECT_GT(view.column(1)->y(), view.column(0)->y());
  EXPECT_EQ(view.bodyText(0), QStringLiteral("Slow "));
  EXPECT_TRUE(view.isSpinning(0));
  EXPECT_TRUE(view.useKey(0)->isHidden());
  EXPECT_EQ(view.bodyText(1), QStringLiteral("Beta"));
  EXPECT_FALSE(view.useKey(1)->isHidden());
  EXPECT_EQ(view.bodyText(2), QStringLiteral("The server hung up."));
  EXPECT_FALSE(view.useKey(2)->isHidden()) << "it wrote something before it failed";
  EXPECT_TRUE(view.mergeKey()->isHidden()) << "a model still runs";

  alpha->release();
  ASSERT_TRUE(waitUntil([&] { return !session.isRunning(); }));
  EXPECT_TRUE(waitUntil([&] { return view.bodyText(0) == QStringLiteral("Slow answer"); }))
      << view.bodyText(0).toStdString();
  EXPECT_FALSE(view.mergeKey()->isHidden());
}

TEST_F(ComparisonColumnsTest, OneAnswerAloneIsNothingToMerge) {
  useModels(2);
  backend(Provider::openAI, {ScriptedBackend::answer({"Only me"})});
  backend(Provider::openRouter,
          {ScriptedBackend::failure(std::make_exception_ptr(std::runtime_error("No such model.")))});
  OrbSession session({}, kit_->services());
  session.compare("Anyone?");
  CompareView view(session, session.turns()[0]);
  view.show();
  ASSERT_TRUE(waitUntil([&] { return !session.isRunning(); }));
  EXPECT_EQ(view.bodyText(1), QStringLiteral("No such model."));
  EXPECT_TRUE(view.useKey(1)->isHidden());
  EXPECT_FALSE(view.useKey(0)->isHidden());
  EXPECT_TRUE(view.mergeKey()->isHidden());
}

TEST_F(ComparisonColumnsTest, RendersLightAndDark) {
  for (const bool dark : {false, true}) {
    for (const int models : {2, 3}) {
      useModels(models);
      ScriptedBackend::Script held = ScriptedBackend::answer({"Still ", "writing"});
      held.holdBefore = 1;
      backend(Provider::openAI,
                           {ScriptedBackend::answer({"A **quick** answer: use a hash map, lookups are O(1) on "
                                                     "average and the code stays short."})});
      backend(Provider::openRouter, {ScriptedBackend::answer({"Sort the list once, then search it with a binary "
                                                              "search: O(log n) per lookup and no extra memory."})});
      auto local = backend(Provider::local, {held});
      OrbSession session({}, kit_->services());
      session.compare("How do I find items fast?");
      QWidget surface;
      Theme::setAppearance(&surface, dark ? Appearance::dark : Appearance::light);
      surface.setAutoFillBackground(true);
      auto* layout = new QVBoxLayout(&surface);
      layout->setContentsMargins(16, 16, 16, 16);
      auto* view = new CompareView(session, session.turns()[0], &surface);
      layout->addWidget(view);
      surface.resize(560, 400);
      surface.show();
      ASSERT_TRUE(waitUntil([&] {
        const auto& a = session.turns()[0].alternatives;
        return !a[0].isRunning && !a[1].isRunning && (models == 2 || a[2].response == "Still ");
      }));
      surface.resize(560, layout->totalHeightForWidth(560));
      QCoreApplication::processEvents();
      const QImage image = surface.grab().toImage();
      const QString name = QStringLiteral("compare-%1-%2.png").arg(models).arg(dark ? "dark" : "light");
      ASSERT_TRUE(image.save(outputPath(name)));
      // The column card is tinted, unlike the surface around it.
      const QPoint inside = view->column(0)->mapTo(&surface, QPoint(4, 30));
      const QColor paper = Theme::paper.resolved(dark ? Appearance::dark : Appearance::light);
      EXPECT_NE(image.pixel(inside), paper.rgb());
      EXPECT_EQ(image.pixel(view->column(0)->mapTo(&surface, QPoint(-3, 30))), paper.rgb());
      if (models == 3) local->release();
      session.stop();
      ASSERT_TRUE(waitUntil([&] { return !session.isRunning(); }));
    }
  }
}

}  // namespace
}  // namespace velmo
