#include "app/actions/mail_text.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/model/file_description.h"
#include "core/text.h"
#include "core/tool_arguments.h"

namespace velmo::mail_text {

namespace {

constexpr int defaultLimit = 15;
constexpr int mostListed = 40;
constexpr std::size_t startLength = 500;
constexpr std::size_t readLength = 20000;
constexpr std::size_t nameLength = 200;
constexpr std::size_t mostAttachments = 50;

std::string encode(std::string_view s, std::string_view keep = {}) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

bool sameAddress(const std::string& a, const std::string& b) { return text::foldCase(a) == text::foldCase(b); }

}  // namespace

int listLimit(const JSON& arguments) {
  const auto value = arguments["limit"].number();
  if (!value || std::isnan(*value)) return defaultLimit;
  const double whole = std::trunc(*value);
  return static_cast<int>(std::clamp(whole, 1.0, static_cast<double>(mostListed)));
}

std::optional<std::string> messageID(const JSON& arguments) {
  auto id = tool_arguments::string(arguments, "id");
  if (!id) return std::nullopt;
  std::string_view digits = *id;
  const bool negative = digits.front() == '-';
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // Fits a signed 64-bit number: compared as digit strings past leading zeros.
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  const std::string_view largest = negative ? "9223372036854775808" : "9223372036854775807";
  if (digits.size() > largest.size() || (digits.size() == largest.size() && digits > largest)) return std::nullopt;
  return id;
}

std::optional<std::uint32_t> uid(const std::string& id) {
  std::string_view digits = id;
  if (digits.front() == '-') return std::nullopt;
  if (digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  for (const char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::string listEntry(std::uint32_t uid, const MailMessage& message, const std::string& date) {
  std::string start = text::graphemePrefix(message.text, startLength);
  std::replace(start.begin(), start.end(), '\n', ' ');
  return "[id: " + std::to_string(uid) + "] From " + message.from + ", " + date + "\nSubject: " + message.subject +
         "\n" + start;
}

std::string readText(const MailMessage& message, const std::string& date) {
  return "From " + message.from + ", " + date + "\nSubject: " + message.subject + "\n\n" +
         text::graphemePrefix(message.text, readLength);
}

std::string attachmentLines(const std::vector<Attachment>& attachments) {
  if (attachments.empty()) return {};
  // A sender's name may carry line breaks that would forge lines of their
  // own, or direction overrides that show "exe.pdf" as something else.
  const auto shown = [](const std::string& name) {
    std::u32string out;
    for (const char32_t c : text::toUTF32(name)) {
      const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029;
      const bool direction = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
                             c == 0x200F || c == 0x061C;
      if (direction) continue;
      out.push_back(control ? U' ' : c);
    }
    return text::graphemePrefix(text::trim(text::fromUTF32(out)), nameLength);
  };
  std::string out = "\n\nAttached, not opened by Velmo:";
  std::size_t listed = 0;
  for (const Attachment& a : attachments) {
    if (listed == mostAttachments) break;
    const std::string name = shown(a.name);
    out += "\n- " + (name.empty() ? "unnamed " + a.type : name) + ", " + FileDescription::formatFileSize(a.bytes);
    ++listed;
  }
  if (attachments.size() > listed) out += "\n- and " + std::to_string(attachments.size() - listed) + " more";
  return out;
}

std::string replyLink(const MailMessage& message, const std::string& body, bool replyAll,
                      const std::string& accountAddress) {
  const std::vector<std::string>& to = message.replyTo;
  std::vector<std::string> cc;
  if (replyAll) {
    for (const auto* list : {&message.to, &message.cc}) {
      for (const auto& address : *list) {
        const auto same = [&](const std::string& other) { return sameAddress(address, other); };
        if (sameAddress(address, accountAddress) || std::any_of(to.begin(), to.end(), same) ||
            std::any_of(cc.begin(), cc.end(), same))
          continue;
        cc.push_back(address);
      }
    }
  }
  const std::string subject =
      text::lowercased(message.subject.substr(0, 3)) == "re:" ? message.subject : "Re: " + message.subject;
  std::string link = "mailto:" + encode(text::join(to, ","), "@,+") + "?subject=" + encode(subject) +
                     "&body=" + encode(body);
  // In the query a "+" is written %2B, as in a new draft's: a mail app may
  // read a bare one as a space.
  if (!cc.empty()) link += "&cc=" + encode(text::join(cc, ","), "@,");
  if (!message.messageID.empty()) link += "&in-reply-to=" + encode("<" + message.messageID + ">");
  return link;
}

}  // namespace velmo::mail_text
