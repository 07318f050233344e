#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo::base64 {
namespace VELMO_UNITY_ID {

TEST(Base64, KnownVectorsRoundTrip) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xFF\xFE", 3), "AP/+"},
      {std::string("\xFB\xFF", 2), "+/8="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode(c.bytes), c.text);
    EXPECT_EQ(decode(c.text), c.bytes);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(decode(encode(all)), all);
}

TEST(Base64, StrictDecodingRejects) {
  const std::string cases[] = {
      "Zg",          // no padding
      "Zg=",         // short padding
      "Zm9v\n",      // line break
      "Zm 9v",       // space
      " Zm9v",
      "Zm9v====",    // a block of only padding
      "Z===",        // one symbol cannot make a byte
      "Zg==Zg==",    // padding in the middle
      "Zm=v",        // "=" inside a block
      "Zh==",        // unused bits set (Zg== is right)
      "Zm9=",        // unused bits set (Zm8= is right)
      "Zm9v-_==",    // URL-safe alphabet is not accepted
      "Zm9v*A==",
      std::string("Zm\0v", 4),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode(text), std::nullopt);
  }
}

TEST(Base64, URLSafeWithoutPadding) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {std::string("\xFB\xFF", 2), "-_8"},
      {std::string("\x00\xFF\xFE", 3), "AP_-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encodeURL(c.bytes), c.text);
    EXPECT_EQ(decodeURL(c.text), c.bytes);
  }
  EXPECT_EQ(decodeURL("Zg=="), "f");  // padding given is accepted
  EXPECT_EQ(decodeURL("Zm9vYg="), "foob");
  for (const std::string text : {"Z", "Zm9vY", "Zm9v*A", "Zh", "Zm 9v"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decodeURL(text), std::nullopt);
  }
}

}  // namespace
}  // namespace velmo::base64
