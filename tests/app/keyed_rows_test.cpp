#include "app/look/keyed_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmo {
namespace VELMO_UNITY_ID {

struct Row {
  std::string id;
  int serial = 0;  // which making of a row this is
};

// A container of placed rows, as a layout holds them: rows are put before
// another row (by identity) or at the end.
struct Shelf {
  std::vector<int> order;  // serials
  void place(int serial, const Row* before) {
    std::erase(order, serial);
    const auto at = before ? std::find(order.begin(), order.end(), before->serial) : order.end();
    order.insert(at, serial);
  }
};

struct Result {
  keyed_rows::Changes changes;
  std::vector<std::string> rows;     // the rows' keys, in their order
  std::vector<std::string> shelved;  // the keys in the container's order
  std::vector<int> kept;             // serials of the rows made before
};

Result reconcile(const std::vector<std::string>& from, const std::vector<std::string>& to) {
  std::vector<Row> rows;
  Shelf shelf;
  int serial = 0;
  for (const std::string& id : from) {
    rows.push_back({id, ++serial});
    shelf.order.push_back(serial);
  }
  std::vector<std::pair<int, std::string>> keyOf;
  for (const Row& r : rows) keyOf.push_back({r.serial, r.id});
  Result out;
  out.changes = keyed_rows::reconcile(
      to, rows, [](const std::string& id) -> const std::string& { return id; },
      [&](const Row& r) { std::erase(shelf.order, r.serial); },
      [&](const std::string& id) {
        Row r{id, ++serial};
        keyOf.push_back({r.serial, id});
        return r;
      },
      [&](Row& r, const Row* before) { shelf.place(r.serial, before); });
  for (const Row& r : rows) {
    out.rows.push_back(r.id);
    if (r.serial <= int(from.size())) out.kept.push_back(r.serial);
  }
  for (int s : shelf.order)
    for (const auto& [k, id] : keyOf)
      if (k == s) out.shelved.push_back(id);
  return out;
}

// The rows end in the list's order, in the container too, and only the rows
// a change concerns are made, dropped or moved: a move of one record moves
// one row, however far it goes.
TEST(KeyedRows, TouchesOnlyTheRowsAChangeConcerns) {
  struct Case {
    const char* name;
    std::vector<std::string> from, to;
    std::size_t made, dropped, moved;
  };
  const std::vector<Case> cases = {
      {"nothing changed", {"a", "b", "c"}, {"a", "b", "c"}, 0, 0, 0},
      {"added at the end", {"a", "b", "c"}, {"a", "b", "c", "d"}, 1, 0, 0},
      {"added first", {"a", "b", "c"}, {"d", "a", "b", "c"}, 1, 0, 0},
      {"added in the middle", {"a", "b", "c"}, {"a", "d", "b", "c"}, 1, 0, 0},
      {"removed from the middle", {"a", "b", "c", "d"}, {"a", "c", "d"}, 0, 1, 0},
      {"the first moved to the end", {"a", "b", "c", "d", "e"}, {"b", "c", "d", "e", "a"}, 0, 0, 1},
      {"the last moved first", {"a", "b", "c", "d", "e"}, {"e", "a", "b", "c", "d"}, 0, 0, 1},
      {"two swapped", {"a", "b", "c", "d"}, {"a", "c", "b", "d"}, 0, 0, 1},
      {"reversed", {"a", "b", "c", "d"}, {"d", "c", "b", "a"}, 0, 0, 3},
      {"one out, one in, one moved", {"a", "b", "c", "d"}, {"d", "a", "x", "c"}, 1, 1, 1},
      {"emptied", {"a", "b"}, {}, 0, 2, 0},
      {"filled", {}, {"a", "b"}, 2, 0, 0},
      {"a key twice: a row each", {"a", "b"}, {"a", "b", "a"}, 1, 0, 0},
      {"a key once less", {"a", "b", "a"}, {"a", "b"}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = reconcile(c.from, c.to);
    EXPECT_EQ(r.rows, c.to);
    EXPECT_EQ(r.shelved, c.to);
    EXPECT_EQ(r.changes.made, c.made);
    EXPECT_EQ(r.changes.dropped, c.dropped);
    EXPECT_EQ(r.changes.moved, c.moved);
  }
}

// A long list with one record moved far moves that one row.
TEST(KeyedRows, OneMoveInALongListMovesOneRow) {
  std::vector<std::string> from;
  for (int i = 0; i < 2000; ++i) from.push_back("record-" + std::to_string(i));
  std::vector<std::string> to = from;
  std::rotate(to.begin() + 10, to.begin() + 11, to.end());
  const Result r = reconcile(from, to);
  EXPECT_EQ(r.rows, to);
  EXPECT_EQ(r.shelved, to);
  EXPECT_EQ(r.changes.moved, 1u);
  EXPECT_EQ(r.changes.made, 0u);
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo
