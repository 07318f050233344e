// Helpers of the record list pages' tests (Assistants, Projects, Routines):
// pictures taken once a page's layout has settled, and what such a picture
// must show of its rows.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QRect>
#include <QWidget>
#include <string>
#include <vector>

#include "app/automation/projects_settings.h"
#include "app/automation/routines_settings.h"
#include "app/automation/settings_rows.h"
#include "app/look/key_button.h"
#include "app/look/theme.h"
#include "core/uuid.h"
#include "qt/settings_kit.h"

namespace velmo::testing {

// Long lists: "Project 0"…, and "Routine 0"… (new, with nothing else set).
inline std::vector<Project> numberedProjects(std::size_t count) {
  std::vector<Project> list;
  for (std::size_t i = 0; i < count; ++i) {
    Project p = projects::newProject(i);
    p.name = "Project " + std::to_string(i);
    list.push_back(p);
  }
  return list;
}
inline std::vector<Routine> numberedRoutines(std::size_t count) {
  std::vector<Routine> list;
  for (std::size_t i = 0; i < count; ++i) {
    Routine r;
    r.id = uuid::make();
    r.name = "Routine " + std::to_string(i);
    list.push_back(r);
  }
  return list;
}

// The rows one below the other, none over the next.
template <class Page>
void expectRowsApart(const Page& page) {
  for (std::size_t i = 0; i + 1 < page.rows().size(); ++i)
    EXPECT_LE(placeIn(page.rows()[i].row, page.widget()).bottom(), placeIn(page.rows()[i + 1].row, page.widget()).top())
        << "row " << i << " overlaps the next";
}

// The delete key of the open row is on screen, destructive, its label in the
// signal colour.
template <class Page>
void expectDestructiveDelete(const Page& page, std::size_t row, const QImage& image, Appearance appearance,
                             const char* title) {
  KeyButton* remove = page.rows()[row].remove;
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->text(), QString::fromUtf8(title));
  EXPECT_TRUE(remove->isDestructive());
  ASSERT_TRUE(remove->isVisibleTo(page.widget()));
  const QRect face = remove->faceRect().toRect().translated(remove->mapTo(&page, QPoint(0, 0)));
  ASSERT_TRUE(QRect(QPoint(0, 0), image.size()).contains(face)) << title << " is off the picture";
  EXPECT_TRUE(holdsColour(image, face, Theme::signal.resolved(appearance)))
      << title << " at " << face.x() << "," << face.y() << " " << face.width() << "x" << face.height();
}

// Shows the page and takes its picture once the open editor stands at its
// full height and the layout has caught up with it.
template <class Page>
QImage settledPicture(Page& page, QSize size, Appearance appearance, const QString& name) {
  Theme::setAppearance(&page, appearance);
  page.resize(size);
  page.show();
  QCoreApplication::processEvents();
  const bool settled = waitFor([&] {
    for (const auto& r : page.rows()) {
      if (r.disclosure->isMoving()) return false;
      // Laid out: the header has its room and the name reads whole.
      if (r.header->height() <= 0 || r.name->width() < r.name->sizeHint().width()) return false;
      // An open editor at its full height, inside its row.
      if (r.editor->isVisible() &&
          (r.editor->maximumHeight() != QWIDGETSIZE_MAX ||
           r.editor->height() < r.editor->minimumSizeHint().height() ||
           r.editor->geometry().bottom() > r.row->height()))
        return false;
    }
    for (std::size_t i = 0; i + 1 < page.rows().size(); ++i)
      if (placeIn(page.rows()[i].row, page.widget()).bottom() > placeIn(page.rows()[i + 1].row, page.widget()).top())
        return false;
    return true;
  });
  EXPECT_TRUE(settled) << name.toStdString() << ": the layout never settled";
  const QImage image = page.grab().toImage();
  EXPECT_TRUE(image.save(picturePath(name))) << name.toStdString();
  return image;
}

}  // namespace velmo::testing
