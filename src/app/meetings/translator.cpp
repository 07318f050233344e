#include "app/meetings/translator.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "app/foundation/app_settings.h"
#include "app/voice/voice_tasks.h"
#include "core/agent.h"
#include "core/cancellation.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/text_language.h"

namespace velmo {

namespace {

// "pt-BR", "zh_Hant" → "pt", "zh"; nothing when there is no code.
std::optional<std::string> languageCode(std::string_view identifier) {
  const std::string code = text::lowercased(identifier.substr(0, identifier.find_first_of("-_")));
  if (code.empty() || code == "und" || code == "root") return std::nullopt;
  return code;
}

}  // namespace

Translator::Failure Translator::Failure::needsLanguages(const std::string& pair) {
  return Failure(Kind::needsLanguages, pair,
                 "Translating " + pair +
                     " needs your AI provider: allow it in Settings → Voice and connect one in Settings → General.");
}

std::string Translator::target(const AppSettings& settings) {
  if (!settings.translationLanguage().empty()) return settings.translationLanguage();
  std::string identifier = icu::Locale::getDefault().getBaseName();
  std::replace(identifier.begin(), identifier.end(), '_', '-');
  return identifier;
}

std::string Translator::name(std::string_view language) {
  if (const auto code = languageCode(language)) {
    icu::UnicodeString name;
    icu::Locale(code->c_str()).getDisplayLanguage(icu::Locale::getDefault(), name);
    std::string text;
    name.toUTF8String(text);
    // ICU echoes a code it has no name for.
    if (!text.empty() && text != *code) return text;
  }
  return std::string(language);
}

std::string Translator::instructions(std::string_view target) {
  return "Translate the user's text into " + name(target) +
         ". Reply with only the translation, keeping names, numbers and formatting.";
}

Translator::Request Translator::Request::current(const AppSettings& settings, std::string text,
                                                 std::optional<std::string> target) {
  Request request;
  request.text = std::move(text);
  request.target = target ? *target : Translator::target(settings);
  request.aiTranslation = settings.aiTranslation();
  request.provider = settings.provider();
  request.setup = ProviderSetup::current(request.provider);
  request.providerReady = ProviderAccess::isReady(request.provider, request.setup);
  request.model = settings.model();
  request.workingDirectory = paths::expandTilde(settings.workingDirectory());
  return request;
}

Translator::Translation Translator::translateNow(const Request& request, std::stop_token stop) {
  const std::string trimmed = text::trim(request.text);
  if (trimmed.empty()) return {"", true};
  const std::optional<std::string> source = TextLanguage::dominant(trimmed);
  if (!source) return {trimmed, true};
  // Regional variants and scripts of one language are no translation.
  if (languageCode(*source) == languageCode(request.target)) return {trimmed, true};

  // No pair is installed on this computer: the provider, when allowed.
  if (!request.aiTranslation || !request.providerReady)
    throw Failure::needsLanguages(name(*source) + " and " + name(request.target));
  const auto makeBackend = request.backend ? request.backend
                                           : [](Provider provider, const ProviderSetup& setup, std::stop_token s) {
                                               return ProviderAccess::backend(provider, setup, std::move(s));
                                             };
  const Agent agent(makeBackend(request.provider, request.setup, stop), request.model, instructions(request.target),
                    {}, false, std::nullopt, request.workingDirectory, 16);
  return {agent.answer(trimmed, stop), false};
}

void Translator::translate(std::string text, std::optional<std::string> target, std::function<void(Result)> done) {
  translate(Request::current(AppSettings::shared(), std::move(text), std::move(target)), std::move(done));
}

void Translator::translate(Request request, std::function<void(Result)> done) {
  VoiceTasks::run([request = std::move(request), done = std::move(done)](std::stop_token stop) {
    Result result;
    try {
      result.translation = translateNow(request, stop);
    } catch (const CancellationError&) {
      return;
    } catch (const Failure& failure) {
      result.error = failure.what();
      result.needsLanguages = true;
    } catch (const std::exception& error) {
      result.error = error.what();
    }
    VoiceTasks::onGuiThread([done, result = std::move(result)] {
      if (done) done(result);
    });
  });
}

const std::vector<std::string>& Translator::targetCodes() {
  static const std::vector<std::string> codes{"en", "sv", "de", "fr", "es", "it", "pt", "nl", "da", "nb", "fi",
                                              "pl", "tr", "ar", "fa", "hi", "zh", "ja", "ko", "ru", "uk"};
  return codes;
}

std::vector<Translator::Choice> Translator::choicesFor(const std::vector<std::string>& codes) {
  std::vector<Choice> list;
  for (const std::string& code : codes) {
    icu::UnicodeString name;
    icu::Locale(code.c_str()).getDisplayLanguage(icu::Locale::getDefault(), name);
    std::string text;
    name.toUTF8String(text);
    list.push_back({code, text.empty() ? code : text});
  }
  // UTF-8 bytes sort in code-point order.
  std::stable_sort(list.begin(), list.end(), [](const Choice& a, const Choice& b) { return a.name < b.name; });
  return list;
}

const std::vector<Translator::Choice>& Translator::choices() {
  static const std::vector<Choice> list = choicesFor(targetCodes());
  return list;
}

}  // namespace velmo
