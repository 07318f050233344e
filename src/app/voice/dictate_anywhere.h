// DictateAnywhere: speaking into whatever text field has the keyboard, in
// any app. The user holds the dictation key, speaks and lets go; or taps it
// twice quickly for hands-free dictation and presses it once more to stop.
// The recording is transcribed, tidied up by the user's model in the writing
// style of the target app when the user wants that, and pasted into the
// field that had the keyboard when the recording began, or put on the
// clipboard when that is not possible.
//
// The key is watched through TypedKeys (raw key events of the whole
// desktop): presses and releases of the dictation key, Escape, and whether
// another key went while it was held. Keys typed while a password field has
// the focus are not looked at, and nothing the watch sees is kept beyond the
// key's own up/down state. The watch only listens: the key and the keys
// typed with it still reach the app in front, so its own Right Alt
// shortcuts keep working.
//
// GUI thread only. One shared controller; the application delegate calls
// update() whenever the feature, the key or the accessibility permission
// may have changed.
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/captured_context.h"
#include "app/voice/ai_text.h"
#include "app/model/dictation_key.h"
#include "app/voice/transcription.h"
#include "app/voice/writing_styles.h"
#include "core/sound_design.h"
#include "platform/typed_keys.h"

class QTimer;

namespace velmo {

class AppSettings;
class VoiceRecorder;

class DictateAnywhere : public QObject {
  Q_OBJECT

 public:
  using Clock = std::chrono::steady_clock;

  // What dictation is doing now.
  struct Phase {
    enum class Kind { listening, transcribing, failed, idle, polishing, inserted, copied };
    Kind kind = Kind::idle;
    bool handsFree = false;  // listening: the next press stops (else letting go does)
    std::string text;        // transcribing: the note; failed: the message

    static Phase listening(bool handsFree) { return {Kind::listening, handsFree, {}}; }
    static Phase transcribing(std::string note) { return {Kind::transcribing, false, std::move(note)}; }
    static Phase failed(std::string message) { return {Kind::failed, false, std::move(message)}; }
    static Phase idle() { return {}; }
    static Phase polishing() { return {Kind::polishing, false, {}}; }
    static Phase inserted() { return {Kind::inserted, false, {}}; }
    static Phase copied() { return {Kind::copied, false, {}}; }
    bool is(Kind k) const { return kind == k; }
    friend bool operator==(const Phase&, const Phase&) = default;
  };

  static constexpr std::chrono::milliseconds holdDelay{250};
  static constexpr std::chrono::milliseconds doubleTapGap{400};
  static constexpr std::chrono::milliseconds insertedStays{900};
  static constexpr std::chrono::milliseconds copiedStays{2200};
  static constexpr std::chrono::milliseconds failedStays{3500};
  // A delivery that also says why the recording ended early stays as long
  // as a failure.
  static constexpr std::chrono::milliseconds notedStays{3500};
  // The bar counts down the last seconds before the time limit.
  static constexpr double limitWarning = 10;
  // How long after the key came up the target's focus is looked up again.
  static constexpr std::chrono::milliseconds focusAfterRelease{60};
  static constexpr const char* transcribingNote = "Transcribing";

  // Everything outside the controller it works with; standard() is the
  // app's, tests replace single entries.
  struct Services {
    std::function<bool()> accessibilityTrusted;
    std::function<std::unique_ptr<TypedKeys::Subscription>(TypedKeys::KeyHandler)> listenKeys;
    std::function<CapturedContext()> currentTarget;
    std::function<void(const std::string& file, std::function<void(std::string)> onNote,
                       std::function<void(Transcription::Result)> done)>
        transcribe;
    // Recognition while recording, so that the text is ready soon after
    // the key comes up; nothing when it is not possible (then the file is
    // transcribed). Fed the recorder's captured samples.
    std::function<std::shared_ptr<Transcription::Live>()> startLive;
    // Why dictation cannot turn speech into text now (another language
    // than this computer can recognise, OpenAI without a key): the sentence
    // for the user, said at the key press instead of recording.
    std::function<std::optional<std::string>()> refusal;
    // Whether the user's provider can answer now.
    std::function<bool()> providerReady;
    std::function<std::shared_ptr<AIText::Call>(std::string instructions, std::string prompt,
                                                std::function<void(AIText::Result)> done)>
        complete;
    // The target's focused element looked up again when the start found
    // none: the app may have been in the middle of a focus change, or
    // another client held the keyboard (X11 then reports no focused object).
    std::function<AccessibleElementRef(const CapturedContext&)> findFocus;
    std::function<void(const CapturedContext&, std::function<void(bool)>)> refocus;
    // Pastes into the target: true when it took the text; false when the
    // text is on the clipboard for the user instead.
    std::function<void(std::string, const CapturedContext&, std::function<void(bool)>)> paste;
    // Leaves the text on the clipboard, where the target's paste keys take it.
    std::function<void(const std::string&, const CapturedContext& target)> copy;
    // This process: its windows (the feature guide's practice field) are
    // never read through the accessibility bus, which would have this thread
    // ask itself; the text goes to the focused widget in the process
    // instead. typeHere answers whether a widget took it.
    std::int64_t ownProcessID = 0;
    std::function<bool(const std::string&)> typeHere;
    std::function<void(SoundDesign::Sound)> play;
    std::function<void()> stopReadAloud;
    std::function<bool()> orbVisible;
    std::function<void()> showBar;
    std::function<void()> hideBar;
    static Services standard();
  };

  // Types the text into the focused text field of this process (not into a
  // password field); false when none has the focus.
  static bool typeIntoFocusedWidget(const std::string& text);

  static DictateAnywhere& shared();

  // `recorder`: null for a new VoiceRecorder of its own.
  DictateAnywhere(AppSettings& settings, Services services, VoiceRecorder* recorder = nullptr,
                  QObject* parent = nullptr);
  ~DictateAnywhere() override;

  const Phase& phase() const { return phase_; }
  VoiceRecorder& recorder() const { return *recorder_; }
  const CapturedContext& target() const { return target_; }
  // The key the watch follows; none while nothing is watched.
  std::optional<DictationKey> monitoredKey() const { return monitoredKey_; }
  bool isWatching() const { return subscription_ != nullptr; }
  // Whether text is ready and waits for the held key to come up.
  bool waitsForKeyUp() const { return waitingForKeyUp_.has_value(); }

  // Brings the key watch in line with the settings and the permission.
  // Turning the feature off (or losing the permission) also cancels a
  // dictation that is listening: nothing would be left to stop it with.
  void update();
  // Stops the recording: true transcribes and delivers it, false drops it.
  void finish(bool insert);
  // Drops whatever dictation is under way, back to idle without a word.
  void cancel();
  // One key event of the watch (tests feed their own).
  void handle(const TypedKeys::Key& key);

  // The target of a dictation that starts now.
  static CapturedContext currentTarget();
  // The writing style for the target app.
  WritingStyle styleFor(const CapturedContext& target) const;
  // The keys that paste into the target ("Ctrl+Shift+V" in most terminals,
  // "Shift+Insert" in xterm).
  static std::string pasteKeys(const CapturedContext& target);
  // "Copied. Press Ctrl+V to paste" for the target, with why the recording
  // ended early before the key when it did.
  static std::string copiedText(const CapturedContext& target, const std::string& note = {});
  // X11 key symbols that count as the key; empty when Linux cannot watch
  // it (fn never reaches the system).
  static std::vector<unsigned long> keySymbols(DictationKey key);

  // The clock for taps and holds (tests set their own).
  void setClock(std::function<Clock::time_point()> clock) { now_ = std::move(clock); }

 signals:
  void phaseChanged();

 private:
  // Why the recording under way ended before the user stopped it.
  enum class Cut { none, limit, inputLost };

  void setPhase(Phase phase);
  void recordingCut(Cut cut);
  std::string cutNote() const;
  void keyPressed();
  void keyReleased();
  void start(bool handsFree);
  void fail(const std::string& message);
  void end();
  void stopHoldTimer();
  void startLive();
  void runPipeline(std::string file);
  void tidyUp(std::string text, int work);
  void deliver(std::string text, int work);
  void delivered(bool inserted, int work);
  bool isCurrent(int work) const { return work == work_; }
  void deliverNow(std::string text, int work);
  // Delivers the text that waits for the key to come up, now.
  void deliverWaiting();

  AppSettings& settings_;
  Services services_;
  VoiceRecorder* recorder_;
  Phase phase_;
  std::unique_ptr<TypedKeys::Subscription> subscription_;
  std::optional<DictationKey> monitoredKey_;
  std::vector<unsigned long> symbols_;
  std::optional<unsigned> heldKeycode_;
  bool keyIsDown_ = false;
  Clock::time_point pressedAt_{};
  bool otherKeyWhileDown_ = false;
  QTimer* holdTimer_ = nullptr;
  Clock::time_point lastTapAt_{};
  bool isStarting_ = false;
  std::optional<bool> finishWhenStarted_;
  bool handsFree_ = false;  // of the dictation under way
  Cut cut_ = Cut::none;
  // Text ready while the key of a held dictation is still down (its time
  // ran out, its microphone went): it goes in once the key is up, so the
  // paste is not taken for the key's own shortcut.
  std::optional<std::pair<std::string, int>> waitingForKeyUp_;
  CapturedContext target_;
  int work_ = 0;  // the pipeline that may still act; a new number drops the old one
  std::shared_ptr<AIText::Call> tidyCall_;
  std::shared_ptr<Transcription::Live> live_;  // of the recording under way
  int attempt_ = 0;
  std::function<Clock::time_point()> now_;
};

}  // namespace velmo
