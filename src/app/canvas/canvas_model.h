// CanvasModel: the canvas's document and its revisions. The user asks for a
// change to the whole document ("shorter, friendlier, add tests…"); the model
// the user chose rewrites it, and the new version streams into place. Every
// revision keeps the version it replaced, so "Undo Revision" walks back
// through them.
//
// GUI thread. A revision's agent loop runs on a worker thread the model
// keeps (and ends when it goes); its pieces come back as queued calls and are
// applied only while the revision is still the current one: loading a new
// document, starting another revision, stopping and undoing each move the
// revision counter on, and whatever an older revision still sends is dropped.
//
// A revision that ends without text (nothing but blanks) changes nothing: the
// document and the request stay, and the error says why.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/text_inserter.h"
#include "app/model/captured_context.h"
#include "app/providers/provider_access.h"
#include "core/backends.h"
#include "core/sound_design.h"

namespace velmo {

class AppSettings;

// Everything the canvas uses of the rest of the app. standard() gives the
// running app's; tests put in their own.
struct CanvasServices {
  AppSettings* settings = nullptr;
  // The keys and settings a provider needs, taken on the GUI thread.
  std::function<ProviderSetup(Provider)> providerSetup;
  std::function<bool(Provider, const ProviderSetup&)> isReady;
  // A new backend; called on the revision's worker thread.
  std::function<std::shared_ptr<ModelBackend>(Provider, const ProviderSetup&, std::stop_token)> backend;
  std::function<void(SoundDesign::Sound)> playCue;
  std::function<void(const std::string& text)> copyToClipboard;
  // Puts the text into the context's app after its selection; `done` says
  // whether it got there (else the text is on the clipboard).
  std::function<void(std::string text, CapturedContext context, std::function<void(TextInserter::Outcome)> done)>
      insertText;
  std::function<void(const std::string& text, const std::string& symbol, double seconds)> showToast;
  // Asks where to save, proposing a file name; `done` gets the chosen path,
  // or nothing when the user cancelled.
  std::function<void(const std::string& proposedName, std::function<void(std::optional<std::string>)> done)>
      chooseSaveFile;

  static CanvasServices standard();
};

class CanvasModel : public QObject {
  Q_OBJECT

 public:
  static constexpr int maxToolRounds = 16;
  static constexpr std::string_view instructions =
      "You revise a document the user is editing. Apply their request to the whole document and reply with only the "
      "complete new version: no preamble, no notes, no code fences around it.";
  static constexpr std::string_view emptyAnswerError =
      "The model sent back an empty document, so nothing was changed. Try again or reword the request.";

  explicit CanvasModel(CanvasServices services = CanvasServices::standard(), QObject* parent = nullptr);
  ~CanvasModel() override;

  // --- What the window shows ------------------------------------------------------
  const std::string& text() const;
  // The user's own edits.
  void setText(std::string text);
  // The user's typing in an editor that holds the document: `read` gives its
  // whole text and is called only when the text itself is needed (a revision,
  // copy, save, insert, text()), so a key in a long document costs nothing of
  // its length. `words` and `code` are what wordCount() and isCode() give for
  // it, which the editor keeps as the text changes.
  void setTypedText(std::function<std::string()> read, int words, bool code);
  const std::string& request() const { return request_; }
  void setRequest(std::string request);
  bool isRevising() const { return isRevising_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::vector<std::string>& versions() const { return versions_; }
  const std::optional<CapturedContext>& context() const { return context_; }
  // The document reads as code: monospaced, saved as .txt.
  bool isCode() const;
  // Runs of characters between white space.
  int wordCount() const;
  // "Untitled.txt" for code, else "Untitled.md".
  std::string proposedFileName() const;
  std::uint64_t revision() const { return revision_; }

  // --- Operations -----------------------------------------------------------------
  // A new document (the request field keeps what it held).
  void load(const std::string& text, std::optional<CapturedContext> context);
  void revise();
  void stop();
  void undoRevision();
  void copy();
  void save();
  void insert();

  // --- Text rules -----------------------------------------------------------------
  // An answer that is one fenced block, without its fences; anything else as it is.
  static std::string unfenced(const std::string& text);
  static bool looksLikeCode(const std::string& text);
  // Fenced or looking like code: what isCode() says of a text.
  static bool readsAsCode(const std::string& text);
  static int countWords(const std::string& text);

 signals:
  void textChanged();
  void requestChanged();
  void isRevisingChanged();
  void errorChanged();
  void versionsChanged();
  void contextChanged();
  // A revision ended (succeeded, failed or was stopped) and what it gave was applied.
  void revisionSettled();

 private:
  void setRevising(bool on);
  void setError(std::optional<std::string> error);
  void setTextValue(std::string text);
  void receive(const std::string& piece, const std::string& source, std::uint64_t revision);
  void finished(std::uint64_t revision, const std::string& source, std::optional<std::string> failure,
                bool cancelled);
  void cancelTask();
  void startWorker(std::function<void(std::stop_token)> body);

  CanvasServices services_;
  // The text, or while the user types, the editor it is read from (see
  // setTypedText) and what the editor said of it.
  mutable std::string text_;
  mutable std::function<std::string()> typed_;
  mutable std::optional<int> words_;
  mutable std::optional<bool> code_;
  std::string request_;
  bool isRevising_ = false;
  std::optional<std::string> error_;
  std::vector<std::string> versions_;
  std::optional<CapturedContext> context_;
  std::string revised_;
  std::uint64_t revision_ = 0;
  std::shared_ptr<std::stop_source> task_;

  struct Worker {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<Worker> workers_;
};

}  // namespace velmo
