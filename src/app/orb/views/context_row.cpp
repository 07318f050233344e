#include "app/orb/views/context_row.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/look/button_keys.h"
#include "app/look/fonts.h"
#include "app/look/painting.h"
#include "app/look/symbol_icon.h"
#include "app/look/theme.h"
#include "app/look/flow_layout.h"
#include "app/orb/views/shared_views.h"
#include "app/foundation/permission_links.h"
#include "core/text.h"

namespace velmo {

namespace {

const char* pageKindWord(const PageReader::Page& page) {
  return page.kind == PageReader::Page::Kind::web ? "page" : "document";
}

// The captured app's icon from the icon theme (its desktop entry id, else
// its window class); nothing when the theme has none.
std::optional<QPixmap> appIconImage(const CapturedContext& context) {
  if (!context.app) return std::nullopt;
  for (const std::string& name : {context.app->bundleIdentifier, context.app->windowInstance}) {
    if (name.empty()) continue;
    const QIcon icon = QIcon::fromTheme(QString::fromStdString(name));
    if (!icon.isNull()) return icon.pixmap(QSize(int(ContextChip::kSlot), int(ContextChip::kSlot)), 2.0);
  }
  return std::nullopt;
}

bool accessibilityTrusted(const OrbSession& session) {
  return !session.services().accessibilityTrusted || session.services().accessibilityTrusted();
}

}  // namespace

// --- AddContextButton ---------------------------------------------------------------------

AddContextButton::AddContextButton(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("addContext"));
  setToolTip(QStringLiteral("Add context or abilities"));
  setAccessibleName(QStringLiteral("Add context"));
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

void AddContextButton::setShowsText(bool on) {
  if (on == showsText_) return;
  showsText_ = on;
  updateGeometry();
  update();
}

QSize AddContextButton::sizeHint() const {
  qreal width = kBox;
  qreal height = kBox;
  if (showsText_) {
    const QFontMetricsF fm(Fonts::system(kTextSize));
    width += kSpacing + fm.horizontalAdvance(QStringLiteral("Add context"));
    height = std::max(height, fm.height());
  }
  return {int(std::ceil(width)), int(std::ceil(height)) + 6};
}

void AddContextButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor color = Theme::ink.in(this, kOpacity);
  const QRectF box(0, (height() - kBox) / 2, kBox, kBox);
  Paint::strokeInside(p, box, 3, Theme::ink.in(this, 0.4), 1.25);
  if (ButtonKeys::showsFocus(this)) ButtonKeys::paintRing(p, box, 3, this);
  SymbolIcon::paint(p, box, "plus", 8, color, QFont::Bold);
  if (showsText_) {
    p.setFont(Fonts::system(kTextSize));
    p.setPen(color);
    p.drawText(QRectF(kBox + kSpacing, 0, width() - kBox - kSpacing, height()), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Add context"));
  }
}

void AddContextButton::keyPressEvent(QKeyEvent* event) {
  if (!ButtonKeys::keyPress(this, event)) QAbstractButton::keyPressEvent(event);
}

// --- ContextRow ------------------------------------------------------------------------------

ContextRow::ContextRow(OrbSession& session, AppSettings& settings, QWidget* parent)
    : QWidget(parent), session_(session), settings_(settings), chipArea_(new QWidget(this)),
      flow_(new FlowLayout(kChipSpacing, std::nullopt, true, chipArea_)), add_(new AddContextButton(this)) {
  setObjectName(QStringLiteral("contextRow"));
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Laid out by hand (resizeEvent): the chips take the width the "+" label
  // leaves, and their height decides the row's.
  connect(add_, &QAbstractButton::clicked, this, [this] {
    if (Snapshot::isSnapshot(this)) return;
    QMenu* menu = makeMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(add_->mapToGlobal(QPoint(0, add_->height())));
  });

  for (auto signal : {&OrbSession::includeWindowInfoChanged, &OrbSession::includeSelectionChanged,
                      &OrbSession::autoPlaceChanged, &OrbSession::includeFilesChanged, &OrbSession::includePageChanged,
                      &OrbSession::pageChanged, &OrbSession::attachedImageChanged,
                      &OrbSession::includeScreenshotChanged})
    connect(&session_, signal, this, &ContextRow::rebuild);
  connect(&settings_, &AppSettings::webSearchChanged, this, &ContextRow::rebuild);
  connect(&settings_, &AppSettings::toolsEnabledChanged, this, &ContextRow::rebuild);
  connect(&settings_, &AppSettings::providerChanged, this, &ContextRow::rebuild);
  // The five switches that tick when they change (not at first showing).
  for (auto signal : {&OrbSession::includeWindowInfoChanged, &OrbSession::includeSelectionChanged,
                      &OrbSession::includeScreenshotChanged})
    connect(&session_, signal, this, &ContextRow::followSwitches);
  connect(&settings_, &AppSettings::webSearchChanged, this, &ContextRow::followSwitches);
  connect(&settings_, &AppSettings::toolsEnabledChanged, this, &ContextRow::followSwitches);
  switches_ = {session_.includeWindowInfo(), session_.includeSelection(), session_.includeScreenshot(),
               settings_.webSearch(), settings_.toolsEnabled()};
  rebuild();
}

void ContextRow::followSwitches() {
  const std::vector<bool> now{session_.includeWindowInfo(), session_.includeSelection(), session_.includeScreenshot(),
                              settings_.webSearch(), settings_.toolsEnabled()};
  if (now == switches_) return;
  switches_ = now;
  if (session_.services().playCue) session_.services().playCue(SoundDesign::Sound::tick);
}

std::optional<std::string> ContextRow::windowChipTitle(const CapturedContext& context) {
  if (!context.appName) return std::nullopt;
  const std::string& app = *context.appName;
  if (context.windowTitle && !context.windowTitle->empty() && *context.windowTitle != app) {
    std::string title = *context.windowTitle;
    if (text::graphemeCount(title) > 30) title = text::graphemePrefix(title, 30) + "…";
    return app + " · " + title;
  }
  return app;
}

std::size_t ContextRow::wordCount(const std::string& text) {
  std::size_t words = 0;
  bool inWord = false;
  for (char32_t c : text::toUTF32(text)) {
    const bool space = text::isWhiteSpace(c);
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

std::string ContextRow::selectionTitle(const std::string& selectedText) {
  const std::size_t words = wordCount(selectedText);
  return words == 1 ? "Selection · 1 word" : "Selection · " + std::to_string(words) + " words";
}

std::string ContextRow::selectionHelp(const std::string& selectedText) {
  std::string help = text::trim(selectedText);
  std::replace(help.begin(), help.end(), '\n', ' ');
  if (text::graphemeCount(help) > 80) help = text::graphemePrefix(help, 80) + "…";
  return help;
}

std::string ContextRow::filesTitle(const std::vector<std::string>& files) {
  if (files.size() == 1) return std::filesystem::path(files.front()).filename().string();
  return std::to_string(files.size()) + " files";
}

std::string ContextRow::filesHelp(const std::vector<std::string>& files) {
  std::string help;
  for (std::size_t i = 0; i < files.size() && i < 12; ++i) {
    if (i > 0) help += '\n';
    help += std::filesystem::path(files[i]).filename().string();
  }
  if (files.size() > 12) help += "\n…and " + std::to_string(files.size() - 12) + " more";
  return help + "\n\nSelected in the file manager. Click × to leave them out.";
}

std::string ContextRow::pageTitle(const PageReader::Page& page) {
  if (page.kind == PageReader::Page::Kind::web && page.url) {
    const QUrl url(QString::fromStdString(*page.url), QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) return url.host().remove(QStringLiteral("www.")).toStdString();
  }
  if (text::graphemeCount(page.title) > 28) return text::graphemePrefix(page.title, 27) + "…";
  return page.title;
}

std::string ContextRow::pageHelp(const PageReader::Page& page) {
  return std::string("Velmo reads this ") + pageKindWord(page) + " (" + std::to_string(wordCount(page.text)) +
         " words). Click × to leave it out.";
}

bool ContextRow::hasActiveContext(const OrbSession& session, const AppSettings& settings) {
  const CapturedContext& context = session.context();
  return (session.includeWindowInfo() && context.appName) || (context.hasSelection() && session.includeSelection()) ||
         session.includeScreenshot() || session.attachedImage() || (session.page() && session.includePage()) ||
         (provider::supportsWebSearch(settings.provider()) && settings.webSearch()) ||
         (settings.provider() != Provider::appleIntelligence && settings.toolsEnabled());
}

std::vector<ContextChip*> ContextRow::chips() const {
  std::vector<ContextChip*> out;
  for (int i = 0; i < flow_->count(); ++i)
    if (auto* chip = qobject_cast<ContextChip*>(flow_->itemAt(i)->widget())) out.push_back(chip);
  return out;
}

int ContextRow::chipsWidth(int width) const {
  return std::max(0, width - kRowSpacing - add_->sizeHint().width());
}

int ContextRow::heightForWidth(int width) const {
  return std::max(flow_->heightForWidth(chipsWidth(width)), add_->sizeHint().height());
}

QSize ContextRow::sizeHint() const {
  const int w = width() > 0 ? width() : 480;
  return {w, heightForWidth(w)};
}

int ContextRow::singleLineWidth(bool shortWindow) const {
  int total = 0;
  const auto chipList = chips();
  const std::optional<std::string> full = windowChipTitle(session_.context());
  for (std::size_t i = 0; i < chipList.size(); ++i) {
    int w = chipList[i]->sizeHint().width();
    // The window chip is measured with the title it would have.
    if (i == 0 && session_.includeWindowInfo() && full && session_.context().appName) {
      ContextChip probe(QString::fromStdString(shortWindow ? *session_.context().appName : *full));
      w = probe.sizeHint().width();
    }
    total += w + (i > 0 ? kChipSpacing : 0);
  }
  return total;
}

void ContextRow::refit() {
  const int available = chipsWidth(width() > 0 ? width() : 480);
  // The first of: everything on one line; one line with the app name
  // alone; balanced rows with the app name alone.
  const bool shortWindow = singleLineWidth(false) > available;
  if (shortWindow != shortWindow_) {
    shortWindow_ = shortWindow;
    rebuild();
  }
}

void ContextRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int chipWidth = chipsWidth(width());
  chipArea_->setGeometry(0, 0, chipWidth, flow_->heightForWidth(chipWidth));
  const QSize addSize = add_->sizeHint();
  add_->setGeometry(width() - addSize.width(), 0, addSize.width(), addSize.height());
  QPointer<ContextRow> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->refit();
  });
}

void ContextRow::rebuild() {
  // A chip left out by the keyboard hands the keyboard to the chip that
  // takes its place (else the one before it, else "Add context"), not to
  // whatever follows the row.
  std::optional<int> keyboardAt;
  for (int i = 0; i < flow_->count(); ++i)
    if (QWidget* w = flow_->itemAt(i)->widget(); w && w->hasFocus()) keyboardAt = i;
  if (keyboardAt) add_->setFocus(Qt::ShortcutFocusReason);
  while (QLayoutItem* item = flow_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  std::vector<QWidget*> chips;
  const CapturedContext& context = session_.context();
  QPointer<OrbSession> s(&session_);
  QPointer<AppSettings> settings(&settings_);
  const auto add = [&](const std::string& title, std::optional<QPixmap> icon, std::function<void()> remove,
                       const std::string& help) {
    auto* chip = new ContextChip(QString::fromStdString(title), std::move(icon), std::move(remove), chipArea_);
    if (!help.empty()) chip->setToolTip(QString::fromStdString(help));
    flow_->addWidget(chip);
    chip->show();
    chips.push_back(chip);
  };
  if (const auto title = windowChipTitle(context); title && session_.includeWindowInfo()) {
    add(shortWindow_ ? *context.appName : *title, appIconImage(context),
        [s] {
          if (s) s->setIncludeWindowInfo(false);
        },
        "Velmo knows you're in " + *title + ". Click × to leave it out.");
  }
  if (context.hasSelection() && session_.includeSelection()) {
    const std::string selected = context.selectedText.value_or("");
    add(selectionTitle(selected), std::nullopt,
        [s] {
          if (s) s->setIncludeSelection(false);
        },
        selectionHelp(selected));
  }
  if (session_.includeFiles() && !context.selectedFiles.empty()) {
    add(filesTitle(context.selectedFiles), std::nullopt,
        [s] {
          if (s) s->setIncludeFiles(false);
        },
        filesHelp(context.selectedFiles));
  }
  if (session_.page() && session_.includePage()) {
    add(pageTitle(*session_.page()), std::nullopt,
        [s] {
          if (s) s->setIncludePage(false);
        },
        pageHelp(*session_.page()));
  }
  if (session_.attachedImage()) {
    add("Screen area", std::nullopt,
        [s] {
          if (s) s->setAttachedImage(std::nullopt);
        },
        "The part of the screen you picked goes along with your question.");
  }
  if (session_.includeScreenshot()) {
    add("Screenshot", std::nullopt,
        [s] {
          if (s) s->setIncludeScreenshot(false);
        },
        {});
  }
  if (session_.autoPlace() && context.isEditable && context.app && !session_.isHeadless) {
    const std::string app = context.appName.value_or("the app");
    add("Writes into " + app, std::nullopt,
        [s] {
          if (s) s->setAutoPlace(false);
        },
        "When you ask for text, like a rewrite or a reply, it goes straight into " + app +
            " and Velmo closes. Ctrl+Z there undoes it. Click × to keep answers here this time.");
  }
  if (settings_.webSearch() && provider::supportsWebSearch(settings_.provider())) {
    add("Web search", std::nullopt,
        [settings] {
          if (settings) settings->setWebSearch(false);
        },
        {});
  }
  if (settings_.toolsEnabled() && settings_.provider() != Provider::appleIntelligence) {
    add("Tools", std::nullopt,
        [settings] {
          if (settings) settings->setToolsEnabled(false);
        },
        {});
  }
  add_->setShowsText(!hasActiveContext(session_, settings_));
  if (keyboardAt && !chips.empty())
    chips[std::min(std::size_t(*keyboardAt), chips.size() - 1)]->setFocus(Qt::ShortcutFocusReason);
  if (width() > 0) {
    const int chipWidth = chipsWidth(width());
    chipArea_->setGeometry(0, 0, chipWidth, flow_->heightForWidth(chipWidth));
    const QSize addSize = add_->sizeHint();
    add_->setGeometry(width() - addSize.width(), 0, addSize.width(), addSize.height());
  }
  updateGeometry();
}

QMenu* ContextRow::makeMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  const CapturedContext& context = session_.context();
  const QColor ink = Theme::ink.in(this);
  QPointer<OrbSession> s(&session_);
  QPointer<AppSettings> settings(&settings_);
  const auto toggle = [&](const QString& title, const char* symbol, bool on, std::function<void(bool)> set) {
    QAction* action = menu->addAction(SymbolIcon::icon(symbol, 13, ink), title);
    action->setCheckable(true);
    action->setChecked(on);
    QObject::connect(action, &QAction::toggled, menu, [set = std::move(set)](bool value) { set(value); });
    return action;
  };
  const auto disabled = [&](const QString& title, const char* symbol) {
    QAction* action = menu->addAction(SymbolIcon::icon(symbol, 13, ink), title);
    action->setEnabled(false);
    return action;
  };
  const bool trusted = accessibilityTrusted(session_);

  menu->addSection(QStringLiteral("Context"));
  if (context.appName) {
    toggle(QStringLiteral("Current window (%1)").arg(QString::fromStdString(*context.appName)), "macwindow",
           session_.includeWindowInfo(), [s](bool on) {
             if (s) s->setIncludeWindowInfo(on);
           });
  } else {
    disabled(QStringLiteral("Current window: unknown"), "macwindow");
  }
  if (context.hasSelection()) {
    toggle(QStringLiteral("Selected text"), "text.cursor", session_.includeSelection(), [s](bool on) {
      if (s) s->setIncludeSelection(on);
    });
  } else {
    disabled(trusted ? QStringLiteral("Selected text: select text before opening Velmo")
                     : QStringLiteral("Selected text: needs Accessibility permission"),
             "text.cursor");
  }
  if (const auto& page = session_.page()) {
    const bool web = page->kind == PageReader::Page::Kind::web;
    toggle(QStringLiteral("This %1 (%2 words)").arg(QLatin1String(pageKindWord(*page))).arg(wordCount(page->text)),
           web ? "safari" : "doc.text", session_.includePage(), [s](bool on) {
             if (s) s->setIncludePage(on);
           });
  }
  // On X11 any client may read the screen: there is no permission to ask.
  toggle(QStringLiteral("Screenshot of the window"), "camera.viewfinder", session_.includeScreenshot(), [s](bool on) {
    if (s) s->setIncludeScreenshot(on);
  });

  menu->addSection(QStringLiteral("Abilities"));
  if (settings_.provider() == Provider::appleIntelligence) {
    disabled(QStringLiteral("Web search and tools need OpenAI, ChatGPT or OpenRouter"), "globe");
  } else {
    if (provider::supportsWebSearch(settings_.provider())) {
      toggle(QStringLiteral("Web search"), "globe", settings_.webSearch(), [settings](bool on) {
        if (settings) settings->setWebSearch(on);
      });
    }
    toggle(QStringLiteral("Desktop actions (mail, calendar, task lists)"), "app.connected.to.app.below.fill",
           settings_.macActionsEnabled(), [settings](bool on) {
             if (settings) settings->setMacActionsEnabled(on);
           });
    toggle(QStringLiteral("Tools on this computer (files and shell)"), "hammer", settings_.toolsEnabled(),
           [settings](bool on) {
             if (settings) settings->setToolsEnabled(on);
           });
  }
  if (!trusted) {
    menu->addSeparator();
    QAction* allow =
        menu->addAction(SymbolIcon::icon("lock.open", 13, ink), QStringLiteral("Allow Accessibility so Velmo can see your window…"));
    QObject::connect(allow, &QAction::triggered, menu, [] { Permissions::open(Permissions::Pane::accessibility); });
  }
  return menu;
}

}  // namespace velmo
