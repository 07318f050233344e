#include "app/look/gallery.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/foundation/assistant_status.h"
#include "app/look/fonts.h"
#include "app/look/handheld_form.h"
#include "app/look/handheld_toggle.h"
#include "app/look/key_button.h"
#include "app/look/painting.h"
#include "app/look/small_views.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/look/handheld_toast.h"

namespace velmo {

namespace {

// A surface of paper in its appearance.
class Surface : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Theme::paper.in(this));
  }
};

// A named colour: a square of it with a 1.5-point edge and its name.
class Swatch : public QWidget {
 public:
  Swatch(const ThemeColor& color, const QString& name) : color_(color), name_(name) { setFixedSize(76, 52); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRectF box(0, 0, 28, 28);
    Paint::fillRounded(p, box, 4, color_.in(this));
    Paint::strokeInside(p, box, 4, Theme::ink.in(this, 0.25), 1);
    p.setFont(Fonts::monospaced(10, QFont::Medium));
    p.setPen(Theme::ink.in(this));
    p.drawText(QRectF(0, 32, width(), 16), Qt::AlignLeft | Qt::AlignVCenter, name_);
  }

 private:
  const ThemeColor& color_;
  QString name_;
};

// The toast's pill as it is drawn on screen, here inside the window.
class ToastPreview : public QWidget {
 public:
  ToastPreview(QString symbol, QString text, QString action)
      : symbol_(std::move(symbol)), text_(std::move(text)), action_(std::move(action)) {
    setFixedHeight(48);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = Fonts::system(13);
    const QFont buttonFont = Fonts::system(12, QFont::Medium);
    const qreal textWidth = QFontMetricsF(font).horizontalAdvance(text_);
    const qreal buttonWidth = action_.isEmpty() ? 0 : QFontMetricsF(buttonFont).horizontalAdvance(action_) + 20;
    const qreal side = SymbolIcon::boxSide(12);
    const qreal pillWidth = 28 + side + 9 + textWidth + (action_.isEmpty() ? 0 : 9 + buttonWidth);
    const QRectF pill(0, 0, pillWidth, 40);
    HandheldToast::paint(p, pill);
    const QColor paper = Theme::lightPaper();
    SymbolIcon::paint(p, QRectF(14, 20 - side / 2, side, side), symbol_.toStdString(), 12, paper, QFont::DemiBold);
    p.setFont(font);
    p.setPen(paper);
    p.drawText(QRectF(14 + side + 9, 0, textWidth + 1, 40), Qt::AlignVCenter | Qt::AlignLeft, text_);
    if (!action_.isEmpty()) {
      const QRectF button(14 + side + 9 + textWidth + 9, 20 - 10, buttonWidth, 20);
      QColor fill = paper;
      fill.setAlphaF(0.16f);
      QColor border = paper;
      border.setAlphaF(0.5f);
      Paint::fillRounded(p, button, 6, fill);
      Paint::strokeInside(p, button, 6, border, 1);
      p.setFont(buttonFont);
      p.drawText(button, Qt::AlignCenter, action_);
    }
  }

 private:
  QString symbol_;
  QString text_;
  QString action_;
};

// The four colours of every assistant phase.
class StatusPalettes : public QWidget {
 public:
  StatusPalettes() { setFixedSize(10 * 34, 4 * 12 + 16); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    int x = 0;
    for (const auto phase : AssistantStatus::allPhases) {
      const auto pal = AssistantStatus::palette(phase);
      int y = 0;
      for (const QColor& c : {pal.highlight, pal.base, pal.shade, pal.spark}) {
        p.fillRect(QRect(x, y, 28, 12), c);
        y += 12;
      }
      p.setFont(Fonts::monospaced(8));
      p.setPen(Theme::ink.in(this));
      p.drawText(QRect(x, y + 2, 32, 12), Qt::AlignLeft, QString::fromUtf8(AssistantStatus::name(phase).data()).left(5));
      x += 34;
    }
  }
};

// A code block on the screen surface.
class ScreenSample : public QWidget {
 public:
  ScreenSample() { setFixedHeight(44); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    Paint::fillRounded(p, QRectF(rect()), 8, Theme::screen.in(this));
    p.setFont(Fonts::monospaced(12));
    p.setPen(Theme::onScreen.in(this));
    p.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("let answer = ask(\"velmo\")  // onScreen on screen"));
  }
};

// Every symbol of the table, in ink, eight to a row.
QWidget* symbolGrid() {
  auto* grid = new QWidget;
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setHorizontalSpacing(6);
  layout->setVerticalSpacing(6);
  int i = 0;
  for (const auto& entry : SymbolIcon::table()) {
    auto* cell = new QLabel;
    cell->setFixedSize(22, 22);
    cell->setToolTip(QString::fromUtf8(entry.name.data(), qsizetype(entry.name.size())));
    struct Cell : QWidget {
      std::string name;
      explicit Cell(std::string n) : name(std::move(n)) { setFixedSize(22, 22); }
      void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        SymbolIcon::paint(p, QRectF(rect()), name, 15, Theme::ink.in(this));
      }
    };
    delete cell;
    layout->addWidget(new Cell(std::string(entry.name)), i / 18, i % 18);
    ++i;
  }
  // One unknown name shows the placeholder.
  struct Unknown : QWidget {
    Unknown() { setFixedSize(22, 22); }
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      SymbolIcon::paint(p, QRectF(rect()), "no.such.symbol.in.gallery", 15, Theme::signal.in(this));
    }
  };
  layout->addWidget(new Unknown, i / 18, i % 18);
  return grid;
}

QHBoxLayout* row(int spacing = 10) {
  auto* layout = new QHBoxLayout;
  layout->setSpacing(spacing);
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}

}  // namespace

QWidget* LookGallery::column(bool dark, QWidget* parent) {
  auto* surface = new Surface(parent);
  surface->setObjectName(dark ? QStringLiteral("darkColumn") : QStringLiteral("lightColumn"));
  Theme::setAppearance(surface, dark ? Appearance::dark : Appearance::light);
  auto* v = new QVBoxLayout(surface);
  v->setContentsMargins(24, 20, 24, 24);
  v->setSpacing(12);

  v->addWidget(new Legend(dark ? QStringLiteral("Dark appearance") : QStringLiteral("Light appearance")));

  auto* swatches = new QGridLayout;
  swatches->setSpacing(4);
  const std::pair<const ThemeColor*, const char*> colors[] = {
      {&Theme::ink, "ink"},       {&Theme::paper, "paper"},         {&Theme::onInk, "onInk"},
      {&Theme::signal, "signal"}, {&Theme::edge, "edge"},           {&Theme::well, "well"},
      {&Theme::screen, "screen"}, {&Theme::onScreen, "onScreen"},   {&Theme::drop, "drop"},
      {&Theme::keyLedge, "keyLedge"}};
  int i = 0;
  for (const auto& [color, name] : colors) {
    swatches->addWidget(new Swatch(*color, QString::fromLatin1(name)), i / 5, i % 5);
    ++i;
  }
  v->addLayout(swatches);

  v->addWidget(new Legend(QStringLiteral("Keys")));
  auto* keys = row();
  keys->addWidget(new KeyButton(QStringLiteral("Cancel")));
  auto* hovered = new KeyButton(QStringLiteral("Hovered"));
  hovered->setHovering(true);
  keys->addWidget(hovered);
  auto* pressed = new KeyButton(QStringLiteral("Pressed"));
  pressed->setDown(true);
  keys->addWidget(pressed);
  auto* disabled = new KeyButton(QStringLiteral("Disabled"));
  disabled->setEnabled(false);
  keys->addWidget(disabled);
  keys->addStretch(1);
  v->addLayout(keys);
  auto* prominent = row();
  auto* ask = new KeyButton(QStringLiteral("Ask Velmo"), true);
  ask->setSymbol(QStringLiteral("sparkle"));
  prominent->addWidget(ask);
  auto* askPressed = new KeyButton(QStringLiteral("Pressed"), true);
  askPressed->setDown(true);
  prominent->addWidget(askPressed);
  auto* askHover = new KeyButton(QStringLiteral("Hovered"), true);
  askHover->setHovering(true);
  prominent->addWidget(askHover);
  auto* withSymbol = new KeyButton(QStringLiteral("Copy"));
  withSymbol->setSymbol(QStringLiteral("doc.on.doc"));
  prominent->addWidget(withSymbol);
  prominent->addStretch(1);
  v->addLayout(prominent);

  auto* icons = row(8);
  auto* off = new IconKeyButton(QStringLiteral("mic.fill"), 28);
  icons->addWidget(off);
  auto* on = new IconKeyButton(QStringLiteral("mic.fill"), 28);
  on->setActive(true);
  icons->addWidget(on);
  auto* onPressed = new IconKeyButton(QStringLiteral("globe"), 28);
  onPressed->setActive(true);
  onPressed->setDown(true);
  icons->addWidget(onPressed);
  auto* offPressed = new IconKeyButton(QStringLiteral("camera.viewfinder"), 28);
  offPressed->setDown(true);
  icons->addWidget(offPressed);
  icons->addSpacing(12);
  auto* pressable = new PressableButton(nullptr, 0.94);
  pressable->setText(QStringLiteral("Pressable"));
  pressable->setSymbol(QStringLiteral("arrow.up.right"));
  pressable->setFont(Fonts::system(12, QFont::Medium));
  icons->addWidget(pressable);
  icons->addStretch(1);
  v->addLayout(icons);

  v->addWidget(new Legend(QStringLiteral("Small views")));
  auto* smalls = row(12);
  smalls->addWidget(new KeyHint(QStringLiteral("Ctrl+Enter")));
  smalls->addWidget(new SignalLight(std::nullopt, 8));
  smalls->addWidget(new SignalLight(AssistantStatus::palette(AssistantStatus::Phase::ready).base, 8));
  smalls->addWidget(new SignalLight(AssistantStatus::palette(AssistantStatus::Phase::recording).base, 8));
  smalls->addWidget(new Legend(QStringLiteral("Legend caption")));
  smalls->addStretch(1);
  v->addLayout(smalls);
  v->addWidget(new DottedRule);

  auto* form = new HandheldForm;
  form->setMinimumHeight(440);
  auto* general = form->addSection(QStringLiteral("Sound"), QStringLiteral("Cues play at this volume; the Test key plays one."));
  general->addRow(new HandheldToggle(QStringLiteral("Play sounds")));
  auto* onToggle = new HandheldToggle(QStringLiteral("Sound cues"));
  onToggle->setChecked(true);
  general->addRow(onToggle);
  auto* disabledToggle = new HandheldToggle(QStringLiteral("Disabled switch"));
  disabledToggle->setEnabled(false);
  general->addRow(disabledToggle);
  general->addRow(new HandheldLabeledRow(QStringLiteral("Volume"), QStringLiteral("60 %")));
  auto* test = new KeyButton(QStringLiteral("Test"));
  general->addRow(new HandheldLabeledRow(QStringLiteral("Test the sound"), test));
  auto* plain = form->addSection();
  plain->addRow(new HandheldLabeledRow(QStringLiteral("A section without header"), QStringLiteral("value")));
  form->addSection(QStringLiteral("Header only"), QStringLiteral("A section with no rows shows no card."));
  v->addWidget(form);

  v->addWidget(new Legend(QStringLiteral("Toast")));
  v->addWidget(new ToastPreview(QStringLiteral("doc.on.clipboard"), QStringLiteral("Copied. Press Ctrl+V to paste"),
                                QString()));
  v->addWidget(new ToastPreview(QStringLiteral("checkmark.circle"), QStringLiteral("Routine finished"),
                                QStringLiteral("Open")));
  v->addWidget(new Legend(QStringLiteral("Screen")));
  v->addWidget(new ScreenSample);
  v->addWidget(new Legend(QStringLiteral("Status palettes")));
  v->addWidget(new StatusPalettes);
  v->addWidget(new Legend(QStringLiteral("Symbols")));
  v->addWidget(symbolGrid());
  v->addStretch(1);
  return surface;
}

LookGallery::LookGallery(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Velmo look"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(column(false));
  layout->addWidget(column(true));
}

}  // namespace velmo
