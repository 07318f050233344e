// The interface cues, synthesized from short recipes of simple voices into
// stereo 32-bit float buffers at 48 kHz. Rendering is deterministic.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// Two channels of equal length, one sample per frame.
struct StereoSignal {
  std::vector<float> left;
  std::vector<float> right;

  std::size_t frameCount() const { return left.size(); }
  // The largest absolute sample over both channels; 0 when empty.
  float peak() const;
  // Seconds the signal stays within `belowPeakDecibels` dB of its loudest
  // 10 ms window.
  double ringTime(double belowPeakDecibels) const;
  // Low- against high-frequency energy, in dB.
  double warmth() const;
};

// The two state values of one state-variable filter.
struct StateVariableFilter {
  double low = 0;
  double band = 0;
};

// The working state of one render: the buffers the voices add into and the
// noise shift register.
class Synth {
 public:
  Synth(std::size_t frames, double sampleRate);

  // Frequency in Hz, start and length in seconds; slide is the frequency
  // factor reached at the end of the note (1 for none).
  void triangle(double frequency, double at, double length, double gain, double slide = 1);
  // Pan from -1 (left) to +1 (right).
  void pulse(double frequency, double at, double length, double gain, double duty, double pan = 0, double slide = 1);
  // Noise from a 15-bit shift register clocked `rate` times per second.
  void noise(double at, double length, double gain, double rate);
  // One cross-fed repeat of each channel into the other.
  void echo(double delay, double gain);
  // Low-pass, 30 ms fade-out and normalisation to the target peak.
  void master(double peakDecibels, double topCutoff);

  StereoSignal signal() && { return {std::move(left_), std::move(right_)}; }
  const std::vector<float>& left() const { return left_; }
  const std::vector<float>& right() const { return right_; }

 private:
  struct Span {
    std::size_t first = 0;
    std::size_t count = 0;
  };
  Span place(double at, double length) const;
  double envelope(std::size_t i, std::size_t n, double gain) const;
  void add(std::size_t frame, double value, double pan);

  double rate_;
  std::vector<float> left_;
  std::vector<float> right_;
  std::uint16_t shiftRegister_ = 0x7FFF;
};

class SoundDesignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SoundDesign {
  enum class Sound { open, close, send, done, copy, insert, attention, error, tick };

  static constexpr int sampleRate = 48000;
  static constexpr std::array<Sound, 9> allCases = {Sound::open,   Sound::close,     Sound::send,
                                                    Sound::done,   Sound::copy,      Sound::insert,
                                                    Sound::attention, Sound::error, Sound::tick};

  static std::string name(Sound sound);
  // Nothing for a string that names no sound.
  static std::optional<Sound> soundNamed(std::string_view name);

  static StereoSignal render(Sound sound);

  // The signal as a 32-bit float stereo WAV file, written atomically; throws
  // SoundDesignError when it cannot be written.
  static void writeWAV(const StereoSignal& signal, const std::string& path);
};

}  // namespace velmo
