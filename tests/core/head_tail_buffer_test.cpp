#include "core/head_tail_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo {
namespace VELMO_UNITY_ID {

TEST(HeadTailBuffer, KeepsStartAndEnd) {
  struct Case {
    const char* name;
    std::size_t keep;
    std::vector<std::string> pieces;
    std::string head, tail;
    std::uint64_t droppedBytes, droppedScalars;
  };
  const std::vector<Case> cases = {
      {"fits", 4, {"ab", "cd"}, "abcd", "", 0, 0},
      {"fits in head and tail", 4, {"abcdef"}, "abcd", "ef", 0, 0},
      {"drops the middle", 2, {"ab", "cde", "fg"}, "ab", "fg", 3, 3},
      {"many small pieces", 3, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "abc", "hij", 4, 4},
      {"counts scalars, not bytes", 1, {"a", "\xC3\xA9\xC3\xA9", "z"}, "a", "z", 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeadTailBuffer buffer(c.keep);
    std::uint64_t total = 0;
    for (const auto& piece : c.pieces) {
      buffer.append(piece);
      total += piece.size();
    }
    EXPECT_EQ(buffer.head(), c.head);
    EXPECT_EQ(buffer.tail(), c.tail);
    EXPECT_EQ(buffer.droppedBytes(), c.droppedBytes);
    EXPECT_EQ(buffer.droppedScalars(), c.droppedScalars);
    EXPECT_EQ(buffer.complete(), c.droppedBytes == 0);
    EXPECT_EQ(buffer.size(), total);
    EXPECT_EQ(buffer.bytes(), c.head + c.tail);
  }
}

TEST(HeadTailBuffer, LongStreamStaysBounded) {
  HeadTailBuffer buffer(100);
  for (int i = 0; i < 100000; ++i) buffer.append(std::to_string(i % 10));
  EXPECT_EQ(buffer.size(), 100000u);
  EXPECT_EQ(buffer.tail().size(), 100u);
  EXPECT_EQ(buffer.tail().substr(90), "0123456789");
  EXPECT_EQ(buffer.droppedBytes(), 100000u - 200u);
}

}  // namespace
}  // namespace velmo
