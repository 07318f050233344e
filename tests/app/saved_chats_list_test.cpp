// The orb's saved-chats list over a real library folder, and the way back
// from a row into an orb session.
#include "app/orb/views/saved_chats_list.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>

#include "app/history/history_library.h"
#include "app/look/theme.h"
#include "app/orb/orb_session.h"
#include "orb_kit.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using test::OrbKit;
using test::ScriptedBackend;
using test::waitUntil;

std::string freshRoot(const std::string& name) {
  static int counter = 0;
  const std::string root = testing::testHome() + "/chats-" + name + "-" + std::to_string(++counter);
  fs::remove_all(root);
  return root;
}

// 2025-03-14 13:05:00 in Stockholm.
const dates::TimePoint kNow = *dates::Calendar("Europe/Stockholm").date(2025, 3, 14, 13, 5);

ConversationRecord chat(std::string id, std::string prompt, std::string response, dates::TimePoint updated,
                        std::optional<std::string> app = std::nullopt) {
  ConversationRecord record;
  record.id = std::move(id);
  record.created = updated;
  record.updated = updated;
  record.appName = std::move(app);
  record.turns = {ConversationRecord::Turn{std::move(prompt), std::move(response)}};
  return record;
}

std::string idFor(int n) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
  return buffer;
}

void settle(HistoryLibrary& library) {
  ASSERT_TRUE(QTest::qWaitFor([&] { return library.isLoaded(); }, 10000));
  library.waitForWrites();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
}

// A folder with the chats of the pictures: today, yesterday, last week; one
// without an app and one with an empty first question.
void fillFolder(const std::string& folder, int extra = 0) {
  HistoryStore store(folder);
  using std::chrono::hours;
  using std::chrono::minutes;
  store.save(chat(idFor(1), "Summarize the quarterly report for the board",
                  "Revenue grew 12 % on the quarter, driven by the new subscription plans.\nCosts stayed flat.",
                  kNow - minutes(4), "Document Viewer"));
  store.save(chat(idFor(2), "Fix the failing unit test in parser.cpp",
                  "The test fails because the tokenizer skips the last character.", kNow - hours(26), "Code Editor"));
  store.save(chat(idFor(3), "", "Here are three ideas for the weekend trip.", kNow - hours(24 * 8)));
  store.save(chat(idFor(4), "Translate this e-mail to Swedish, keep it friendly and short please",
                  "Hej! Tack för ditt mejl…", kNow - hours(24 * 40), "Mail"));
  for (int i = 0; i < extra; ++i)
    store.save(chat(idFor(10 + i), "Older question " + std::to_string(i), "Older answer", kNow - hours(24 * 400 + i)));
}

std::unique_ptr<HistoryListView> makeList(HistoryLibrary& library, std::function<void(const ConversationRecord&)> open = {}) {
  auto list = std::make_unique<HistoryListView>(library, std::move(open));
  list->setClock([] { return kNow; }, "Europe/Stockholm", "en_US");
  list->resize(460, list->sizeHint().height());
  return list;
}

QString outputPath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

TEST(SavedChatsList, ShowsWhyItIsEmpty) {
  const std::string root = freshRoot("empty");
  HistoryLibrary library(root + "/History");
  auto list = makeList(library);
  // Until the folder is read, "no chats yet" may be wrong: nothing is said.
  EXPECT_EQ(list->emptyText(), std::nullopt);
  settle(library);
  EXPECT_EQ(list->emptyText(), QStringLiteral("No saved chats yet."));
  EXPECT_TRUE(list->rows()->isHidden());

  library.save(chat(idFor(1), "Hello", "Hi", kNow, "Browser"));
  settle(library);
  EXPECT_EQ(list->emptyText(), std::nullopt);
  list->setQuery(QStringLiteral("nothing like it"));
  EXPECT_EQ(list->emptyText(), QStringLiteral("No chats match."));
  list->setQuery({});
  EXPECT_EQ(list->results().size(), 1u);
}

TEST(SavedChatsList, SearchesAsTheUserTypes) {
  const std::string root = freshRoot("search");
  fillFolder(root + "/History");
  HistoryLibrary library(root + "/History");
  auto list = makeList(library);
  settle(library);
  struct Case {
    QString query;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {QString(), {idFor(1), idFor(2), idFor(3), idFor(4)}},
      {QStringLiteral("   "), {idFor(1), idFor(2), idFor(3), idFor(4)}},
      {QStringLiteral("TOKENIZER"), {idFor(2)}},
      {QStringLiteral("tack for"), {idFor(4)}},
      {QStringLiteral("code editor"), {idFor(2)}},
      {QStringLiteral("weekend"), {idFor(3)}},
  };
  for (const Case& c : cases) {
    list->searchField()->setText(c.query);
    std::vector<std::string> got;
    for (const auto* record : list->results()) got.push_back(record->id);
    EXPECT_EQ(got, c.ids) << c.query.toStdString();
    EXPECT_EQ(list->rows()->records().size(), c.ids.size());
  }
}

TEST(SavedChatsList, TheRowsAreaGrowsWithTheResultsUpToItsLimit) {
  EXPECT_EQ(HistoryListView::listHeight(0), 0);
  EXPECT_EQ(HistoryListView::listHeight(1), 58);
  EXPECT_EQ(HistoryListView::listHeight(3), 174);
  EXPECT_EQ(HistoryListView::listHeight(6), 340);
  EXPECT_EQ(HistoryListView::listHeight(500), 340);

  const std::string root = freshRoot("heights");
  fillFolder(root + "/History", 6);
  HistoryLibrary library(root + "/History");
  auto list = makeList(library);
  settle(library);
  EXPECT_EQ(list->rows()->height(), 340);
  list->setQuery(QStringLiteral("ideas"));
  EXPECT_EQ(list->rows()->height(), 58);
}

TEST(SavedChatsList, RowsTellTheirDatesRelativelyInTheUsersZone) {
  const std::string root = freshRoot("dates");
  fillFolder(root + "/History");
  HistoryLibrary library(root + "/History");
  auto list = makeList(library);
  settle(library);
  std::vector<std::string> dates;
  for (const auto* record : list->results()) dates.push_back(list->rows()->dateText(*record).toStdString());
  EXPECT_EQ(dates, (std::vector<std::string>{"4 minutes ago", "yesterday", "last week", "last month"}));
  // The titles and previews come from the record.
  EXPECT_EQ(list->results()[2]->title(), "Untitled");
}

TEST(SavedChatsList, AClickOpensTheChatAndTheMenuDeletesIt) {
  const std::string root = freshRoot("click");
  fillFolder(root + "/History");
  HistoryLibrary library(root + "/History");
  std::vector<std::string> opened;
  auto list = makeList(library, [&](const ConversationRecord& record) { opened.push_back(record.id); });
  settle(library);
  list->show();
  HistoryRows* rows = list->rows();
  const QPoint second = rows->rowRect(1).center();
  QTest::mouseMove(rows->viewport(), second);
  EXPECT_EQ(rows->hovered(), 1);
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, second);
  EXPECT_EQ(opened, std::vector<std::string>{idFor(2)});
  // Between rows nothing opens.
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, QPoint(20, rows->rowRect(0).bottom() + 2));
  EXPECT_EQ(opened.size(), 1u);

  // The context menu's one entry deletes at once, without asking.
  QContextMenuEvent event(QContextMenuEvent::Mouse, second, rows->viewport()->mapToGlobal(second));
  QApplication::sendEvent(rows->viewport(), &event);
  auto* menu = rows->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Delete"));
  menu->actions()[0]->trigger();
  menu->close();
  EXPECT_EQ(list->results().size(), 3u);
  EXPECT_EQ(library.record(idFor(2)), nullptr);
  settle(library);
  EXPECT_FALSE(fs::exists(root + "/History/" + idFor(2) + ".json"));
}

TEST(SavedChatsList, AnUnreadableFileAndANewerVersionsFileDoNotUpsetTheList) {
  const std::string root = freshRoot("odd");
  const std::string folder = root + "/History";
  fillFolder(folder);
  std::ofstream(folder + "/" + idFor(7) + ".json", std::ios::binary) << std::string("\0\x01\xff{", 4);
  std::ofstream(folder + "/" + idFor(8) + ".json")
      << R"({"id": ")" << idFor(8)
      << R"(", "created": "2025-03-14T12:00:00Z", "updated": "2025-03-14T12:00:00Z", "tags": ["new"],
            "turns": [{"prompt": "Written by a newer version", "response": "Still readable", "citations": [],
                       "attachments": [{"kind": "audio"}]}]})";
  HistoryLibrary library(folder);
  auto list = makeList(library);
  settle(library);
  EXPECT_EQ(list->results().size(), 5u);
  list->setQuery(QStringLiteral("newer version"));
  ASSERT_EQ(list->results().size(), 1u);
  EXPECT_EQ(list->results()[0]->id, idFor(8));
  list->show();
  list->grab();
  EXPECT_TRUE(fs::exists(folder + "/" + idFor(7) + ".json"));
  EXPECT_TRUE(fs::exists(folder + "/" + idFor(8) + ".json"));
}

TEST(SavedChatsList, ARowReopensTheSavedConversationInTheOrb) {
  OrbKit kit(freshRoot("orb"));
  kit.settings.setProvider(Provider::openAI);
  kit.backend = std::make_shared<ScriptedBackend>(
      std::vector<ScriptedBackend::Script>{ScriptedBackend::answer({"Paris ", "it is."}, "resp_1")}, true);
  {
    CapturedContext context;
    context.appName = "Browser";
    OrbSession first(context, kit.services());
    bool settled = false;
    QObject::connect(&first, &OrbSession::runSettled, [&] { settled = true; });
    first.send("Capital of France?", "Capital of France?");
    ASSERT_TRUE(waitUntil([&] { return settled; }));
  }
  settle(kit.history);
  ASSERT_EQ(kit.history.records().size(), 1u);

  OrbSession second({}, kit.services());
  second.setShowingHistory(true);
  auto list = makeList(kit.history, [&](const ConversationRecord& record) { second.open(record); });
  list->show();
  const QPoint row = list->rows()->rowRect(0).center();
  QTest::mouseClick(list->rows()->viewport(), Qt::LeftButton, {}, row);

  EXPECT_FALSE(second.showingHistory());
  EXPECT_EQ(second.conversationID(), kit.history.records()[0].id);
  ASSERT_EQ(second.turns().size(), 1u);
  EXPECT_EQ(second.turns()[0].response, "Paris it is.");
  const AgentState& state = second.agentState();
  ASSERT_EQ(state.transcript.size(), 2u);
  EXPECT_NE(state.transcript[0].as<TranscriptItem::User>(), nullptr);
  ASSERT_NE(state.transcript[1].as<TranscriptItem::Assistant>(), nullptr);
  EXPECT_EQ(state.transcript[1].as<TranscriptItem::Assistant>()->text, "Paris it is.");
  EXPECT_EQ(state.sentCount, 2);
  // The stored response is continued only with the provider that stored it.
  EXPECT_EQ(state.responseID, std::optional<std::string>("resp_1"));
  kit.settings.setProvider(Provider::openRouter);
  QTest::mouseClick(list->rows()->viewport(), Qt::LeftButton, {}, row);
  EXPECT_EQ(second.agentState().responseID, std::nullopt);
  EXPECT_EQ(second.agentState().transcript.size(), 2u);
}

TEST(SavedChatsList, RendersLightAndDarkEmptyAndFull) {
  const std::string full = freshRoot("render-full");
  fillFolder(full + "/History");
  const std::string empty = freshRoot("render-empty");
  HistoryLibrary fullLibrary(full + "/History");
  HistoryLibrary emptyLibrary(empty + "/History");
  settle(fullLibrary);
  settle(emptyLibrary);
  for (const bool dark : {false, true}) {
    const Appearance appearance = dark ? Appearance::dark : Appearance::light;
    QWidget surface;
    Theme::setAppearance(&surface, appearance);
    surface.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&surface);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(24);
    auto* fullList = new HistoryListView(fullLibrary, {}, &surface);
    fullList->setClock([] { return kNow; }, "Europe/Stockholm", "en_US");
    layout->addWidget(fullList);
    auto* noneList = new HistoryListView(emptyLibrary, {}, &surface);
    layout->addWidget(noneList);
    auto* noMatch = new HistoryListView(fullLibrary, {}, &surface);
    noMatch->setQuery(QStringLiteral("zebra"));
    layout->addWidget(noMatch);
    surface.resize(460, layout->sizeHint().height());
    surface.show();
    QCoreApplication::processEvents();
    fullList->rows()->setHovered(1);
    EXPECT_FALSE(fullList->rows()->verticalScrollBar()->isVisible()) << "four rows fit";
    const QImage image = surface.grab().toImage();
    ASSERT_TRUE(image.save(outputPath(dark ? "saved-chats-dark.png" : "saved-chats-light.png")));

    // The hovered row is tinted; the one above it is not.
    const QPoint hovered = fullList->rows()->viewport()->mapTo(&surface, fullList->rows()->rowRect(1).topLeft() + QPoint(3, 20));
    const QPoint plain = fullList->rows()->viewport()->mapTo(&surface, fullList->rows()->rowRect(0).topLeft() + QPoint(3, 20));
    EXPECT_EQ(image.pixel(plain), Theme::paper.resolved(appearance).rgb());
    EXPECT_NE(image.pixel(hovered), Theme::paper.resolved(appearance).rgb());
    // The search row sits on the well.
    const QPoint well = fullList->searchField()->parentWidget()->mapTo(&surface, QPoint(3, 20));
    EXPECT_EQ(image.pixel(well), Theme::well.resolved(appearance).rgb());
  }
}

}  // namespace
}  // namespace velmo
