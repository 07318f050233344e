// The Privacy & Legal window's content drawn offscreen, light and dark: the
// sidebar on the well with the selected key as an ink cap, the 2-point rule,
// the document on paper no wider than 640 points; and the missing-document
// message in place of a document.
#include "app/guides/legal/legal_view.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QTemporaryDir>

#include "app/guides/legal/legal_model.h"
#include "app/look/motion.h"
#include "app/look/form_controls.h"
#include "app/orb/views/markdown_view.h"
#include "app/orb/views/safe_links.h"
#include "qt/settings_kit.h"

namespace velmo {
namespace VELMO_UNITY_ID {

class LegalViewTest : public ::testing::Test {
 protected:
  void SetUp() override { Motion::setReduced(true); }
  void TearDown() override {
    Motion::setReduced(false);
    legal::setRoot(QStringLiteral(":/Legal"));
  }
};

TEST_F(LegalViewTest, RendersEachDocumentLightAndDark) {
  for (const bool dark : {false, true}) {
    const Appearance appearance = dark ? Appearance::dark : Appearance::light;
    for (LegalDocument document : legal_document::allCases) {
      LegalModel model;
      model.setSelected(document);
      LegalView view(model);
      const QString name = QStringLiteral("legal-%1-%2.png")
                               .arg(QString::fromStdString(legal_document::rawValue(document)),
                                    dark ? QStringLiteral("dark") : QStringLiteral("light"));
      const QImage image = testing::shoot(view, QSize(820, 640), appearance, name);
      EXPECT_EQ(image.pixel(5, 600), Theme::well.resolved(appearance).rgb());
      EXPECT_EQ(image.pixel(240, 600), Theme::edge.resolved(appearance).rgb());
      EXPECT_EQ(image.pixel(241, 600), Theme::edge.resolved(appearance).rgb());
      EXPECT_EQ(image.pixel(243, 600), Theme::paper.resolved(appearance).rgb());
      // The selected key is an ink cap; the others lie on the well.
      for (LegalKey* key : view.keys()) {
        const QPoint inside = key->mapTo(&view, QPoint(4, key->height() / 2 - 1));
        EXPECT_EQ(image.pixel(inside),
                  (key->document() == document ? Theme::ink : Theme::well).resolved(appearance).rgb())
            << legal_document::title(key->document());
      }
      // The text column: 36 points in from the rule, at most 640 wide.
      const QRect column(view.document()->mapTo(&view, QPoint(0, 0)), view.document()->size());
      EXPECT_EQ(column.left(), 242 + 36);
      EXPECT_LE(column.width(), 640);
      EXPECT_EQ(column.top(), 44);
    }
  }
}

TEST_F(LegalViewTest, AMissingDocumentShowsTheMessage) {
  QTemporaryDir empty;
  legal::setRoot(empty.path());
  LegalModel model;
  model.setSelected(LegalDocument::security);
  LegalView view(model);
  for (const bool dark : {false, true}) {
    testing::shoot(view, QSize(820, 640), dark ? Appearance::dark : Appearance::light,
                   dark ? QStringLiteral("legal-missing-dark.png") : QStringLiteral("legal-missing-light.png"));
  }
  EXPECT_EQ(view.document()->text(),
            "Security couldn't be found in this copy of Velmo. It's also at https://velmo.org/security.");
  ASSERT_EQ(view.document()->blocks().size(), 1u) << "one paragraph";
}

TEST_F(LegalViewTest, WideWindowKeepsTheTextAt640Points) {
  LegalModel model;
  LegalView view(model);
  testing::shoot(view, QSize(1400, 700), Appearance::light, QStringLiteral("legal-wide.png"));
  const QRect column(view.document()->mapTo(&view, QPoint(0, 0)), view.document()->size());
  EXPECT_EQ(column.width(), 640);
  EXPECT_EQ(column.left(), 242 + 36) << "leading-aligned";
}

TEST_F(LegalViewTest, QuestionsOpensANewMessageToThePrivacyAddress) {
  std::vector<std::string> opened;
  const SafeLinks::Opener previous = SafeLinks::useOpener([&](const std::string& url) { opened.push_back(url); });
  LegalModel model;
  LegalView view(model);
  ASSERT_NE(view.questions(), nullptr);
  EXPECT_EQ(view.questions()->text(), QStringLiteral("privacy@velmo.org"));
  view.questions()->click();
  SafeLinks::useOpener(previous);
  EXPECT_EQ(opened, std::vector<std::string>{"mailto:privacy@velmo.org"});
}

}  // namespace
}  // namespace velmo
