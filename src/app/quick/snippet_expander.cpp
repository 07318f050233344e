#include "app/quick/snippet_expander.h"

#include <QString>

#include "app/foundation/app_settings.h"
#include "app/foundation/text_inserter.h"
#include "app/foundation/toast.h"
#include "app/model/captured_context.h"
#include "app/providers/provider_access.h"
#include "app/voice/ai_text.h"
#include "platform/workspace.h"

namespace velmo::SnippetExpander {

namespace {

const QString failureSymbol = QStringLiteral("exclamationmark.circle");

std::string quoted(std::string_view trigger) { return "\u201C" + std::string(trigger) + "\u201D"; }

// Says where the text went when the app did not take it.
void tellUser(TextInserter::Outcome outcome, const std::string& appName, std::string_view trigger) {
  if (outcome != TextInserter::Outcome::notTaken) return;
  Toast::shared().show(QString::fromStdString(notTakenText(trigger, appName)), QStringLiteral("doc.on.clipboard"),
                       false, notTakenSeconds);
}

// Puts the model's answer where the trigger was typed.
void deliver(std::string answer, std::optional<RunningApplication> app, std::string trigger) {
  CapturedContext context;
  const std::string appName = app ? app->localizedName : std::string("the app");
  auto told = [appName, trigger](TextInserter::Outcome outcome) { tellUser(outcome, appName, trigger); };
  if (app) {
    context.appName = app->localizedName;
    context.app = std::move(app);
    // Brings the app back (three tries, 0.15 s apart) and pastes; when it
    // will not come back the answer stays on the clipboard as plain text.
    TextInserter::insert(std::move(answer), std::move(context), TextInserter::Mode::replace, told);
    return;
  }
  TextInserter::paste(std::move(answer), std::move(context), told);
}

}  // namespace

std::optional<Snippet> snippetFor(std::string_view trigger, const std::vector<Snippet>& snippets) {
  for (const Snippet& snippet : snippets) {
    if (snippet.trigger == trigger) return snippet;
  }
  return std::nullopt;
}

std::chrono::milliseconds& fetchLimit() {
  static std::chrono::milliseconds limit{1500};
  return limit;
}

std::string writingText(std::string_view trigger) { return "Writing " + quoted(trigger) + "\u2026"; }

std::string notTakenText(std::string_view trigger, const std::string& appName) {
  return TextInserter::leftText(TextInserter::Outcome::notTaken, appName, "The text of " + quoted(trigger));
}

std::string notReadyText(std::string_view trigger) { return "Connect an AI provider to use " + quoted(trigger); }

void expand(const std::string& trigger, std::function<void(SnippetExpansion)> expanded) {
  using Expanded = SnippetExpansion;
  // Whatever happens below, the caller hears (once, or once more after asking).
  auto report = [expanded = std::move(expanded)](Expanded how) {
    if (expanded) expanded(how);
  };
  AppSettings& settings = AppSettings::shared();
  const std::optional<Snippet> snippet = snippetFor(trigger, settings.snippets());
  if (!snippet) {
    report(Expanded::nothing);
    return;
  }
  // The app the trigger was typed in, and the placeholders' values, as they
  // are now: the model may take a while, and the user may move on.
  std::optional<RunningApplication> app = Workspace::shared().frontmostApplication();
  std::string rendered = Snippet::render(snippet->text);

  if (!snippet->usesAI) {
    if (rendered.empty()) {
      report(Expanded::nothing);
      return;
    }
    const std::string appName = app ? app->localizedName : std::string("the app");
    TextInserter::PasteWatch watch;
    watch.fetchLimit = fetchLimit();
    watch.settled = [report](TextInserter::Outcome outcome) {
      report(outcome == TextInserter::Outcome::pasted ? Expanded::pasted : Expanded::notTaken);
    };
    watch.asking = [report] { report(Expanded::asking); };
    TextInserter::paste(
        std::move(rendered), std::nullopt,
        [appName, trigger](TextInserter::Outcome outcome) { tellUser(outcome, appName, trigger); }, {},
        std::move(watch));
    return;
  }
  // The answer takes a while: the keys typed meanwhile go on at once.
  report(Expanded::nothing);
  if (!ProviderAccess::isReady(settings.provider())) {
    Toast::shared().show(QString::fromStdString(notReadyText(trigger)), failureSymbol, false, notReadySeconds);
    return;
  }
  Toast::shared().show(QString::fromStdString(writingText(trigger)), QStringLiteral("asterisk"), true);
  AIText::complete(std::string(instructions), std::move(rendered), [app = std::move(app), trigger](AIText::Result result) {
    if (!result.text) {
      Toast::shared().show(QString::fromStdString(result.error.value_or(std::string())), failureSymbol, false,
                           failureSeconds);
      return;
    }
    Toast::shared().hide();
    deliver(std::move(*result.text), app, trigger);
  });
}

}  // namespace velmo::SnippetExpander
