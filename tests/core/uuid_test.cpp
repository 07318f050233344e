#include "core/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmo::uuid {
namespace VELMO_UNITY_ID {

TEST(Uuid, MadeUuidsAreUpperCaseVersion4AndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = make();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(parse(id), id);  // already canonical: upper case
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, Parse) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
      {"0f8FAD5b-D9cb-469F-a165-70867728950E", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
      {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
      {"", std::nullopt},
      {"0f8fad5bd9cb469fa16570867728950e", std::nullopt},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", std::nullopt},
      {"0f8fad5b-d9cb-469f-a165-70867728950", std::nullopt},
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", std::nullopt},
      {"0f8fad5b-d9cb-469f-a165_70867728950e", std::nullopt},
      {"0f8fad5b-d9cb-469f-a1650-0867728950e", std::nullopt},
      {"0g8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
      {" f8fad5b-d9cb-469f-a165-70867728950e", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse(c.text), c.expected);
  }
}

}  // namespace
}  // namespace velmo::uuid
