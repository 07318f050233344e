// The record pages of the settings window on a screen scaled by a part
// (QT_SCALE_FACTOR=1.5 unless the run sets another: 1, 1.25 and 2 are worth
// a run), switched light and dark as the user switches them, at rest and
// while a row eases open (the window made wide and narrow meanwhile): what
// is painted from kept pictures (the section card, keys, rules, rounded
// shapes) shows what painting each afresh shows, with no seam, gap or shape
// a pixel off; and a text box made before the switch writes in the new
// ink. The pictures are saved for a look.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/automation/assistants_settings.h"
#include "app/automation/projects_settings.h"
#include "app/automation/record_list_page.h"
#include "app/automation/routines_settings.h"
#include "app/automation/settings_rows.h"
#include "app/foundation/app_settings.h"
#include "app/look/appearance.h"
#include "app/look/handheld_form.h"
#include "app/look/painting.h"
#include "app/look/theme.h"
#include "app/settings/settings_window.h"
#include "core/uuid.h"
#include "process_setup.h"
#include "qt/pictures.h"
#include "settings_pages.h"
#include "x11/x11_session.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

VELMO_PROCESS_SETUP(scaleTheScreen) {
  setenv("QT_SCALE_FACTOR", "1.5", 0);
  setenv("VELMO_X11_SCREEN", "2400x1800x24", 0);
}

constexpr std::size_t kRecords = 40;

struct Kind {
  const char* page;
  std::function<void()> write;
};

std::string named(const char* kind, std::size_t i) {
  return std::string(kind) + " for the spring catalogue launch, client " + std::to_string(i);
}

const Kind kinds[] = {
    {"Assistants",
     [] {
       std::vector<Assistant> list;
       for (std::size_t i = 0; i < kRecords; ++i) {
         Assistant a = assistants::newAssistant(i);
         a.name = named("Assistant", i);
         a.instructions = "Keep answers short.";
         list.push_back(a);
       }
       AppSettings::shared().setAssistants(list);
     }},
    {"Projects",
     [] {
       std::vector<Project> list;
       for (std::size_t i = 0; i < kRecords; ++i) {
         Project p = projects::newProject(i);
         p.name = named("Project", i);
         list.push_back(p);
       }
       AppSettings::shared().setActiveProjectID(std::string());
       AppSettings::shared().setProjects(list);
     }},
    {"Routines",
     [] {
       std::vector<Routine> list;
       for (std::size_t i = 0; i < kRecords; ++i) {
         Routine r;
         r.id = uuid::make();
         r.name = named("Routine", i);
         r.prompt = "Summarise the news.";
         r.hour = 8;
         r.weekdays = {2, 3, 4, 5, 6};
         list.push_back(r);
       }
       AppSettings::shared().setRoutines(list);
     }},
};

// The window painted in the same turn from kept pictures and afresh, twice
// each: the pixels the two ways paint further apart than a few steps of
// rounding, where each way painted them the same both times (a face that
// blinks or hops between two pictures is not counted), and where they are.
struct Compared {
  QImage kept, fresh;
  int differing = 0;
  QPoint first{-1, -1};
  QRect bounds;
};

Compared paintedBothWays(QWidget* window) {
  const auto grab = [&](bool kept) {
    Paint::setPicturesKept(kept);
    QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    Paint::setPicturesKept(true);
    return image;
  };
  Compared c;
  c.kept = grab(true);
  c.fresh = grab(false);
  const QImage keptAgain = grab(true);
  const QImage freshAgain = grab(false);
  for (int y = 0; y < c.kept.height(); ++y)
    for (int x = 0; x < c.kept.width(); ++x)
      if (testing::apart(c.kept.pixel(x, y), c.fresh.pixel(x, y)) > 4 && c.kept.pixel(x, y) == keptAgain.pixel(x, y) &&
          c.fresh.pixel(x, y) == freshAgain.pixel(x, y)) {
        if (c.differing++ == 0) c.first = QPoint(x, y);
        c.bounds |= QRect(x, y, 1, 1);
      }
  return c;
}

void save(const Compared& c, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look/scaled-settings");
  QDir().mkpath(dir);
  c.kept.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
  if (c.differing == 0) return;
  c.fresh.save(dir + QLatin1Char('/') + name + QStringLiteral("-fresh.png"));
  // Where they differ, magnified, kept above and fresh below.
  const QRect around = QRect(c.first - QPoint(20, 20), QSize(48, 40)) & c.kept.rect();
  QImage both(around.width(), around.height() * 2 + 2, QImage::Format_ARGB32);
  both.fill(Qt::red);
  {
    QPainter p(&both);
    p.drawImage(0, 0, c.kept.copy(around));
    p.drawImage(0, around.height() + 2, c.fresh.copy(around));
  }
  both.scaled(both.size() * 8).save(dir + QLatin1Char('/') + name + QStringLiteral("-where.png"));
  fprintf(stderr, "%s: %d pixels differ within %d,%d %dx%d\n", qPrintable(name), c.differing, c.bounds.x(),
          c.bounds.y(), c.bounds.width(), c.bounds.height());
}

TEST(ScaledSettings, KeptPicturesShowWhatPaintingAfreshShows) {
  const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
  const std::string scaleName = std::to_string(scale).substr(0, 4);
  SettingsWindowController& controller = SettingsWindowController::shared();
  for (const Kind& kind : kinds) {
    RecordListPage* page = showRecordPage(kind.page, kind.write);
    ASSERT_NE(page, nullptr) << kind.page;
    SettingsRoot* window = controller.window();
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
      // As the user switches it: the app's theme setting, the app palette
      // following.
      AppearanceCenter::shared().setInstallsPalette(true);
      AppSettings::shared().setTheme(appearance == Appearance::dark ? ThemeMode::dark : ThemeMode::light);
      ASSERT_TRUE(waitUntil([&] { return Theme::appearanceOf(window) == appearance; }, 10s));
      const std::string what = std::string(kind.page) + (appearance == Appearance::dark ? "-dark" : "-light") +
                               "-" + scaleName;
      SCOPED_TRACE(what);
      ASSERT_TRUE(waitUntil([&] { return !animating(window); }, 20s));
      QCoreApplication::processEvents();
      const Compared still = paintedBothWays(window);
      save(still, QString::fromStdString(what));
      EXPECT_EQ(still.differing, 0) << "at rest, first at " << still.first.x() << "," << still.first.y();

      // A record opened: mid-easing, and open.
      const QList<RowHeader*> headers = page->findChildren<RowHeader*>();
      ASSERT_GT(headers.size(), 2);
      RowHeader* header = headers[1];
      header->click();
      ASSERT_TRUE(waitUntil([&] { return animating(window); }, 10s));
      // The window made wide, then narrow, while the row eases open: the
      // card's picture is made again for each width.
      const QSize wide = window->size();
      int frames = 0;
      while (animating(window) && frames < 6) {
        if (frames == 1 || frames == 3) {
          const int width = frames == 1 ? wide.width() + 160 : window->minimumWidth();
          window->resize(width, wide.height());
          ASSERT_TRUE(waitUntil([&] { return window->width() == width || !animating(window); }, 10s));
        }
        QCoreApplication::processEvents();
        const Compared moving = paintedBothWays(window);
        if (frames == 2) save(moving, QString::fromStdString(what + "-opening"));
        EXPECT_EQ(moving.differing, 0) << "easing, frame " << frames << ", first at " << moving.first.x() << ","
                                       << moving.first.y();
        ++frames;
      }
      ASSERT_TRUE(waitUntil([&] { return !animating(window); }, 20s));
      window->resize(wide);
      ASSERT_TRUE(waitUntil([&] { return window->size() == wide && !animating(window); }, 20s));
      QCoreApplication::processEvents();
      // A text box made before the switch writes in the ink of now.
      for (QPlainTextEdit* box : page->findChildren<QPlainTextEdit*>()) {
        if (!box->isVisible()) continue;
        EXPECT_EQ(box->palette().color(QPalette::Text).name().toStdString(), Theme::ink.in(box).name().toStdString())
            << box->styleSheet().toStdString();
      }
      const Compared open = paintedBothWays(window);
      save(open, QString::fromStdString(what + "-open"));
      EXPECT_EQ(open.differing, 0) << "open, first at " << open.first.x() << "," << open.first.y();
      header->click();
      ASSERT_TRUE(waitUntil([&] { return !animating(window); }, 20s));
    }
  }
  if (QWidget* open = controller.window()) open->close();
}

}  // namespace
}  // namespace velmo::test::x11
