// How the app's own lists and menus show to assistive technology (AT-SPI).
//
// AccessibleRows::install makes a widget that draws a list itself (painted
// rows, or plain widgets stacked in a column) a list whose rows are
// selectable list items, named by their text, the chosen one selected:
//
//   AccessibleRows::install(listWidget, [this] { return rowsForReaders(); }, [this] { return selection_; });
//   ...
//   AccessibleRows::changed(listWidget);  // after the rows or the selection changed
//
// AccessibleMenus::install lists the app's open menus (the tray's among
// them) under the application, where Qt leaves popups out.
//
// GUI thread.
#pragma once

#include <QRect>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace velmo {

namespace AccessibleRows {

struct Row {
  QString name;
  QString description;
  QRect rect;  // in the list widget's coordinates
};

// `rows` and `selected` (the chosen row, -1 for none) are asked whenever a
// reader looks; they live as long as `list`.
void install(QWidget* list, std::function<std::vector<Row>()> rows, std::function<int()> selected);
// The same for a long list: only the rows a reader asks about are made.
void install(QWidget* list, std::function<int()> count, std::function<Row(int)> row, std::function<int()> selected);
// The rows or the selection changed: readers are told, and the chosen row
// takes the reader's focus while the list has the keyboard.
void changed(QWidget* list);
// Only the selection changed (the rows are the same): readers hear of the
// chosen row without reading the list again.
void selectionChanged(QWidget* list);

}  // namespace AccessibleRows

namespace AccessibleMenus {

// Once per run; later calls do nothing.
void install();

}  // namespace AccessibleMenus

}  // namespace velmo
