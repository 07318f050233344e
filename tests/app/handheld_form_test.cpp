#include "app/look/handheld_form.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLayout>

#include "app/look/handheld_toggle.h"
#include "app/look/motion.h"
#include "app/look/small_views.h"
#include "app/look/theme.h"

namespace velmo {
namespace VELMO_UNITY_ID {

QImage render(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

TEST(HandheldForm, SectionsShowOnlyThePartsTheyHave) {
  HandheldForm form;
  auto* full = form.addSection(QStringLiteral("Sound"), QStringLiteral("A footer"));
  full->addRow(new HandheldToggle(QStringLiteral("Play sounds")));
  auto* cardOnly = form.addSection();
  cardOnly->addRow(new HandheldLabeledRow(QStringLiteral("Volume"), QStringLiteral("60 %")));
  auto* noRows = form.addSection(QStringLiteral("Header"), QStringLiteral("Footer"));

  EXPECT_NE(full->header(), nullptr);
  EXPECT_EQ(full->header()->text(), QStringLiteral("Sound"));
  EXPECT_NE(full->card(), nullptr);
  EXPECT_NE(full->footer(), nullptr);
  EXPECT_EQ(cardOnly->header(), nullptr);
  EXPECT_EQ(cardOnly->footer(), nullptr);
  EXPECT_NE(cardOnly->card(), nullptr);
  EXPECT_EQ(noRows->card(), nullptr);
  EXPECT_NE(noRows->header(), nullptr);
  EXPECT_EQ(full->footer()->textFormat(), Qt::PlainText);
}

TEST(HandheldForm, CardDrawsBorderRulesAndAHardShadowInsideItsRectangle) {
  Motion::setReduced(true);
  HandheldSectionCard card;
  Theme::setAppearance(&card, Appearance::light);
  card.addRow(new HandheldToggle(QStringLiteral("One")));
  card.addRow(new HandheldToggle(QStringLiteral("Two")));
  card.addRow(new HandheldToggle(QStringLiteral("Three")));
  // Rules between rows only: two for three rows.
  EXPECT_EQ(card.findChildren<DottedRule*>().size(), 2);
  card.resize(300, card.sizeHint().height());
  card.layout()->activate();
  const QImage img = render(card);
  const int w = card.width();
  const int h = card.height();
  EXPECT_EQ(card.bodyRect(), QRectF(0, 0, w - 3, h - 3));
  // Border inside the body, 1.5 points: the first column is edge, the third paper.
  EXPECT_EQ(img.pixel(0, h / 2), Theme::edge.light.rgb());
  EXPECT_EQ(img.pixel(3, h / 2), Theme::paper.light.rgb());
  // The shadow: solid drop colour, 3 points right and down, never blurred.
  EXPECT_EQ(img.pixel(w - 2, h / 2), Theme::drop.light.rgb());
  EXPECT_EQ(img.pixel(w / 2, h - 1), Theme::drop.light.rgb());
  EXPECT_EQ(qAlpha(img.pixel(1, h - 1)), 0);
  // Radius 12: the corner is clear.
  EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0);
  // Rows: 10 points above the first row's content, inside 2 points of card padding.
  const QWidget* firstRow = card.findChildren<HandheldToggle*>().first();
  EXPECT_EQ(firstRow->mapTo(&card, QPoint(0, 0)), QPoint(14, 2 + 10));
  Motion::setReduced(false);
}

TEST(HandheldForm, RowsComeAndGoWithTheirRules) {
  HandheldFormSection section(QStringLiteral("Rows"));
  auto* a = new HandheldToggle(QStringLiteral("A"));
  auto* b = new HandheldToggle(QStringLiteral("B"));
  auto* c = new HandheldToggle(QStringLiteral("C"));
  section.addRow(a);
  section.addRow(c);
  section.insertRow(1, b);
  HandheldSectionCard* card = section.card();
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->row(0), a);
  EXPECT_EQ(card->row(1), b);
  EXPECT_EQ(card->row(2), c);
  const auto visibleRules = [&] {
    int n = 0;
    for (auto* rule : card->findChildren<DottedRule*>()) n += rule->isVisibleTo(card) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(visibleRules(), 2);
  // A hidden first row takes its rule along: the next row is first now.
  a->hide();
  EXPECT_EQ(visibleRules(), 1);
  EXPECT_EQ(card->visibleRowCount(), 2);
  a->show();
  EXPECT_EQ(visibleRules(), 2);
  section.removeRow(b);
  EXPECT_EQ(card->rowCount(), 2);
  EXPECT_EQ(card->row(1), c);
  EXPECT_EQ(visibleRules(), 1);
  // No visible row: no card, header still there.
  a->hide();
  c->hide();
  EXPECT_EQ(section.card(), nullptr);
  EXPECT_NE(section.header(), nullptr);
  c->show();
  EXPECT_NE(section.card(), nullptr);
  EXPECT_EQ(visibleRules(), 0);
  section.clearRows();
  EXPECT_EQ(card->rowCount(), 0);
  EXPECT_EQ(section.card(), nullptr);
}

TEST(HandheldForm, ContentHasTheFormsPaddingAndSpacing) {
  HandheldForm form;
  form.resize(400, 600);
  auto* a = form.addSection(QStringLiteral("First"));
  a->addRow(new HandheldToggle(QStringLiteral("Row")));
  auto* b = form.addSection(QStringLiteral("Second"));
  b->addRow(new HandheldToggle(QStringLiteral("Row")));
  form.show();
  form.content()->layout()->activate();
  EXPECT_EQ(a->geometry().topLeft(), QPoint(24, 24));
  EXPECT_EQ(b->geometry().top(), a->geometry().bottom() + 1 + 22);
  EXPECT_EQ(a->geometry().width(), form.viewport()->width() - 48);
}

TEST(HandheldForm, LabeledRowKeepsItsLabelAndContentApart) {
  HandheldLabeledRow row(QStringLiteral("Volume"), QStringLiteral("60 %"));
  row.resize(row.sizeHint());
  row.layout()->activate();
  auto* value = qobject_cast<QLabel*>(row.content());
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->textFormat(), Qt::PlainText);
  EXPECT_EQ(row.label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(value->geometry().left() - row.label()->geometry().right() - 1, 12 + 12 + 12);
}

}  // namespace
}  // namespace velmo
