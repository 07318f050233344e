// The mail tools' reading of the model's arguments and of messages, and
// what they write back, with messages kept as files.
#include "app/actions/mail_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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
  // Reply-To wins over From; a subject that starts with "Re:" keeps it once.
  const MailMessage html = message("html.eml");
  EXPECT_EQ(mail_text::replyLink(html, "x", false, "me@example.org"), "mailto:news@example.org?subject=Re%3A%20Weekly&body=x");
  EXPECT_TRUE(mail_text::replyLink(message("latin1.eml"), "x", false, "me@example.org")
                  .starts_with("mailto:team@example.org?subject=Re%3A%20Caf%C3%A9%20au%20lait&body=x"));
}

}  // namespace
}  // namespace velmo
