// The mail tools' reading of the model's arguments and of messages, and
// what they write back, with messages kept as files.
#include "app/actions/mail_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/text.h"

namespace velmo {
namespace VELMO_UNITY_ID {

MailMessage message(const std::string& name) {
  std::ifstream file(std::string(VELMO_TEST_DATA_DIR) + "/mail/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return MailMessage::parse(bytes.str());
}

TEST(MailText, ListLimit) {
  struct Case {
    JSON arguments;
    int limit;
  } cases[] = {
      {JSON::emptyObject(), 15},
      {JSON::object({{"limit", 0}}), 1},
      {JSON::object({{"limit", -3}}), 1},
      {JSON::object({{"limit", JSON::number(7.9)}}), 7},
      {JSON::object({{"limit", 100}}), 40},
      {JSON::object({{"limit", JSON::number(1e300)}}), 40},
      {JSON::object({{"limit", "20"}}), 15},
  };
  for (const auto& c : cases) EXPECT_EQ(mail_text::listLimit(c.arguments), c.limit) << c.arguments.encodedString();
}

TEST(MailText, MessageIDs) {
  struct Case {
    const char* id;
    std::optional<std::string> accepted;
    std::optional<std::uint32_t> uid;
  } cases[] = {
      {"42", "42", 42u},
      {" 42 ", "42", 42u},
      {"+42", "+42", 42u},
      {"-42", "-42", std::nullopt},
      {"0", "0", std::nullopt},
      {"9223372036854775807", "9223372036854775807", std::nullopt},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"4294967295", "4294967295", 4294967295u},
      {"abc", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
      {"1.5", std::nullopt, std::nullopt},
      {"4 2", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto id = mail_text::messageID(JSON::object({{"id", c.id}}));
    EXPECT_EQ(id, c.accepted) << c.id;
    if (id) {
      EXPECT_EQ(mail_text::uid(*id), c.uid) << c.id;
    }
  }
  EXPECT_EQ(mail_text::messageID(JSON::object({{"id", 42}})), std::nullopt);
}

TEST(MailText, ReadsMessages) {
  const MailMessage alternative = message("alternative.eml");
  EXPECT_EQ(alternative.from, "Ann Lee <ann@example.org>");
  EXPECT_EQ(alternative.subject, "Plans");
  EXPECT_EQ(alternative.text, "Hi\nsee below");
  EXPECT_EQ(alternative.messageID, "plans-1@example.org");

  const MailMessage latin1 = message("latin1.eml");
  EXPECT_EQ(latin1.from, "bo@example.org");
  EXPECT_EQ(latin1.subject, "Café au lait");
  EXPECT_EQ(latin1.text, "Café at noon\n");
  EXPECT_EQ(latin1.replyTo, std::vector<std::string>{"team@example.org"});

  const MailMessage html = message("html.eml");
  EXPECT_NE(html.text.find("All & more"), std::string::npos) << html.text;
  EXPECT_EQ(html.text.find('<'), std::string::npos) << html.text;
}

// 8-bit text that names no charset, or wrongly names UTF-8 or ASCII, reaches
// the model whole and as valid UTF-8: read as UTF-8 where it is, else as
// Windows-1252.
TEST(MailText, ReadsEightBitTextWithoutACharset) {
  struct Case {
    const char* file;
    std::string from, subject, text;
  } cases[] = {
      {"eight_bit.eml", "Bo \u00C9mile <bo@example.org>", "Caf\u00E9 au lait",
       "Caf\u00E9 at noon \u2013 na\u00EFve \u20AC 5\n"},
      {"eight_bit_html.eml", "news@example.org", "Weekly", "Gr\u00FC\u00DFe aus K\u00F6ln"},
      {"eight_bit_ascii.eml", "ann@example.org", "Men\u00FC", "Men\u00FC: Sp\u00E4tzle = 5 \u20AC\n"},
      {"utf8_undeclared.eml", "ann@example.org", "Plain", "Caf\u00E9 \u2013 ok\n"},
  };
  for (const auto& c : cases) {
    const MailMessage m = message(c.file);
    EXPECT_EQ(m.from, c.from) << c.file;
    EXPECT_EQ(m.subject, c.subject) << c.file;
    EXPECT_EQ(text::trim(m.text), text::trim(c.text)) << c.file;
    EXPECT_TRUE(text::isValidUTF8(m.text)) << c.file;
  }
  // Whatever the bytes, the list and read texts are UTF-8.
  const MailMessage raw = message("eight_bit.eml");
  EXPECT_TRUE(text::isValidUTF8(mail_text::listEntry(1, raw, "d")));
  EXPECT_TRUE(text::isValidUTF8(mail_text::readText(raw, "d")));
}

TEST(MailText, ListAndReadLines) {
  EXPECT_EQ(mail_text::listEntry(7, message("alternative.eml"), "Mar 15, 2027, 9:00 AM"),
            "[id: 7] From Ann Lee <ann@example.org>, Mar 15, 2027, 9:00 AM\nSubject: Plans\nHi see below");
  MailMessage long_;
  long_.from = "a@b";
  long_.subject = "S";
  long_.text = std::string(30000, 'y');
  EXPECT_EQ(mail_text::listEntry(1, long_, "d").size(), std::string("[id: 1] From a@b, d\nSubject: S\n").size() + 500);
  EXPECT_EQ(mail_text::readText(long_, "d"), "From a@b, d\nSubject: S\n\n" + std::string(20000, 'y'));
}

TEST(MailText, ReplyLinks) {
  const MailMessage plans = message("alternative.eml");
  EXPECT_EQ(mail_text::replyLink(plans, "Sure,\n\nsee you", false, "me@example.org"),
            "mailto:ann@example.org?subject=Re%3A%20Plans&body=Sure%2C%0A%0Asee%20you"
            "&in-reply-to=%3Cplans-1%40example.org%3E");
  // To all: the others of To and Cc, never the account itself (any case).
  EXPECT_EQ(mail_text::replyLink(plans, "", true, "me@example.org"),
            "mailto:ann@example.org?subject=Re%3A%20Plans&body=&cc=bo@example.org,cy@example.org"
            "&in-reply-to=%3Cplans-1%40example.org%3E");
  // Without a known address of the user's own nobody is left out.
  EXPECT_EQ(mail_text::replyLink(plans, "", true, ""),
            "mailto:ann@example.org?subject=Re%3A%20Plans&body=&cc=me@example.org,bo@example.org,cy@example.org"
            "&in-reply-to=%3Cplans-1%40example.org%3E");
  // A "+" in the query is %2B, in the copies as in the body; the path keeps it.
  MailMessage tagged;
  tagged.replyTo = {"ann+lists@example.org"};
  tagged.to = {"me@example.org", "bo+work@example.org"};
  tagged.cc = {"cy+x@example.org"};
  tagged.subject = "Tags";
  EXPECT_EQ(mail_text::replyLink(tagged, "1+1", true, "me@example.org"),
            "mailto:ann+lists@example.org?subject=Re%3A%20Tags&body=1%2B1&cc=bo%2Bwork@example.org,cy%2Bx@example.org");
  // Reply-To wins over From; a subject that starts with "Re:" keeps it once.
  const MailMessage html = message("html.eml");
  EXPECT_EQ(mail_text::replyLink(html, "x", false, "me@example.org"), "mailto:news@example.org?subject=Re%3A%20Weekly&body=x");
  EXPECT_TRUE(mail_text::replyLink(message("latin1.eml"), "x", false, "me@example.org")
                  .starts_with("mailto:team@example.org?subject=Re%3A%20Caf%C3%A9%20au%20lait&body=x"));
}

}  // namespace
}  // namespace velmo
