#include "app/look/handheld_form.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

#include "app/look/focus_order.h"
#include "app/look/handheld_toggle.h"
#include "app/look/motion.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/theme.h"
#include "qt/pictures.h"
#include "qt/wait_until.h"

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

// A card painted in parts (rows moving or repainting inside it) shows in
// each part what the card drawn whole shows there: its paper inside, and
// its border, corners and shadow where a part reaches them; whatever its
// size, scale and appearance, changed after it was painted. (An edge pixel
// may round a few steps apart: drawn through the widget at scale 2 it does
// so also when the card is rasterised whole.)
TEST(HandheldForm, ACardPaintedInPartsShowsWhatTheWholeCardShows) {
  Motion::setReduced(true);
  HandheldSectionCard card;
  for (int i = 0; i < 12; ++i) card.addRow(new HandheldToggle(QStringLiteral("Row %1").arg(i)));
  card.resize(320, card.sizeHint().height());
  card.layout()->activate();
  const QSize sizes[] = {card.size(), QSize(320, 30), QSize(320, 35), QSize(320, 36), QSize(320, 37),
                         QSize(101, 60), QSize(320, 600)};
  struct Part {
    const char* what;
    std::function<QRegion(int w, int h)> region;
  };
  const Part parts[] = {
      {"the whole card", [](int w, int h) { return QRegion(0, 0, w, h); }},
      {"a row's band inside", [](int w, int) { return QRegion(14, 100, w - 31, 40); }},
      {"the whole width of a band", [](int w, int) { return QRegion(0, 100, w, 40); }},
      {"touching the left border", [](int, int) { return QRegion(2, 120, 30, 20); }},
      {"on the border's shaded pixel", [](int, int) { return QRegion(1, 120, 30, 20); }},
      {"touching the right border", [](int w, int) { return QRegion(w - 3 - 12, 120, 10, 20); }},
      {"over the shadow", [](int w, int) { return QRegion(w - 20, 150, 20, 20); }},
      {"the top corner", [](int, int) { return QRegion(0, 0, 40, 30); }},
      {"just below the top corner's arc", [](int, int) { return QRegion(2, 13, 40, 30); }},
      {"inside the top corner's square", [](int, int) { return QRegion(3, 3, 12, 12); }},
      {"on the top corner's arc", [](int, int) { return QRegion(3, 6, 5, 5); }},
      {"the bottom edge", [](int, int h) { return QRegion(20, h - 20, 100, 20); }},
      {"the bottom corners", [](int w, int h) { return QRegion(0, h - 18, 20, 18) + QRegion(w - 22, h - 18, 22, 18); }},
      {"two parts, one inside, one on the border",
       [](int, int) { return QRegion(20, 60, 50, 20) + QRegion(0, 200, 20, 20); }},
      {"two parts inside", [](int, int) { return QRegion(20, 60, 50, 20) + QRegion(100, 200, 60, 30); }},
  };
  for (const QSize size : sizes) {
    card.resize(size);
    const int w = size.width();
    const int h = size.height();
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
      Theme::setAppearance(&card, appearance);
      for (const qreal scale : {1.0, 2.0, 1.5}) {
        const auto image = [&] {
          QImage made(QSize(int(w * scale), int(h * scale)), QImage::Format_ARGB32_Premultiplied);
          made.setDevicePixelRatio(scale);
          made.fill(QColor(255, 0, 255));
          return made;
        };
        // The card drawn whole, as the painter draws it.
        QImage whole = image();
        {
          QPainter p(&whole);
          Paint::card(p, card.bodyRect(), HandheldSectionCard::kRadius, Theme::paper.in(&card),
                      Theme::edge.in(&card), HandheldSectionCard::kBorder, Theme::drop.in(&card),
                      QPointF(HandheldSectionCard::kShadow, HandheldSectionCard::kShadow));
        }
        for (const Part& part : parts) {
          const QRegion region = part.region(w, h) & QRect(0, 0, w, h);
          if (region.isEmpty()) continue;
          SCOPED_TRACE(std::string(part.what) + (appearance == Appearance::dark ? ", dark" : ", light") + ", scale " +
                       std::to_string(scale) + ", " + std::to_string(w) + "x" + std::to_string(h));
          QImage painted = image();
          // render() puts the top left of the region's bounds at the offset given.
          card.render(&painted, region.boundingRect().topLeft(), region, QWidget::RenderFlags());
          int differ = 0;
          for (const QRect& r : region) {
            const QRect pixels(QPoint(int(std::ceil(r.left() * scale)), int(std::ceil(r.top() * scale))),
                               QPoint(int(std::floor((r.right() + 1) * scale)) - 1,
                                      int(std::floor((r.bottom() + 1) * scale)) - 1));
            for (int y = pixels.top(); y <= pixels.bottom(); ++y)
              for (int x = pixels.left(); x <= pixels.right(); ++x)
                differ += testing::apart(painted.pixel(x, y), whole.pixel(x, y)) > 4 ? 1 : 0;
          }
          EXPECT_EQ(differ, 0);
        }
      }
    }
  }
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

TEST(HandheldForm, RowsEaseOpenAndClosed) {
  Motion::setReduced(false);
  HandheldForm form;
  auto* section = form.addSection(QStringLiteral("Rows"));
  auto* a = new HandheldToggle(QStringLiteral("A"));
  auto* b = new HandheldToggle(QStringLiteral("B"));
  section->addRow(a);
  section->addRow(b);
  HandheldSectionCard* card = section->card();
  const auto holder = [](QWidget* row) { return row->parentWidget(); };
  const auto rules = [&] {
    int n = 0;
    for (auto* rule : card->findChildren<DottedRule*>()) n += rule->isVisibleTo(card) ? 1 : 0;
    return n;
  };

  // Off screen there is nothing to see: at once.
  section->setRowShown(b, false);
  EXPECT_FALSE(card->isRowMoving(b));
  EXPECT_TRUE(b->isHidden());
  section->setRowShown(b, true);
  EXPECT_FALSE(b->isHidden());

  form.resize(400, 400);
  form.show();
  ASSERT_TRUE(testing::waitUntil([&] { return holder(b)->height() > 0; }));
  const int full = holder(b)->height();
  section->setRowShown(b, false);
  EXPECT_TRUE(card->isRowMoving(b));
  EXPECT_TRUE(b->isVisible()) << "shown, with its rule, until it has closed";
  EXPECT_EQ(rules(), 1);
  section->setRowShown(b, false);  // the same again changes nothing
  EXPECT_TRUE(card->isRowMoving(b));
  ASSERT_TRUE(testing::waitUntil([&] { return !card->isRowMoving(b); }));
  EXPECT_TRUE(b->isHidden());
  EXPECT_EQ(rules(), 0);
  EXPECT_EQ(holder(b)->maximumHeight(), QWIDGETSIZE_MAX);

  // Opening starts from nothing; turned back on the way, it closes again
  // from where it was.
  section->setRowShown(b, true);
  EXPECT_FALSE(b->isHidden());
  EXPECT_EQ(holder(b)->maximumHeight(), 0);
  section->setRowShown(b, false);
  EXPECT_TRUE(card->isRowMoving(b));
  EXPECT_LT(holder(b)->maximumHeight(), full);
  ASSERT_TRUE(testing::waitUntil([&] { return !card->isRowMoving(b); }));
  EXPECT_TRUE(b->isHidden());

  section->setRowShown(b, true);
  ASSERT_TRUE(testing::waitUntil([&] { return !card->isRowMoving(b) && holder(b)->height() == full; }));
  EXPECT_EQ(holder(b)->maximumHeight(), QWIDGETSIZE_MAX);
  EXPECT_EQ(rules(), 1);

  // Reduce Motion: at once, also for a row on its way.
  section->setRowShown(a, false);
  Motion::setReduced(true);
  section->setRowShown(a, true);
  EXPECT_FALSE(card->isRowMoving(a));
  EXPECT_FALSE(a->isHidden());
  EXPECT_EQ(holder(a)->maximumHeight(), QWIDGETSIZE_MAX);
  section->setRowShown(a, false);
  EXPECT_TRUE(a->isHidden());
  Motion::setReduced(false);
}

// Counts the frames in which a widget is drawn at another height than its own.
struct SqueezedFrames : QObject {
  explicit SqueezedFrames(QWidget* w) : height(w->height()) { w->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++frames;
      squeezed += static_cast<QWidget*>(watched)->height() != height ? 1 : 0;
    }
    return false;
  }
  int height;
  int frames = 0;
  int squeezed = 0;
};

// The card and the form grow with the opening row at every step, so the
// rows around it are never squeezed for a frame.
class HandheldFormMotion : public ::testing::TestWithParam<int> {};

TEST_P(HandheldFormMotion, RowsAroundAMovingRowKeepTheirHeight) {
  Motion::setReduced(false);
  HandheldForm form;
  auto* section = form.addSection(QStringLiteral("Rows"));
  auto* above = new HandheldToggle(QStringLiteral("Above"));
  auto* moving = new HandheldLabeledRow(QStringLiteral("Moving"), QStringLiteral("Value"));
  auto* below = new HandheldToggle(QStringLiteral("Below"));
  section->addRow(above);
  section->addRow(moving);
  section->addRow(below);
  form.addSection(QStringLiteral("Next"))->addRow(new HandheldToggle(QStringLiteral("Next")));
  HandheldSectionCard* card = section->card();
  form.resize(400, GetParam());
  form.show();
  ASSERT_TRUE(testing::waitUntil([&] { return moving->height() > 0 && below->height() > 0; }));
  SqueezedFrames aboveDrawn(above);
  SqueezedFrames belowDrawn(below);

  for (const bool shown : {false, true}) {
    section->setRowShown(moving, shown);
    ASSERT_TRUE(testing::waitUntil([&] { return !card->isRowMoving(moving); }));
  }
  ASSERT_GT(belowDrawn.frames, 0) << "the row below moves, so it is drawn";
  EXPECT_EQ(aboveDrawn.squeezed, 0);
  EXPECT_EQ(belowDrawn.squeezed, 0);
}

// With room to spare, and in a form that scrolls.
INSTANTIATE_TEST_SUITE_P(FormHeights, HandheldFormMotion, ::testing::Values(600, 150));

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


// Rows inserted among others (here above the card's own last row, as a
// page's keys under its list) take their place for Tab, their own widgets in
// their order, whether the card stands after other stops of its window or is
// the window itself, and whatever rows without stops lie between.
TEST(HandheldForm, InsertedRowsTakeTheirPlaceForTab) {
  const auto keys = [](const QString& name, int count) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    for (int i = 0; i < count; ++i) {
      auto* key = new QPushButton(name + QString::number(i));
      key->setFocusPolicy(Qt::StrongFocus);
      line->addWidget(key);
    }
    if (count == 0) line->addWidget(new QLabel(name));
    return row;
  };
  struct Step {
    int index;  // -1: above the last row
    const char* name;
    int keys;
  };
  struct Case {
    const char* name;
    bool keyBefore;  // a stop of the window before the card
    std::vector<Step> steps;
    QStringList expected;
  };
  const std::vector<Case> cases = {
      {"one after another", true, {{-1, "a", 2}, {-1, "b", 1}}, {"first", "a0", "a1", "b0", "z0"}},
      {"at the top", true, {{-1, "a", 1}, {0, "b", 2}, {0, "c", 1}}, {"first", "c0", "b0", "b1", "a0", "z0"}},
      {"in the middle", true, {{-1, "a", 1}, {-1, "c", 1}, {1, "b", 2}}, {"first", "a0", "b0", "b1", "c0", "z0"}},
      {"over a row without stops", true, {{-1, "a", 1}, {-1, "n", 0}, {-1, "c", 1}, {2, "b", 1}},
       {"first", "a0", "b0", "c0", "z0"}},
      {"the card alone", false, {{-1, "a", 1}, {0, "b", 1}, {1, "c", 2}}, {"b0", "c0", "c1", "a0", "z0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    if (c.keyBefore) column->addWidget(new QPushButton(QStringLiteral("first")));
    auto* card = new HandheldSectionCard;
    column->addWidget(card);
    card->addRow(keys(QStringLiteral("z"), 1));
    for (const Step& step : c.steps)
      card->insertRow(step.index < 0 ? card->rowCount() - 1 : step.index, keys(QString::fromUtf8(step.name), step.keys));
    QStringList order;
    for (QWidget* stop : FocusOrder::stops(&window))
      if (auto* key = qobject_cast<QPushButton*>(stop)) order << key->text();
    // Tab goes round: read from the first stop expected.
    const qsizetype start = order.indexOf(c.expected.front());
    ASSERT_GE(start, 0);
    order = order.mid(start) + order.mid(0, start);
    EXPECT_EQ(order, c.expected);
  }
}

// A row whose content changes takes its new height in a long card, also at
// widths the card was laid out at before the change, and the rows below it
// follow.
TEST(HandheldForm, ARowTakesItsNewHeightWhenItsContentChanges) {
  const QString shortText = QStringLiteral("Short");
  const QString longText = QStringLiteral("A line long enough to wrap over several lines at the widths this form is "
                                          "shown at, and then some more words to be sure of it.");
  struct Row {
    QLabel* text;
    QLabel* more;  // a second line, hidden at first
  };
  struct Case {
    const char* name;
    QString first;  // the changed row's text at first
    std::function<void(Row&)> change;
  };
  const std::vector<Case> cases = {
      {"text grows", shortText, [&](Row& r) { r.text->setText(longText); }},
      {"text shrinks", longText, [&](Row& r) { r.text->setText(shortText); }},
      {"a line shows", shortText, [](Row& r) { r.more->show(); }},
      {"the row hides", shortText, [](Row& r) { r.text->parentWidget()->hide(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandheldForm form;
    auto* section = form.addSection(QStringLiteral("Rows"));
    std::vector<Row> rows;
    for (int i = 0; i < 40; ++i) {
      auto* row = new QWidget;
      auto* column = new QVBoxLayout(row);
      column->setContentsMargins(0, 0, 0, 0);
      Row r{new QLabel(i == 20 ? c.first : shortText), new QLabel(longText)};
      r.text->setWordWrap(true);
      r.more->setWordWrap(true);
      r.more->hide();
      column->addWidget(r.text);
      column->addWidget(r.more);
      section->addRow(row);
      rows.push_back(r);
    }
    HandheldSectionCard* card = section->card();
    form.resize(420, 500);
    form.show();
    ASSERT_TRUE(testing::waitUntil([&] { return rows.back().text->height() > 0; }));
    // The card is asked for its rows' heights at other widths, and kept them.
    for (const int width : {300, 520, 420}) {
      form.resize(width, 500);
      ASSERT_TRUE(testing::waitUntil([&] { return card->width() < width && card->width() > width - 80; }));
    }

    Row& changed = rows[20];
    QWidget* holder = changed.text->parentWidget()->parentWidget();
    const int before = holder->height();
    c.change(changed);
    form.resize(300, 500);
    QCoreApplication::processEvents();
    form.resize(420, 500);
    const auto laidOut = [&] {
      int y = -1;
      for (int i = 0; i < card->rowCount(); ++i) {
        QWidget* h = card->row(i)->parentWidget();
        if (h->isHidden()) continue;
        if (h->height() != h->layout()->totalHeightForWidth(h->width())) return false;
        if (y >= 0 && h->y() != y) return false;
        y = h->y() + h->height();
      }
      return true;
    };
    EXPECT_TRUE(testing::waitUntil(laidOut));
    if (!holder->isHidden()) {
      EXPECT_NE(holder->height(), before) << "the row's own height changed";
    }
  }
}

}  // namespace
}  // namespace velmo
