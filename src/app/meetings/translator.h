// Translator: translates a text into the user's translation language, and
// names the languages it offers. Live meeting translation and "Translate Part
// of the Screen" use it; the Voice settings offer its choices.
//
// No language pairs are installed on this computer, so a text in another
// language goes to the user's AI provider when AI translation is allowed and
// a provider is ready, and fails with needsLanguages otherwise. Empty text,
// text of no recognisable language and text already in the target language
// come back trimmed, untranslated.
//
//   Translator::translate("Guten Morgen", std::nullopt, [](Translator::Result r) { ... });   // GUI thread
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/providers/provider_access.h"

namespace velmo {

class AppSettings;

class Translator {
 public:
  struct Choice {
    std::string id;    // a language code: "en", "sv", ...
    std::string name;  // its name in the user's language, else the code
    friend bool operator==(const Choice&, const Choice&) = default;
  };

  // Why a text could not be translated; what() is the sentence for the user.
  class Failure : public std::runtime_error {
   public:
    enum class Kind { needsLanguages };
    // `pair`: "English and German", source first.
    static Failure needsLanguages(const std::string& pair);
    Kind kind() const { return kind_; }
    const std::string& pair() const { return pair_; }

   private:
    Failure(Kind kind, std::string pair, const std::string& text)
        : std::runtime_error(text), kind_(kind), pair_(std::move(pair)) {}
    Kind kind_;
    std::string pair_;
  };

  struct Translation {
    std::string text;
    bool onDevice = true;  // false when the AI provider wrote it
    friend bool operator==(const Translation&, const Translation&) = default;
  };
  struct Result {
    std::optional<Translation> translation;
    std::optional<std::string> error;  // the sentence for the user
    bool needsLanguages = false;       // the error is Failure::needsLanguages
  };

  // Everything one translation needs, read on the GUI thread.
  struct Request {
    std::string text;
    std::string target;  // a language identifier ("de", "pt-BR")
    bool aiTranslation = false;
    Provider provider = Provider::openAI;
    ProviderSetup setup;
    bool providerReady = false;
    std::string model;
    std::string workingDirectory;  // "~" expanded
    // Builds the backend (provider access by default; tests put in another).
    std::function<std::shared_ptr<ModelBackend>(Provider, const ProviderSetup&, std::stop_token)> backend;

    static Request current(const AppSettings& settings, std::string text,
                           std::optional<std::string> target = std::nullopt);
  };

  // The translation language: the setting when set, else this computer's
  // language at the time of the call.
  static std::string target(const AppSettings& settings);
  // Worker threads: translates or throws (Failure, the provider's error).
  static Translation translateNow(const Request& request, std::stop_token stop = {});
  // GUI thread; `done` runs once on the GUI thread.
  static void translate(std::string text, std::optional<std::string> target, std::function<void(Result)> done);
  static void translate(Request request, std::function<void(Result)> done);

  // A language's name in the user's language; its identifier when it has
  // none.
  static std::string name(std::string_view language);
  // The provider's instructions for a target.
  static std::string instructions(std::string_view target);

  // The 21 target languages, sorted by name in plain code-point order; built
  // once per run.
  static const std::vector<Choice>& choices();
  // The same for any list of codes (the names as ICU gives them now).
  static std::vector<Choice> choicesFor(const std::vector<std::string>& codes);
  static const std::vector<std::string>& targetCodes();
};

}  // namespace velmo
