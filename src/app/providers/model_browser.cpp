#include "app/providers/model_browser.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <cmath>

#include "app/look/fonts.h"
#include "app/look/form_controls.h"
#include "app/look/keyed_rows.h"
#include "app/look/painting.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "core/text.h"

namespace velmo {

namespace {

enum Role { idRole = Qt::UserRole, nameRole, checkedRole };

constexpr int kRowPadding = 5;
constexpr qreal kNameSize = 13;
constexpr qreal kIDSize = 11;

constexpr int kMargin = 12;
constexpr int kSpacing = 8;

// A row: the name, and the id under it when the two differ.
int rowHeight(bool showsID) {
  qreal height = QFontMetricsF(Fonts::system(kNameSize)).height();
  if (showsID) height += 1 + QFontMetricsF(Fonts::monospaced(kIDSize)).height();
  return int(std::ceil(height)) + 2 * kRowPadding;
}

// One model: its name, its id under it when the two differ, and a check
// mark on the current model.
class ModelRowDelegate : public QStyledItemDelegate {
 public:
  explicit ModelRowDelegate(QWidget* owner) : QStyledItemDelegate(owner), owner_(owner) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    return QSize(100, rowHeight(index.data(idRole).toString() != index.data(nameRole).toString()));
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF r = option.rect;
    if (option.state & QStyle::State_MouseOver)
      Paint::fillRounded(*p, r.adjusted(0, 1, 0, -1), 6, Theme::well.in(owner_));
    const QString id = index.data(idRole).toString();
    const QString name = index.data(nameRole).toString();
    const bool checked = index.data(checkedRole).toBool();
    const qreal side = SymbolIcon::boxSide(kNameSize);
    const QRectF content = r.adjusted(8, kRowPadding, -8, -kRowPadding);
    const qreal textWidth = content.width() - (side + 8);
    const QFont nameFont = Fonts::system(kNameSize);
    const QFontMetricsF nameMetrics(nameFont);
    p->setFont(nameFont);
    p->setPen(Theme::ink.in(owner_));
    p->drawText(QRectF(content.left(), content.top(), textWidth, nameMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter, nameMetrics.elidedText(name, Qt::ElideRight, textWidth));
    if (id != name) {
      const QFont idFont = Fonts::monospaced(kIDSize);
      const QFontMetricsF idMetrics(idFont);
      p->setFont(idFont);
      p->setPen(Theme::secondary(owner_));
      p->drawText(QRectF(content.left(), content.top() + nameMetrics.height() + 1, textWidth, idMetrics.height()),
                  Qt::AlignLeft | Qt::AlignVCenter, idMetrics.elidedText(id, Qt::ElideRight, textWidth));
    }
    if (checked) {
      SymbolIcon::paint(*p, QRectF(content.right() - side, content.center().y() - side / 2, side, side), "checkmark",
                        kNameSize, Theme::ink.in(owner_), QFont::DemiBold);
    }
    p->restore();
  }

 private:
  QWidget* owner_;
};

// The search row's backdrop: ink at 6 % on a rounded rectangle.
class SearchRow : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Paint::fillRounded(p, QRectF(rect()), 8, Theme::ink.in(this, 0.06));
    const qreal side = SymbolIcon::boxSide(13);
    SymbolIcon::paint(p, QRectF(8, height() / 2.0 - side / 2, side, side), "magnifyingglass", 13,
                      Theme::secondary(this));
  }
};

}  // namespace

ModelBrowser::ModelBrowser(QWidget* parent) : QWidget(parent) {
  setFixedSize(kWidth, kHeight);
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(kSpacing);

  auto* searchRow = new SearchRow(this);
  auto* searchLayout = new QHBoxLayout(searchRow);
  const int side = int(std::ceil(SymbolIcon::boxSide(13)));
  searchLayout->setContentsMargins(8 + side + 6, 8, 8, 8);
  search_ = new QLineEdit(searchRow);
  search_->setFrame(false);
  search_->setFont(Fonts::system(13));
  QPalette pal = search_->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  search_->setPalette(pal);
  search_->setAccessibleName(QStringLiteral("Search models"));
  searchLayout->addWidget(search_);
  layout->addWidget(searchRow);
  searchRow_ = searchRow;

  stack_ = new QStackedWidget(this);
  progress_ = new BusyIndicator(22);
  auto* progressPage = new QWidget;
  auto* progressLayout = new QVBoxLayout(progressPage);
  progressLayout->addWidget(progress_, 0, Qt::AlignCenter);
  list_ = new QListWidget;
  list_->setFrameShape(QFrame::NoFrame);
  list_->setItemDelegate(new ModelRowDelegate(list_));
  list_->setMouseTracking(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setUniformItemSizes(false);
  list_->viewport()->setAutoFillBackground(false);
  list_->setAutoFillBackground(false);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setFocusPolicy(Qt::NoFocus);
  empty_ = new CaptionLabel(QString(), CaptionLabel::Tone::secondary);
  empty_->setFont(Fonts::system(13));
  empty_->setAlignment(Qt::AlignCenter);
  stack_->addWidget(progressPage);
  stack_->addWidget(list_);
  stack_->addWidget(empty_);
  layout->addWidget(stack_, 1);

  connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const QString id = item->data(idRole).toString();
    selection_ = id;
    emit chosen(id);
    close();
  });
  refresh();
  setFixedHeight(preferredHeight());
}

std::vector<ModelInfo> ModelBrowser::filtered(const std::vector<ModelInfo>& models, std::string_view query) {
  const std::string q = text::trimHorizontal(query);
  if (q.empty()) return models;
  const std::string needle = text::foldCase(q);
  std::vector<ModelInfo> matches;
  for (const ModelInfo& m : models) {
    if (text::foldCase(m.id).find(needle) != std::string::npos ||
        text::foldCase(m.name).find(needle) != std::string::npos) {
      matches.push_back(m);
    }
  }
  return matches;
}

std::vector<ModelInfo> ModelBrowser::filtered() const { return filtered(models_, query().toStdString()); }

void ModelBrowser::setModels(std::vector<ModelInfo> models, bool isLoading) {
  models_ = std::move(models);
  isLoading_ = isLoading;
  refresh();
  setFixedHeight(preferredHeight());
}

int ModelBrowser::preferredHeight() const {
  int content = 0;
  for (const ModelInfo& m : models_) {
    content += rowHeight(m.id != m.name);
    if (content >= kHeight) break;
  }
  content = std::max(content, kMessageHeight);
  const int total = 2 * kMargin + searchRow_->sizeHint().height() + kSpacing + content;
  return std::min(total, kHeight);
}

QRect ModelBrowser::placement(const QRect& anchor, const QRect& area, const QSize& size) {
  constexpr int gap = 4;
  QRect r(QPoint(anchor.left(), anchor.bottom() + 1 + gap), size);
  // Past the right edge: its right edge goes under the anchor's.
  if (r.right() > area.right()) r.moveRight(std::max(anchor.right(), area.left() + size.width() - 1));
  if (r.right() > area.right()) r.moveRight(area.right());
  if (r.left() < area.left()) r.moveLeft(area.left());
  if (r.bottom() > area.bottom()) {
    const int above = anchor.top() - gap - size.height();
    if (above >= area.top()) {
      r.moveTop(above);
    } else {
      // Room on neither side: as far up as the area lets it.
      r.moveBottom(area.bottom());
      if (r.top() < area.top()) r.moveTop(area.top());
    }
  }
  return r;
}

void ModelBrowser::setSelection(const QString& id) {
  if (selection_ == id) return;
  selection_ = id;
  refresh();
}

QString ModelBrowser::query() const { return search_->text(); }
void ModelBrowser::setQuery(const QString& query) { search_->setText(query); }

ModelBrowser::Content ModelBrowser::content() const {
  if (isLoading_ && models_.empty()) return Content::progress;
  return filtered().empty() ? Content::empty : Content::list;
}

QString ModelBrowser::emptyText() const {
  return models_.empty() ? QStringLiteral("No models loaded.") : QStringLiteral("No models match.");
}

void ModelBrowser::refresh() {
  search_->setPlaceholderText(QStringLiteral("Search %1 models").arg(models_.size()));
  const std::vector<ModelInfo> shown = filtered();
  // Only the items of models that came, went or moved change; the others
  // keep their place and the list its scroll position.
  keyed_rows::reconcile(
      shown, items_, [](const ModelInfo& m) -> const std::string& { return m.id; },
      [this](const Item& r) { delete list_->takeItem(list_->row(r.item)); },
      [](const ModelInfo& m) { return Item{m.id, new QListWidgetItem, std::nullopt, false}; },
      [this](Item& r, const Item* before) {
        if (const int at = list_->row(r.item); at >= 0) list_->takeItem(at);
        list_->insertItem(before != nullptr ? list_->row(before->item) : list_->count(), r.item);
      });
  for (std::size_t i = 0; i < shown.size(); ++i) {
    Item& r = items_[i];
    const ModelInfo& m = shown[i];
    const bool checked = QString::fromStdString(m.id) == selection_;
    if (r.shown && r.shown->name == m.name && r.checked == checked) continue;
    r.item->setData(idRole, QString::fromStdString(m.id));
    r.item->setData(nameRole, QString::fromStdString(m.name));
    r.item->setData(checkedRole, checked);
    r.item->setData(Qt::AccessibleTextRole, QString::fromStdString(m.name));
    r.shown = m;
    r.checked = checked;
  }
  const Content now = isLoading_ && models_.empty() ? Content::progress : shown.empty() ? Content::empty : Content::list;
  switch (now) {
    case Content::progress:
      stack_->setCurrentIndex(0);
      break;
    case Content::list:
      stack_->setCurrentIndex(1);
      break;
    case Content::empty:
      empty_->setText(emptyText());
      stack_->setCurrentIndex(2);
      break;
  }
}

void ModelBrowser::popUp(QWidget* anchor) {
  setWindowFlags(Qt::Popup);
  setFixedHeight(preferredHeight());
  if (anchor) {
    const QRect button(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    // Inside the anchor's window, and that part of it on the screen.
    QRect area = anchor->window()->geometry();
    if (const QScreen* screen = anchor->screen()) area &= screen->availableGeometry();
    // A window lower than the popup: the screen is the limit.
    if (area.height() < height() && anchor->screen()) area = anchor->screen()->availableGeometry();
    move(placement(button, area, size()).topLeft());
  }
  show();
  search_->setFocus();
}

void ModelBrowser::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Theme::paper.in(this));
  p.setRenderHint(QPainter::Antialiasing);
  Paint::strokeInside(p, QRectF(rect()), 0, Theme::edge.in(this), 1.5);
}

void ModelBrowser::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  emit dismissed();
}

void ModelBrowser::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace velmo
