#include "app/canvas/canvas_model.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>
#include <algorithm>
#include <exception>

#include "app/foundation/app_settings.h"
#include "app/foundation/async_wait.h"
#include "app/foundation/sound_player.h"
#include "app/foundation/toast.h"
#include "core/agent.h"
#include "core/cancellation.h"
#include "core/file_io.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/pasteboard.h"

namespace velmo {

// --- Services --------------------------------------------------------------------------

CanvasServices CanvasServices::standard() {
  CanvasServices s;
  s.settings = &AppSettings::shared();
  s.providerSetup = [](Provider provider) { return ProviderSetup::current(provider); };
  s.isReady = [](Provider provider, const ProviderSetup& setup) { return ProviderAccess::isReady(provider, setup); };
  s.backend = [](Provider provider, const ProviderSetup& setup, std::stop_token stop) {
    return ProviderAccess::backend(provider, setup, std::move(stop));
  };
  s.playCue = [](SoundDesign::Sound sound) { SoundPlayer::shared().play(sound); };
  s.copyToClipboard = [](const std::string& text) {
    Pasteboard::general().clearContents();
    Pasteboard::general().writeString(text);
  };
  s.insertText = [](std::string text, CapturedContext context, std::function<void(TextInserter::Outcome)> done) {
    TextInserter::insert(std::move(text), std::move(context), TextInserter::Mode::insert, std::move(done));
  };
  s.showToast = [](const std::string& text, const std::string& symbol, double seconds) {
    Toast::shared().show(QString::fromStdString(text), QString::fromStdString(symbol), false, seconds);
  };
  s.chooseSaveFile = [](const std::string& proposedName, std::function<void(std::optional<std::string>)> done) {
    // A dialog that doesn't hold up the event loop; it reports when closed.
    auto* dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    dialog->selectFile(QString::fromStdString(proposedName));
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& file) {
      *answered = true;
      done(file.isEmpty() ? std::nullopt : std::optional<std::string>(file.toStdString()));
    });
    QObject::connect(dialog, &QFileDialog::finished, dialog, [done, answered](int) {
      if (!*answered) done(std::nullopt);
    });
    dialog->open();
  };
  return s;
}

// --- The model ----------------------------------------------------------------------------

CanvasModel::CanvasModel(CanvasServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {}

// Every worker is asked to stop and joined (the jthreads' own destructors).
CanvasModel::~CanvasModel() {
  if (task_) task_->request_stop();
  for (auto& worker : workers_) worker.thread.request_stop();
}

const std::string& CanvasModel::text() const {
  if (typed_) {
    text_ = typed_();
    typed_ = nullptr;
  }
  return text_;
}

void CanvasModel::setText(std::string text) {
  if (text == this->text()) return;
  text_ = std::move(text);
  words_.reset();
  code_.reset();
  emit textChanged();
}

void CanvasModel::setTypedText(std::function<std::string()> read, int words, bool code) {
  typed_ = std::move(read);
  words_ = words;
  code_ = code;
  emit textChanged();
}

void CanvasModel::setTextValue(std::string text) { setText(std::move(text)); }

void CanvasModel::setRequest(std::string request) {
  if (request == request_) return;
  request_ = std::move(request);
  emit requestChanged();
}

void CanvasModel::setRevising(bool on) {
  if (on == isRevising_) return;
  isRevising_ = on;
  emit isRevisingChanged();
}

void CanvasModel::setError(std::optional<std::string> error) {
  if (error == error_) return;
  error_ = std::move(error);
  emit errorChanged();
}

bool CanvasModel::isCode() const {
  if (!code_) code_ = readsAsCode(text());
  return *code_;
}

int CanvasModel::wordCount() const {
  // Asked at every change shown, so counted once per text.
  if (!words_) words_ = countWords(text());
  return *words_;
}

std::string CanvasModel::proposedFileName() const { return isCode() ? "Untitled.txt" : "Untitled.md"; }

void CanvasModel::cancelTask() {
  if (task_) task_->request_stop();
  task_.reset();
}

void CanvasModel::load(const std::string& text, std::optional<CapturedContext> context) {
  cancelTask();
  ++revision_;
  setRevising(false);
  setTextValue(unfenced(text));
  context_ = std::move(context);
  emit contextChanged();
  if (!versions_.empty()) {
    versions_.clear();
    emit versionsChanged();
  }
  setError(std::nullopt);
}

void CanvasModel::startWorker(std::function<void(std::stop_token)> body) {
  // Workers that ended are joined and forgotten here.
  workers_.erase(std::remove_if(workers_.begin(), workers_.end(), [](const Worker& w) { return w.done->load(); }),
                 workers_.end());
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{done, std::jthread([body = std::move(body), done](std::stop_token stop) {
                                body(stop);
                                done->store(true);
                              })});
}

void CanvasModel::revise() {
  const std::string trimmed = text::trim(request_);
  if (trimmed.empty() || isRevising_) return;
  const Provider provider = services_.settings->provider();
  const ProviderSetup setup = services_.providerSetup ? services_.providerSetup(provider) : ProviderSetup();
  const bool ready = services_.isReady ? services_.isReady(provider, setup) : ProviderAccess::isReady(provider, setup);
  if (!ready) {
    setError(std::string(ProviderAccess::Failure::notReady(provider, setup).what()));
    return;
  }
  const std::string source = text();
  setRevising(true);
  setError(std::nullopt);
  const std::uint64_t revision = ++revision_;
  // Emptied now rather than when the backend is ready: a stop before then
  // must not take the previous revision's text for this one's and undo it.
  revised_.clear();

  auto task = std::make_shared<std::stop_source>();
  task_ = task;
  const std::string model = services_.settings->model(provider);
  const std::string workingDirectory = paths::expandTilde(services_.settings->workingDirectory());
  const std::string prompt = "<document>\n" + source + "\n</document>\n\nRequest: " + trimmed;
  auto makeBackend = services_.backend;
  QPointer<CanvasModel> self(this);
  startWorker([self, task, makeBackend, provider, setup, model, workingDirectory, prompt, source,
               revision](std::stop_token threadStop) {
    // Either the model's stop (a new revision, stop, undo, load) or its end.
    std::stop_source both;
    std::stop_callback fromTask(task->get_token(), [&] { both.request_stop(); });
    std::stop_callback fromThread(threadStop, [&] { both.request_stop(); });
    const std::stop_token stop = both.get_token();
    std::optional<std::string> failure;
    bool cancelled = false;
    try {
      std::shared_ptr<ModelBackend> backend =
          makeBackend ? makeBackend(provider, setup, stop) : ProviderAccess::backend(provider, setup, stop);
      throwIfCancelled(stop);
      const Agent agent(std::move(backend), model, std::string(instructions), {}, false, std::nullopt,
                        workingDirectory, maxToolRounds);
      AgentState state;
      state.transcript.push_back(TranscriptItem::user(prompt));
      agent.run(
          std::move(state), [](const ToolCall&) { return false; },
          [self, source, revision](const AgentEvent& event) {
            if (const auto* delta = event.as<AgentEvent::TextDelta>()) {
              postToGui([self, piece = delta->text, source, revision] {
                if (self) self->receive(piece, source, revision);
              });
            }
          },
          stop);
    } catch (const CancellationError&) {
      cancelled = true;
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "Something went wrong.";
    }
    if (stop.stop_requested()) cancelled = true;
    postToGui([self, revision, source, failure, cancelled] {
      if (self) self->finished(revision, source, failure, cancelled);
    });
  });
}

void CanvasModel::receive(const std::string& piece, const std::string& source, std::uint64_t revision) {
  if (revision != revision_) return;
  if (revised_.empty()) {
    versions_.push_back(source);
    emit versionsChanged();
  }
  revised_ += piece;
  setTextValue(revised_);
}

void CanvasModel::finished(std::uint64_t revision, const std::string& source, std::optional<std::string> failure,
                           bool cancelled) {
  const bool current = revision == revision_;
  if (current && !cancelled && !failure && text::trim(revised_).empty()) failure = std::string(emptyAnswerError);
  if (current && !cancelled) {
    if (!failure) {
      setTextValue(unfenced(revised_));
      setRequest({});
      if (services_.playCue) services_.playCue(SoundDesign::Sound::done);
    } else {
      setError(failure);
      setTextValue(source);
      // The failed revision leaves no undo step.
      if (!versions_.empty() && versions_.back() == source) {
        versions_.pop_back();
        emit versionsChanged();
      }
    }
  }
  if (current) {
    setRevising(false);
    task_.reset();
  }
  emit revisionSettled();
}

void CanvasModel::stop() {
  if (!isRevising_) return;
  cancelTask();
  ++revision_;
  setRevising(false);
  if (!revised_.empty() && !versions_.empty()) {
    std::string previous = std::move(versions_.back());
    versions_.pop_back();
    emit versionsChanged();
    setTextValue(std::move(previous));
  }
}

void CanvasModel::undoRevision() {
  if (versions_.empty()) return;
  std::string previous = std::move(versions_.back());
  versions_.pop_back();
  cancelTask();
  ++revision_;
  setRevising(false);
  emit versionsChanged();
  setTextValue(std::move(previous));
}

void CanvasModel::copy() {
  if (services_.copyToClipboard) services_.copyToClipboard(text());
  if (services_.playCue) services_.playCue(SoundDesign::Sound::copy);
}

void CanvasModel::save() {
  if (!services_.chooseSaveFile) return;
  QPointer<CanvasModel> self(this);
  services_.chooseSaveFile(proposedFileName(), [self](std::optional<std::string> path) {
    if (!self || !path) return;
    // The text as it is when the user confirms; written off the GUI thread.
    self->startWorker([self, file = *path, bytes = self->text()](std::stop_token) {
      std::optional<std::string> failure;
      try {
        // The dialog's "replace?" is no leave to replace a file marked
        // read-only: kept, as the file tools keep it.
        if (file_io::isReadOnly(file)) throw file_io::FileError(file_io::readOnlyRefusal(file));
        file_io::writeFileAtomically(file, bytes, 0644);
      } catch (const std::exception& error) {
        failure = error.what();
      }
      postToGui([self, failure] {
        if (self && failure) self->setError(failure);
      });
    });
  });
}

void CanvasModel::insert() {
  if (!context_) {
    copy();
    return;
  }
  if (!services_.insertText) return;
  const std::string appName = context_->appName.value_or("the app");
  QPointer<CanvasModel> self(this);
  auto toast = services_.showToast;
  services_.insertText(text(), *context_, [toast, appName](TextInserter::Outcome outcome) {
    // The text is on the clipboard then: say so, as the orb does.
    if (toast) {
      if (const std::string said = TextInserter::leftText(outcome, appName, "The answer"); !said.empty())
        toast(said, "doc.on.clipboard", 5);
    }
  });
}

// --- Text rules -----------------------------------------------------------------------------

std::string CanvasModel::unfenced(const std::string& input) {
  const std::string trimmed = text::trim(input);
  if (!text::startsWith(trimmed, "```") || !text::endsWith(trimmed, "```") || trimmed.size() < 6) return input;
  if (text::split(trimmed, "```").size() != 3) return input;
  const auto newline = trimmed.find('\n');
  if (newline == std::string::npos) return input;
  const std::string inner = trimmed.substr(newline + 1, trimmed.size() - 3 - (newline + 1));
  return text::trimIf(inner, text::isNewline);
}

bool CanvasModel::readsAsCode(const std::string& text) {
  return text::startsWith(text, "```") || looksLikeCode(text);
}

bool CanvasModel::looksLikeCode(const std::string& input) {
  // Only the first forty lines are read, so a long document (checked on
  // every keystroke) is never decoded whole. A line feed byte is never part
  // of a longer UTF-8 sequence, so pieces between them decode on their own.
  constexpr std::size_t kLines = 40;
  std::vector<std::u32string> lines;
  std::size_t start = 0;
  while (start <= input.size() && lines.size() < kLines) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::u32string line;
    for (char32_t c : text::toUTF32(std::string_view(input).substr(start, end - start))) {
      if (text::isNewline(c)) {
        if (!line.empty()) lines.push_back(std::move(line));
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.size() > kLines) lines.resize(kLines);
  if (lines.size() < 3) return false;
  const std::size_t n = lines.size();
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::u32string& l = lines[i];
    const char32_t last = l.back();
    const bool ends = last == U'{' || last == U';' || last == U')';
    const bool begins = l.starts_with(U"    ") || l.starts_with(U"\t") || l.starts_with(U"import ") ||
                        l.starts_with(U"def ") || l.starts_with(U"func ") || l.starts_with(U"let ");
    if (ends || begins) ++count;
  }
  return double(count) / double(n) > 0.5;
}

int CanvasModel::countWords(const std::string& input) {
  int words = 0;
  bool inWord = false;
  for (char32_t c : text::toUTF32(input)) {
    const bool space = text::isWhiteSpace(c);
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

}  // namespace velmo
