#include "app/orb/page_reader.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "core/process.h"
#include "core/text.h"
#include "qt/test_home.h"

namespace velmo {
namespace VELMO_UNITY_ID {

namespace fs = std::filesystem;
using PageReader::Page;
using PageReader::TextCollector;
using Role = AccessibleRole;
using Element = std::shared_ptr<InMemoryElement>;

Element node(Role role, std::vector<Element> children = {}) {
  Element element = InMemoryElement::make(role);
  for (auto& child : children) element->add(child);
  return element;
}

Element label(const std::string& value) {
  Element element = InMemoryElement::make(Role::staticText);
  element->textValue = value;
  return element;
}

// An element with text of its own, U+FFFC standing for each child.
Element withText(Role role, const std::string& value, std::vector<Element> children = {}) {
  Element element = node(role, std::move(children));
  element->textValue = value;
  return element;
}

std::string walk(const Element& root) {
  TextCollector collector(root);
  collector.walkAll();
  return collector.text();
}

const std::string object = "\xEF\xBF\xBC";

TEST(PageReaderWalk, JoinsTextsAndEndsBlocksWithOneLineFeed) {
  struct Case {
    const char* name;
    Element tree;
    std::string text;
  } cases[] = {
      {"adjacent static texts", node(Role::webArea, {label("Hello"), label("world")}), "Hello world"},
      {"no space after white space", node(Role::webArea, {label("Hello "), label("world")}), "Hello world"},
      {"no space before white space", node(Role::webArea, {label("Hello"), label(" world")}), "Hello world"},
      {"list items", node(Role::webArea, {node(Role::list, {node(Role::listItem, {label("One")}),
                                                           node(Role::listItem, {label("Two")})})}),
       "One\nTwo\n"},
      {"nested groups", node(Role::webArea, {node(Role::group, {node(Role::group, {node(Role::paragraph, {label("A")})})}),
                                             node(Role::heading, {label("B")})}),
       "A\nB\n"},
      {"empty blocks add nothing", node(Role::webArea, {node(Role::group), node(Role::paragraph, {label("X")})}), "X\n"},
      {"controls, images and bars are left out with their insides",
       node(Role::webArea, {node(Role::button, {label("Click")}), node(Role::image, {label("alt")}),
                            node(Role::toolbar, {label("tools")}), node(Role::menuBar, {label("File")}),
                            withText(Role::textField, "typed"), node(Role::checkBox, {label("Tick")}),
                            node(Role::radioButton, {label("Pick")}), node(Role::menuButton, {label("More")}),
                            node(Role::comboBox, {label("Choice")}), label("Body")}),
       "Body"},
      {"an embedded link sits in its paragraph's text",
       node(Role::webArea, {withText(Role::paragraph, "Read " + object + " now.", {withText(Role::link, "more")})}),
       "Read more now.\n"},
      {"blocks inside a paragraph's text",
       withText(Role::webArea, object + object,
                {withText(Role::heading, "Title"), withText(Role::paragraph, "Body text")}),
       "Title\nBody text\n"},
      {"a text area gives no typed text", node(Role::webArea, {label("Before"), withText(Role::textArea, "typed"),
                                                              label("After")}),
       "Before\nAfter"},
      {"static text falls back to its name",
       [] {
         Element named = InMemoryElement::make(Role::staticText, "Named");
         return node(Role::webArea, {named});
       }(),
       "Named"},
  };
  for (const Case& c : cases) EXPECT_EQ(walk(c.tree), c.text) << c.name;
}

TEST(PageReaderWalk, StopsAtItsBounds) {
  // Depth: the web area is depth 0; depth 60 is not visited.
  auto chain = [](int depth, const std::string& value) {
    Element leaf = label(value);
    for (int i = 0; i < depth; ++i) leaf = node(Role::group, {leaf});
    return leaf;
  };
  EXPECT_TRUE(text::startsWith(walk(chain(59, "deep")), "deep"));
  EXPECT_EQ(text::trim(walk(chain(60, "too deep"))), "");

  // 9000 elements at most.
  Element many = node(Role::webArea);
  for (int i = 0; i < 9500; ++i) many->add(label("x"));
  TextCollector counted(many);
  counted.walkAll();
  EXPECT_EQ(counted.visited(), 9000);

  // 60000 characters: the walk stops once the text holds them (the last
  // value may overshoot).
  Element long_ = node(Role::webArea);
  for (int i = 0; i < 100; ++i) long_->add(label(std::string(1000, 'a')));
  TextCollector capped(long_);
  capped.walkAll();
  EXPECT_GE(capped.characters(), 60000u);
  EXPECT_LT(capped.characters(), 61100u);
  EXPECT_EQ(text::graphemeCount(capped.text()), capped.characters());

  // 1.5 seconds from its start: a walk that started that long ago reads nothing.
  TextCollector late(node(Role::webArea, {label("never")}),
                     TextCollector::Clock::now() - PageReader::walkTimeLimit);
  late.walkAll();
  EXPECT_EQ(late.text(), "");
  EXPECT_EQ(late.visited(), 0);
}

TEST(PageReaderSearch, FindsTheShallowestWebAreaWithinItsBounds) {
  auto search = [](const Element& start, int depth = PageReader::searchDepth) {
    PageReader::RoleSearch finder(Role::webArea, start, depth);
    while (!finder.step()) {
    }
    return finder.found();
  };
  Element deep = node(Role::webArea);
  Element shallow = node(Role::webArea);
  Element window = node(Role::window, {node(Role::group, {node(Role::group, {deep})}), node(Role::group, {shallow})});
  EXPECT_EQ(search(window), shallow);

  auto atLevel = [](int level) {
    Element target = node(Role::webArea);
    Element top = target;
    for (int i = 0; i < level; ++i) top = node(Role::group, {top});
    return std::make_pair(top, target);
  };
  auto [window13, area13] = atLevel(13);
  EXPECT_EQ(search(window13), area13);
  EXPECT_EQ(search(atLevel(14).first), nullptr);
  EXPECT_EQ(search(window13, 0), nullptr);

  // A level of more than 4000 elements ends the search.
  Element wide = node(Role::window);
  for (int i = 0; i < 4001; ++i) wide->add(node(Role::group));
  wide->childElements.back()->add(node(Role::webArea));
  EXPECT_EQ(search(wide), nullptr);
  Element fits = node(Role::window);
  for (int i = 0; i < 4000; ++i) fits->add(node(Role::group));
  Element area = fits->childElements.back()->add(node(Role::webArea));
  EXPECT_EQ(search(fits), area);
}

class PageReaderRead : public ::testing::Test {
 protected:
  void SetUp() override {
    reader_ = std::make_shared<InMemoryAccessibilityReader>();
    reader_->pid = 4242;
    previous_ = AccessibilityReader::use(reader_);
  }
  void TearDown() override { AccessibilityReader::use(previous_); }

  std::optional<Page> read(std::int64_t pid = 4242) {
    std::optional<std::optional<Page>> result;
    PageReader::read(pid, [&](std::optional<Page> page) { result = std::move(page); });
    EXPECT_FALSE(result.has_value());  // never inside read()
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    return result.value_or(std::nullopt);
  }

  // A window holding a web area with the given text.
  Element browser(const std::string& body, std::optional<std::string> title, std::optional<std::string> url) {
    Element area = node(Role::webArea, {node(Role::paragraph, {label(body)})});
    area->nameValue = std::move(title);
    area->document = std::move(url);
    Element window = node(Role::window, {node(Role::toolbar), node(Role::group, {area})});
    window->nameValue = "Browser window";
    reader_->window = window;
    return window;
  }

  std::shared_ptr<InMemoryAccessibilityReader> reader_;
  std::shared_ptr<AccessibilityReader> previous_;
};

const std::string article =
    "A long enough article text that certainly holds more than eighty characters once it is trimmed.";

TEST_F(PageReaderRead, AWebPageGivesItsTextTitleAndAddress) {
  browser(article, "Article", "https://example.org/a?b=1");
  EXPECT_EQ(read(), (Page{Page::Kind::web, "Article", "https://example.org/a?b=1", article}));

  struct Case {
    std::optional<std::string> title;
    std::optional<std::string> url;
    std::string expected;
  } cases[] = {
      {std::nullopt, "https://news.example.com/x", "Browser window"},  // the window's title
      {"", "https://news.example.com/x", "news.example.com"},          // an empty title: the host
      {"", std::nullopt, "Web page"},
  };
  for (const Case& c : cases) {
    browser(article, c.title, c.url);
    const auto page = read();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->title, c.expected);
    EXPECT_EQ(page->url, c.url);
  }
}

TEST_F(PageReaderRead, TooLittleWebTextIsNoPageEvenWithADocument) {
  const std::string file = testing::testHome() + "/blank.md";
  std::ofstream(file) << article;
  Element window = browser(std::string(80, 'x'), "Blank", "about:blank");
  window->document = "file://" + file;
  EXPECT_EQ(read(), std::nullopt);
}

TEST_F(PageReaderRead, ADocumentAppGivesTheFileItShows) {
  const std::string dir = testing::testHome() + "/docs";
  fs::create_directories(dir);
  std::ofstream(dir + "/Notes on things.md") << "# Notes\n\nSome notes.\n";
  std::ofstream(dir + "/bad.txt", std::ios::binary) << "caf\xe9";
  Element window = node(Role::window, {node(Role::textArea)});
  window->nameValue = "Notes on things.md - Editor";
  reader_->window = window;

  window->document = "file://" + dir + "/Notes%20on%20things.md";
  EXPECT_EQ(read(), (Page{Page::Kind::document, "Notes on things.md", dir + "/Notes on things.md",
                          "# Notes\n\nSome notes.\n"}));

  // A document element inside the window may report the file instead.
  window->document.reset();
  Element inner = window->add(node(Role::document));
  inner->document = "file://" + dir + "/Notes%20on%20things.md";
  EXPECT_TRUE(read());
  inner->document.reset();

  for (const std::string& url : {std::string("https://example.org/doc.md"), "file://" + dir + "/bad.txt",
                                 "file://" + dir + "/missing.md", std::string("not a url")}) {
    window->document = url;
    EXPECT_EQ(read(), std::nullopt) << url;
  }
}

TEST_F(PageReaderRead, NothingWithoutTrustOrWindow) {
  browser(article, "Article", std::nullopt);
  EXPECT_EQ(read(999), std::nullopt);  // another app
  reader_->trusted = false;
  EXPECT_EQ(read(), std::nullopt);
  reader_->trusted = true;
  reader_->window = nullptr;
  EXPECT_EQ(read(), std::nullopt);
}

TEST(PageReaderDocument, EachKindHasItsReader) {
  const std::string dir = testing::testHome() + "/kinds";
  fs::create_directories(dir + "/Bundle.rtfd");
  auto put = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    return dir + "/" + name;
  };
  put("Bundle.rtfd/TXT.rtf", R"({\rtf1 In the bundle})");
  struct Case {
    std::string path;
    std::optional<std::string> text;
  } cases[] = {
      {put("page.HTML", "<p>Source &amp; all</p>"), "<p>Source &amp; all</p>"},  // its source text
      {put("data.yml", "a: 1\n"), "a: 1\n"},
      {put("note.rtf", R"({\rtf1\ansi Rich\par text})"), "Rich\ntext"},
      {dir + "/Bundle.rtfd", "In the bundle"},
      {put("latin1.md", "caf\xe9"), std::nullopt},
      {put("page.webarchive", "bplist00"), std::nullopt},
      {put("script.sh", "echo hi"), std::nullopt},  // not a document kind of the page reader
  };
  for (const Case& c : cases) {
    const auto body = PageReader::documentText(c.path);
    if (c.text) {
      ASSERT_TRUE(body) << c.path;
      EXPECT_EQ(text::trim(*body), text::trim(*c.text)) << c.path;
    } else {
      EXPECT_EQ(body, std::nullopt) << c.path;
    }
  }
  // A long text gives its first 60000 characters.
  const auto long_ = PageReader::documentText(put("long.txt", std::string(70000, 'x')));
  ASSERT_TRUE(long_);
  EXPECT_EQ(long_->size(), PageReader::documentCharacterLimit);
}

TEST(PageReaderDocument, TheCommandLineNamesTheFileInTheTitle) {
  const std::string dir = testing::testHome() + "/cmdline";
  fs::create_directories(dir);
  std::ofstream(dir + "/report.md") << "report";
  process::Options options;
  options.executable = "python3";
  options.arguments = {"-c", "import sys; sys.stdin.read()", "--flag", "other.md", "report.md"};
  options.workingDirectory = dir;
  auto child = process::Child::start(options);
  // The process may not have replaced its command line yet right after the start.
  std::optional<std::string> found;
  (void)QTest::qWaitFor(
      [&] { return (found = PageReader::documentFromCommandLine(child->pid(), "report.md — Editor")).has_value(); },
      5000);
  EXPECT_EQ(found, dir + "/report.md");
  EXPECT_EQ(PageReader::documentFromCommandLine(child->pid(), "Untitled — Editor"), std::nullopt);
  EXPECT_EQ(PageReader::documentFromCommandLine(child->pid(), ""), std::nullopt);
  child->closeInput();
}

}  // namespace
}  // namespace velmo
