// The system voices of espeak-ng, for SpeechSynthesizer.
#include "platform/speech_synthesizer.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/voice_layer.h"

namespace velmo::SpeechSynthesizer {

namespace {

// espeak-ng is one global engine: every call goes through this lock.
std::mutex& engineLock() {
  static std::mutex lock;
  return lock;
}

std::atomic<int> gSampleRate{0};

// Under engineLock(): starts espeak-ng once; its sample rate, or 0.
int ensureStarted() {
  if (gSampleRate > 0) return gSampleRate;
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 100, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate > 0) gSampleRate = rate;
  return gSampleRate;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// "en-us" -> "en-US", "en-gb-scotland" -> "en-GB-scotland", "cmn" -> "cmn".
std::string languageTag(std::string_view code) {
  std::string tag = lowered(code);
  const std::size_t dash = tag.find('-');
  if (dash == std::string::npos) return tag;
  const std::size_t end = std::min(tag.find('-', dash + 1), tag.size());
  if (end - dash - 1 == 2 && std::isalpha(static_cast<unsigned char>(tag[dash + 1])) &&
      std::isalpha(static_cast<unsigned char>(tag[dash + 2]))) {
    tag[dash + 1] = char(std::toupper(static_cast<unsigned char>(tag[dash + 1])));
    tag[dash + 2] = char(std::toupper(static_cast<unsigned char>(tag[dash + 2])));
  }
  return tag;
}

// The languages of an espeak-ng voice with their priorities (lower first):
// a priority byte, then a zero-terminated name, until an empty name.
std::vector<std::pair<int, std::string>> languagesOf(const espeak_VOICE* voice) {
  std::vector<std::pair<int, std::string>> out;
  const char* p = voice->languages;
  while (p && *p) {
    const int priority = static_cast<unsigned char>(*p);
    const std::string name(p + 1);
    if (name.empty()) break;
    out.emplace_back(priority, name);
    p += 1 + name.size() + 1;
  }
  return out;
}

// Voices whose data is missing (MBROLA voices without their database) are
// listed by espeak-ng but cannot speak.
bool usable(const espeak_VOICE* voice) {
  return voice->identifier && voice->name && std::strncmp(voice->identifier, "mb/", 3) != 0 &&
         !languagesOf(voice).empty();
}

Voice voiceOf(const espeak_VOICE* v) {
  Voice voice;
  voice.identifier = v->identifier;
  voice.name = v->name;
  voice.language = languageTag(languagesOf(v).front().second);
  voice.gender = v->gender == 1 ? Gender::male : v->gender == 2 ? Gender::female : Gender::unspecified;
  return voice;
}

// A voice with every language it speaks and their ranks.
struct Entry {
  Voice voice;
  std::vector<std::pair<int, std::string>> languages;
};

// The voice list, read from espeak-ng under engineLock() and kept: a speech
// being made holds that lock, and asking for voices must not wait for it.
// It is read again when it is older than a minute and the engine is free.
class VoiceList {
 public:
  static VoiceList& shared() {
    static VoiceList* list = new VoiceList;
    return *list;
  }

  std::vector<Entry> entries() {
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard guard(lock_);
      if (read_ && now - readAt_ < std::chrono::minutes(1)) return entries_;
    }
    std::unique_lock engine(engineLock(), std::defer_lock);
    bool haveList = false;
    {
      std::lock_guard guard(lock_);
      haveList = read_;
    }
    // The first read waits for the engine; later ones only refresh when it
    // is free.
    if (haveList) {
      if (!engine.try_lock()) {
        std::lock_guard guard(lock_);
        return entries_;
      }
    } else {
      engine.lock();
    }
    std::vector<Entry> fresh = readLocked();
    engine.unlock();
    std::lock_guard guard(lock_);
    entries_ = std::move(fresh);
    read_ = true;
    readAt_ = now;
    return entries_;
  }

 private:
  static std::vector<Entry> readLocked() {
    std::vector<Entry> out;
    if (ensureStarted() <= 0) return out;
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (int i = 0; list && list[i]; ++i) {
      if (usable(list[i])) out.push_back(Entry{voiceOf(list[i]), languagesOf(list[i])});
    }
    return out;
  }

  std::mutex lock_;
  std::vector<Entry> entries_;
  bool read_ = false;
  std::chrono::steady_clock::time_point readAt_;
};

// What the synthesis callback hands the audio to; set under engineLock().
struct Delivery {
  const OnAudio* onAudio = nullptr;
  std::stop_token stop;
  int rate = 0;
  bool stopped = false;
};
Delivery* gDelivery = nullptr;

int onSynth(short* wave, int count, espeak_EVENT* events) {
  Delivery* d = gDelivery;
  if (!d || d->stopped) return 1;
  if (d->stop.stop_requested()) {
    d->stopped = true;
    return 1;
  }
  std::vector<Word> words;
  for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
    if (e->type != espeakEVENT_WORD) continue;
    Word word;
    word.sample = std::size_t(std::max(0, e->audio_position)) * std::size_t(d->rate) / 1000;
    word.textOffset = std::size_t(std::max(0, e->text_position - 1));
    word.length = std::size_t(std::max(0, e->length));
    words.push_back(word);
  }
  if (count <= 0 && words.empty()) return 0;
  if (!(*d->onAudio)(reinterpret_cast<const std::int16_t*>(wave), count > 0 ? std::size_t(count) : 0, words)) {
    d->stopped = true;
    return 1;
  }
  return 0;
}

class Layer final : public VoiceLayer {
 public:
  std::vector<Voice> voices() override {
    std::vector<Voice> out;
    for (const Entry& entry : VoiceList::shared().entries()) out.push_back(entry.voice);
    return out;
  }

  std::optional<Voice> voice(std::string_view identifier) override {
    if (identifier.empty()) return std::nullopt;
    for (const Entry& entry : VoiceList::shared().entries()) {
      if (entry.voice.identifier == identifier) return entry.voice;
    }
    return std::nullopt;
  }

  std::optional<Voice> defaultVoice(std::string_view languageCode) override {
    const std::string wanted = lowered(languageCode);
    if (wanted.empty()) return std::nullopt;
    const Entry* best = nullptr;
    int bestPriority = 0;
    const std::vector<Entry> entries = VoiceList::shared().entries();
    for (const Entry& entry : entries) {
      for (const auto& [priority, name] : entry.languages) {
        if (lowered(name) != wanted) continue;
        if (!best || priority < bestPriority) {
          best = &entry;
          bestPriority = priority;
        }
      }
    }
    if (!best) return std::nullopt;
    return best->voice;
  }

  int sampleRate() override {
    // Known once started: also asked from inside a speech's own callback.
    if (const int rate = gSampleRate.load(); rate > 0) return rate;
    std::lock_guard lock(engineLock());
    return ensureStarted();
  }

  void speak(std::string_view text, std::string_view voiceIdentifier, const OnAudio& onAudio,
             std::stop_token stop) override {
    std::lock_guard lock(engineLock());
    const int rate = ensureStarted();
    if (rate <= 0) throw Error("espeak-ng could not start (is espeak-ng-data installed?)");
    if (!voiceIdentifier.empty()) {
      if (espeak_SetVoiceByName(std::string(voiceIdentifier).c_str()) != EE_OK) {
        throw Error("espeak-ng has no voice " + std::string(voiceIdentifier));
      }
    } else {
      espeak_VOICE defaults{};
      espeak_SetVoiceByProperties(&defaults);
    }
    Delivery delivery{&onAudio, std::move(stop), rate, false};
    gDelivery = &delivery;
    espeak_SetSynthCallback(onSynth);
    const std::string input(text);
    const espeak_ERROR status =
        espeak_Synth(input.c_str(), input.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    gDelivery = nullptr;
    if (status != EE_OK && !delivery.stopped) throw Error("espeak-ng could not speak the text");
  }
};

}  // namespace

}  // namespace velmo::SpeechSynthesizer

extern "C" velmo::VoiceLayer* velmo_voices_layer() {
  static velmo::VoiceLayer* layer = new velmo::SpeechSynthesizer::Layer;  // never destroyed: speech may end at exit
  return layer;
}
