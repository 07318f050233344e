#include "app/look/accessible_lists.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace velmo {

namespace {

constexpr const char* kSourceProperty = "velmoAccessibleRows";

// What a list tells readers, kept on the list; it holds the ids of the row
// interfaces made so far, dropped whenever the rows change.
class RowsSource : public QObject {
 public:
  RowsSource(QWidget* list, std::function<int()> count, std::function<AccessibleRows::Row(int)> row,
             std::function<int()> selected)
      : QObject(list), count(std::move(count)), row(std::move(row)), selected(std::move(selected)) {}
  ~RowsSource() override { dropItems(); }

  void dropItems() {
    for (QAccessible::Id id : items)
      if (id != 0) QAccessible::deleteAccessibleInterface(id);
    items.clear();
  }

  std::function<int()> count;
  std::function<AccessibleRows::Row(int)> row;
  std::function<int()> selected;
  std::vector<QAccessible::Id> items;
};

RowsSource* sourceOf(const QObject* object) {
  if (object == nullptr) return nullptr;
  auto* source = dynamic_cast<RowsSource*>(object->property(kSourceProperty).value<QObject*>());
  return source != nullptr && source->parent() == object ? source : nullptr;
}

// One row: a selectable list item with the row's text as its name. It has
// no object of its own: the list draws it.
class RowItem : public QAccessibleInterface {
 public:
  RowItem(QWidget* list, int index) : list_(list), index_(index) {}

  bool isValid() const override { return list_ && sourceOf(list_) && index_ < sourceOf(list_)->count(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QVector<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override {
    return {};
  }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    const AccessibleRows::Row r = row();
    if (t == QAccessible::Name) return r.name;
    if (t == QAccessible::Description) return r.description;
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!list_) return {};
    const QRect r = row().rect;
    return QRect(list_->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.selectable = true;
    s.focusable = true;
    RowsSource* source = list_ ? sourceOf(list_) : nullptr;
    if (!source) {
      s.invalid = true;
      return s;
    }
    const bool chosen = source->selected && source->selected() == index_;
    s.selected = chosen;
    s.focused = chosen && list_->hasFocus();
    const QRect r = row().rect;
    s.invisible = !list_->isVisible() || !list_->visibleRegion().intersects(r);
    s.offscreen = s.invisible;
    return s;
  }

 private:
  AccessibleRows::Row row() const {
    RowsSource* source = list_ ? sourceOf(list_) : nullptr;
    if (!source || index_ < 0 || index_ >= source->count()) return {};
    return source->row(index_);
  }

  QPointer<QWidget> list_;
  int index_;
};

// The list: its children are its rows, whatever widgets it holds.
class RowsList : public QAccessibleWidget {
 public:
  explicit RowsList(QWidget* list) : QAccessibleWidget(list, QAccessible::List) {}

  int childCount() const override {
    RowsSource* source = sourceOf(widget());
    return source ? source->count() : 0;
  }
  QAccessibleInterface* child(int index) const override {
    RowsSource* source = sourceOf(widget());
    if (!source || index < 0 || index >= childCount()) return nullptr;
    if (int(source->items.size()) <= index) source->items.resize(std::size_t(index) + 1, 0);
    QAccessible::Id& id = source->items[std::size_t(index)];
    if (id == 0) id = QAccessible::registerAccessibleInterface(new RowItem(widget(), index));
    return QAccessible::accessibleInterface(id);
  }
  int indexOfChild(const QAccessibleInterface* item) const override {
    RowsSource* source = sourceOf(widget());
    if (!source || item == nullptr) return -1;
    for (std::size_t i = 0; i < source->items.size(); ++i)
      if (source->items[i] != 0 && QAccessible::accessibleInterface(source->items[i]) == item) return int(i);
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    RowsSource* source = sourceOf(widget());
    if (!source) return nullptr;
    const QPoint local = widget()->mapFromGlobal(QPoint(x, y));
    for (int i = 0, n = source->count(); i < n; ++i)
      if (source->row(i).rect.contains(local)) return child(i);
    return nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    RowsSource* source = sourceOf(widget());
    if (!source || !source->selected || !widget()->hasFocus()) return nullptr;
    return child(source->selected());
  }
};

// The application with its open menus among its children: Qt lists only
// the windows that are no popups.
class ApplicationWithMenus : public QAccessibleApplication {
 public:
  int childCount() const override { return QAccessibleApplication::childCount() + int(menus().size()); }
  QAccessibleInterface* child(int index) const override {
    const int windows = QAccessibleApplication::childCount();
    if (index < windows) return QAccessibleApplication::child(index);
    const QList<QMenu*> open = menus();
    return index - windows < open.size() ? QAccessible::queryAccessibleInterface(open[index - windows]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* item) const override {
    const int found = QAccessibleApplication::indexOfChild(item);
    if (found >= 0 || item == nullptr) return found;
    const int at = int(menus().indexOf(qobject_cast<QMenu*>(item->object())));
    return at < 0 ? -1 : QAccessibleApplication::childCount() + at;
  }

 private:
  // The shown menus of their own (not submenus, which their menu holds).
  static QList<QMenu*> menus() {
    QList<QMenu*> list;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* menu = qobject_cast<QMenu*>(w);
      if (menu && menu->isVisible() && !qobject_cast<QMenu*>(menu->parentWidget())) list.append(menu);
    }
    return list;
  }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
  if (object == nullptr) return nullptr;
  if (object == QCoreApplication::instance() && qobject_cast<QApplication*>(object)) return new ApplicationWithMenus;
  if (object->isWidgetType() && sourceOf(object)) return new RowsList(static_cast<QWidget*>(object));
  return nullptr;
}

void installFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    return true;
  }();
  (void)installed;
}

// Drops an interface Qt made for the object before the factory knew it, so
// the next reader gets the factory's.
template <class Wanted>
void forgetPlainInterface(QObject* object) {
  if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(object);
      old != nullptr && dynamic_cast<Wanted*>(old) == nullptr)
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
}

}  // namespace

namespace AccessibleRows {

void install(QWidget* list, std::function<std::vector<Row>()> rows, std::function<int()> selected) {
  install(
      list, [rows] { return int(rows().size()); },
      [rows](int index) {
        const std::vector<Row> all = rows();
        return index >= 0 && index < int(all.size()) ? all[std::size_t(index)] : Row{};
      },
      std::move(selected));
}

void install(QWidget* list, std::function<int()> count, std::function<Row(int)> row, std::function<int()> selected) {
  installFactory();
  auto* source = new RowsSource(list, std::move(count), std::move(row), std::move(selected));
  list->setProperty(kSourceProperty, QVariant::fromValue<QObject*>(source));
  forgetPlainInterface<RowsList>(list);
}

void changed(QWidget* list) {
  RowsSource* source = sourceOf(list);
  if (!source) return;
  source->dropItems();
  if (!QAccessible::isActive()) return;
  QAccessibleEvent reorder(list, QAccessible::ObjectReorder);
  QAccessible::updateAccessibility(&reorder);
  selectionChanged(list);
}

void selectionChanged(QWidget* list) {
  RowsSource* source = sourceOf(list);
  if (!source || !QAccessible::isActive()) return;
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
  const int chosen = source->selected ? source->selected() : -1;
  if (!iface || chosen < 0 || chosen >= iface->childCount()) return;
  QAccessibleInterface* item = iface->child(chosen);
  QAccessibleEvent selection(item, QAccessible::Selection);
  QAccessible::updateAccessibility(&selection);
  if (list->hasFocus()) {
    QAccessibleEvent focus(item, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
  }
}

}  // namespace AccessibleRows

namespace AccessibleMenus {

void install() {
  static bool done = false;
  if (done || QCoreApplication::instance() == nullptr) return;
  done = true;
  installFactory();
  forgetPlainInterface<ApplicationWithMenus>(QCoreApplication::instance());
}

}  // namespace AccessibleMenus

}  // namespace velmo
