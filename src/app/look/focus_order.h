// FocusOrder keeps Tab in reading order where widgets are made in another
// order than they show: a step made after the footer under it, a row
// inserted above rows made before it. Qt's Tab order is the order widgets
// joined their window.
//
//   FocusOrder::chain({picker, serverField, checkButton});
//
// GUI thread.
#pragma once

#include <vector>

class QWidget;

namespace velmo::FocusOrder {

// The widgets at and under `root` that Tab stops at (whatever is shown
// now), in the order Tab reaches them now.
std::vector<QWidget*> stops(QWidget* root);

// Puts the widgets one after another in Tab's order, from where the first
// of them Tab reaches now stands. Widgets Tab never stops at are left out.
void chain(const std::vector<QWidget*>& widgets);

// The widgets made since `last` was the end of its window's chain (new
// widgets join a window's chain at its end) that Tab stops at, in order:
// found from the end of the chain, without a walk over the whole window.
std::vector<QWidget*> stopsAfter(QWidget* last);
// Puts the widgets one after another in Tab's order right after `anchor`.
// Widgets Tab never stops at are left out.
void follow(QWidget* anchor, const std::vector<QWidget*>& widgets);

}  // namespace velmo::FocusOrder
