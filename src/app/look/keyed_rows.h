// keyed_rows::reconcile keeps a list's rows in step with its records by key,
// touching only the rows a change concerns: the rows of records that went
// are dropped, a row is made for each new record, and of the rows that stay
// only those that left their order are moved (the fewest: the rows in their
// longest run that kept its order stand still). A record edited, added,
// removed or moved therefore costs one row, however long the list, and every
// other row keeps its widgets, its editor, its text being typed and the
// keyboard.
//
//   keyed_rows::reconcile(list, rows_,
//       [](const Item& item) -> const std::string& { return item.id; },
//       [this](Row& r) { section_->removeRow(r.row); },             // drop
//       [this](const Item& item) { return makeRow(item); },          // make, not yet placed
//       [this](Row& r, const Row* before) { ... });                  // put r right before `before`
//                                                                     // (null: after the last row)
//
// A row type has a `std::string id`. Two records with one key each get a row
// of their own. GUI thread or any: it only calls what it is given.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmo::keyed_rows {

// What a reconcile did.
struct Changes {
  std::size_t made = 0;
  std::size_t dropped = 0;
  std::size_t moved = 0;
  bool any() const { return made + dropped + moved > 0; }
};

namespace detail {

// Which entries of `values` (all different) lie on one longest increasing
// run, as flags.
inline std::vector<bool> longestRising(const std::vector<std::size_t>& values) {
  std::vector<bool> on(values.size(), false);
  if (std::is_sorted(values.begin(), values.end())) {
    std::fill(on.begin(), on.end(), true);
    return on;
  }
  std::vector<std::size_t> tails;  // index into values of the smallest tail of each length
  std::vector<std::ptrdiff_t> before(values.size(), -1);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                     [&](std::size_t t, std::size_t v) { return values[t] < v; });
    if (at != tails.begin()) before[i] = std::ptrdiff_t(*(at - 1));
    if (at == tails.end())
      tails.push_back(i);
    else
      *at = i;
  }
  for (std::ptrdiff_t i = tails.empty() ? -1 : std::ptrdiff_t(tails.back()); i >= 0; i = before[std::size_t(i)])
    on[std::size_t(i)] = true;
  return on;
}

}  // namespace detail

template <class Record, class Row, class KeyOf, class Drop, class Make, class Place>
Changes reconcile(const std::vector<Record>& list, std::vector<Row>& rows, KeyOf&& keyOf, Drop&& drop, Make&& make,
                  Place&& place) {
  constexpr std::size_t none = std::size_t(-1);
  Changes changes;
  // The rows that stand for the list's first and last records as they are
  // stay as they are: only the stretch between them is looked at, so a
  // record edited, added at the end or removed costs what that stretch
  // costs.
  const std::size_t common = std::min(list.size(), rows.size());
  std::size_t front = 0;
  while (front < common && rows[front].id == keyOf(list[front])) ++front;
  std::size_t back = 0;
  while (back < common - front && rows[rows.size() - 1 - back].id == keyOf(list[list.size() - 1 - back])) ++back;
  if (front == list.size() && front == rows.size()) return changes;
  const std::size_t first = front;
  const std::size_t n = list.size() - front - back;  // records in the stretch
  const std::size_t oldEnd = rows.size() - back;
  // The list's places of each key in the stretch, first to last.
  std::unordered_map<std::string_view, std::size_t> head;
  head.reserve(n);
  std::vector<std::size_t> nextOfKey(n, none);
  {
    std::unordered_map<std::string_view, std::size_t> tail;
    tail.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string_view key = keyOf(list[first + i]);
      const auto [at, fresh] = tail.try_emplace(key, i);
      if (fresh) {
        head.emplace(key, i);
      } else {
        nextOfKey[at->second] = i;
        at->second = i;
      }
    }
  }
  // Each row takes the first place of its key not yet taken; a row with
  // none left goes.
  std::vector<std::size_t> rowOf(n, none);
  std::vector<Row> kept;
  std::vector<std::size_t> targets;
  kept.reserve(oldEnd - first);
  targets.reserve(oldEnd - first);
  for (std::size_t r = first; r < oldEnd; ++r) {
    Row& row = rows[r];
    const auto found = head.find(std::string_view(row.id));
    if (found == head.end() || found->second == none) {
      drop(row);
      ++changes.dropped;
      continue;
    }
    const std::size_t target = found->second;
    found->second = nextOfKey[target];
    rowOf[target] = kept.size();
    targets.push_back(target);
    kept.push_back(std::move(row));
  }
  const std::vector<bool> stays = detail::longestRising(targets);
  // From the end: each row that is new or moves is put right before the row
  // that follows it in the list, which is already where it ends.
  std::vector<Row> out(n);
  const Row* after = back > 0 ? &rows[oldEnd] : nullptr;
  for (std::size_t i = n; i-- > 0;) {
    const Row* before = i + 1 < n ? &out[i + 1] : after;
    const std::size_t k = rowOf[i];
    if (k == none) {
      out[i] = make(list[first + i]);
      place(out[i], before);
      ++changes.made;
    } else {
      out[i] = std::move(kept[k]);
      if (!stays[k]) {
        place(out[i], before);
        ++changes.moved;
      }
    }
  }
  // The stretch in its place between the rows that stayed.
  std::vector<Row> result;
  result.reserve(list.size());
  for (std::size_t r = 0; r < first; ++r) result.push_back(std::move(rows[r]));
  for (Row& row : out) result.push_back(std::move(row));
  for (std::size_t r = oldEnd; r < rows.size(); ++r) result.push_back(std::move(rows[r]));
  rows = std::move(result);
  return changes;
}

}  // namespace velmo::keyed_rows
