#include "app/quick/clipboard_panel.h"

#include "app/foundation/app_settings.h"
#include "app/foundation/text_inserter.h"
#include "app/foundation/toast.h"
#include "app/orb/context_capture.h"
#include "app/providers/provider_access.h"
#include "app/quick/clipboard_view.h"
#include "app/quick/quick_panel.h"
#include "app/search/local_search.h"
#include "app/voice/ai_text.h"
#include "core/text.h"
#include "platform/pasteboard.h"

namespace velmo {

// --- ClipboardPanelModel ----------------------------------------------------------------

ClipboardPanelModel::Services ClipboardPanelModel::Services::standard() {
  Services s;
  s.notReady = []() -> std::optional<std::string> {
    const Provider provider = AppSettings::shared().provider();
    const ProviderSetup setup = ProviderSetup::current(provider);
    if (ProviderAccess::isReady(provider, setup)) return std::nullopt;
    return std::string(ProviderAccess::Failure::notReady(provider, setup).what());
  };
  s.complete = [](std::string instructions, std::string prompt, std::function<void(Answer)> done) {
    // The paste variants ask for no reasoning effort at all.
    AIText::complete(
        std::move(instructions), std::move(prompt),
        [done = std::move(done)](AIText::Result result) { done({result.text, result.error}); }, AIText::Effort::none);
  };
  s.insert = [](std::string text, CapturedContext context) {
    TextInserter::insert(std::move(text), std::move(context), TextInserter::Mode::insert, {});
  };
  s.putOnClipboard = [](std::string text) {
    Pasteboard& pasteboard = Pasteboard::general();
    pasteboard.clearContents();
    pasteboard.writeString(text);
  };
  s.hidePanel = [] { ClipboardPanel::shared().hide(); };
  return s;
}

ClipboardPanelModel::ClipboardPanelModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

std::string_view ClipboardPanelModel::rawValue(Change change) {
  switch (change) {
    case Change::plain:
      return "plain";
    case Change::fix:
      return "fix";
    case Change::translate:
      return "translate";
    case Change::summarize:
      return "summarize";
  }
  return "plain";
}

int ClipboardPanelModel::key(Change change) { return static_cast<int>(change) + 1; }

QString ClipboardPanelModel::title(Change change) {
  switch (change) {
    case Change::plain:
      return QStringLiteral("Paste");
    case Change::fix:
      return QStringLiteral("Fix and Paste");
    case Change::translate:
      return QStringLiteral("Translate and Paste");
    case Change::summarize:
      return QStringLiteral("Summarize and Paste");
  }
  return {};
}

std::optional<std::string_view> ClipboardPanelModel::instruction(Change change) {
  switch (change) {
    case Change::plain:
      return std::nullopt;
    case Change::fix:
      return "Fix spelling, grammar and punctuation only. Reply with only the corrected text.";
    case Change::translate:
      return "Translate into English, or into the language of my computer if it's already English. Reply with only "
             "the translation.";
    case Change::summarize:
      return "Summarize in a few short bullet points. Reply with only the summary.";
  }
  return std::nullopt;
}

void ClipboardPanelModel::setQuery(std::string query) {
  query_ = std::move(query);
  emit queryChanged();
  setSelection(0);
}

void ClipboardPanelModel::setSelection(int selection) {
  selection_ = selection;
  emit selectionChanged();
}

void ClipboardPanelModel::setStatus(std::optional<std::string> status) {
  status_ = std::move(status);
  emit statusChanged();
}

void ClipboardPanelModel::beginOpening(std::optional<CapturedContext> context) {
  ++opening_;
  context_ = std::move(context);
  setQuery("");
}

std::vector<std::size_t> ClipboardPanelModel::filtered(const ClipboardStore& store, const std::string& query) {
  const std::vector<ClipboardStore::Item>& items = store.items();
  std::vector<std::size_t> found;
  const std::string trimmed = text::trimHorizontal(query);
  const std::string folded = trimmed.empty() ? std::string() : text::foldCaseAndDiacritics(trimmed);
  found.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (folded.empty() || store.matchesFolded(items[i], folded)) found.push_back(i);
  return found;
}

void ClipboardPanelModel::paste(const ClipboardStore::Item& item, Change change) {
  const std::optional<std::string_view> change_instruction = instruction(change);
  if (!change_instruction) {
    deliver(item.text);
    return;
  }
  if (services_.notReady) {
    if (std::optional<std::string> missing = services_.notReady()) {
      setStatus(std::move(missing));
      return;
    }
  }
  setStatus(std::string(working));
  // The answer belongs to this opening: after another one it only goes on
  // the clipboard, never into an app the user has moved on from.
  const std::uint64_t opening = opening_;
  const std::optional<CapturedContext> target = context_;
  QPointer<ClipboardPanelModel> self(this);
  services_.complete(std::string(instructionsPrefix) + std::string(*change_instruction), item.text,
                     [self, opening, target](Answer answer) {
                       if (!self) return;
                       if (!answer.text) {
                         self->setStatus(answer.error.value_or("The model didn't answer."));
                         return;
                       }
                       if (answer.text->empty()) {
                         self->setStatus(std::string(emptyAnswer));
                         return;
                       }
                       self->setStatus(std::nullopt);
                       if (opening != self->opening_) {
                         if (self->services_.putOnClipboard) self->services_.putOnClipboard(*answer.text);
                         return;
                       }
                       self->deliverTo(*answer.text, target);
                     });
}

void ClipboardPanelModel::deliver(const std::string& text) { deliverTo(text, context_); }

void ClipboardPanelModel::deliverTo(const std::string& text, const std::optional<CapturedContext>& context) {
  if (services_.hidePanel) services_.hidePanel();
  if (!context) {
    if (services_.putOnClipboard) services_.putOnClipboard(text);
    return;
  }
  if (services_.insert) services_.insert(text, *context);
}

// --- ClipboardPanel ---------------------------------------------------------------------

ClipboardPanel::Services ClipboardPanel::Services::standard() {
  Services s;
  s.settings = &AppSettings::shared();
  s.store = &ClipboardStore::shared();
  s.capture = [](std::function<void(CapturedContext)> done) { ContextCapture::capture(false, std::move(done)); };
  s.toast = [](const QString& text, const QString& symbol, double seconds, const QString& actionTitle,
               std::function<void()> action) {
    Toast::shared().show(text, symbol, false, seconds, Toast::Action{actionTitle, std::move(action)});
  };
  s.openSettings = [](const std::string& page) {
    if (const auto& open = LocalSearch::openers().settings) open(page);
  };
  return s;
}

ClipboardPanel& ClipboardPanel::shared() {
  static ClipboardPanel* panel = new ClipboardPanel(Services::standard(), ClipboardPanelModel::Services::standard());
  return *panel;
}

ClipboardPanel::ClipboardPanel(Services services, ClipboardPanelModel::Services modelServices)
    : services_(std::move(services)), model_(std::make_unique<ClipboardPanelModel>(std::move(modelServices))) {}

ClipboardPanel::~ClipboardPanel() { delete panel_.data(); }

void ClipboardPanel::show() {
  if (!services_.settings->clipboardHistory()) {
    auto open = services_.openSettings;
    services_.toast(QStringLiteral("Turn on clipboard history in Settings → General first."),
                    QStringLiteral("doc.on.clipboard"), 3.0, QStringLiteral("Open Settings"), [open] {
                      if (open) open("General");
                    });
    return;
  }
  services_.capture([this](CapturedContext context) {
    model_->beginOpening(std::move(context));
    if (!panel_) {
      view_ = new ClipboardView(*model_, *services_.store);
      panel_ = new QuickPanel(view_, QSize(620, 440), QStringLiteral("velmoClipboard"), *services_.settings);
    }
    panel_->present();
    view_->focusField();
  });
}

bool ClipboardPanel::isVisible() const { return panel_ && panel_->isVisible(); }

void ClipboardPanel::hide() {
  if (panel_) panel_->orderOut();
}

}  // namespace velmo
