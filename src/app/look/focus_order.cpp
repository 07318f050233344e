#include "app/look/focus_order.h"

#include <QWidget>
#include <unordered_set>

namespace velmo::FocusOrder {

namespace {

bool tabStop(const QWidget* widget) { return widget != nullptr && (widget->focusPolicy() & Qt::TabFocus) != 0; }

}  // namespace

std::vector<QWidget*> stops(QWidget* root) {
  std::vector<QWidget*> found;
  if (root == nullptr) return found;
  // The chain runs through the whole window; the root's widgets are those
  // it reaches that the root holds.
  QWidget* window = root->window();
  QWidget* w = window;
  do {
    if ((w == root || root->isAncestorOf(w)) && tabStop(w) && w->focusProxy() == nullptr) found.push_back(w);
    w = w->nextInFocusChain();
  } while (w != nullptr && w != window);
  return found;
}

void chain(const std::vector<QWidget*>& widgets) {
  std::vector<QWidget*> order;
  std::unordered_set<const QWidget*> inOrder;
  for (QWidget* w : widgets) {
    if (tabStop(w) && inOrder.insert(w).second) order.push_back(w);
  }
  if (order.size() < 2) return;
  // The first of them in the chain now, and the stop before it: the
  // widgets go after that stop, so the whole run keeps its place.
  QWidget* window = order.front()->window();
  QWidget* before = nullptr;
  QWidget* lastStop = nullptr;
  QWidget* w = window->nextInFocusChain();
  while (w != nullptr && w != window) {
    if (inOrder.count(w) != 0) {
      before = lastStop;
      break;
    }
    if (tabStop(w)) lastStop = w;
    w = w->nextInFocusChain();
  }
  QWidget* previous = before;
  for (QWidget* next : order) {
    if (previous != nullptr) QWidget::setTabOrder(previous, next);
    previous = next;
  }
}

std::vector<QWidget*> stopsAfter(QWidget* last) {
  std::vector<QWidget*> found;
  if (last == nullptr) return found;
  QWidget* window = last->window();
  for (QWidget* w = last->nextInFocusChain(); w != nullptr && w != window && w != last; w = w->nextInFocusChain())
    if (tabStop(w) && w->focusProxy() == nullptr) found.push_back(w);
  return found;
}

void follow(QWidget* anchor, const std::vector<QWidget*>& widgets) {
  QWidget* previous = anchor;
  for (QWidget* next : widgets) {
    if (!tabStop(next)) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, next);
    previous = next;
  }
}

}  // namespace velmo::FocusOrder
