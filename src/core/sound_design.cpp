#include "core/sound_design.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "core/file_io.h"

namespace velmo {

namespace {

constexpr double kPi = std::numbers::pi;
// Damping of every state-variable filter (1 / Q with Q = 0.7).
constexpr double kDamping = 1.4285714285714286;

double fractionalPart(double x) { return x - std::floor(x); }

// The pulse's band-limiting correction around an edge at phase 0.
double edgeCorrection(double t, double increment) {
  if (t < increment) {
    const double x = t / increment;
    return 2 * x - x * x - 1;
  }
  if (t > 1 - increment) {
    const double x = (t - 1) / increment;
    return x * x + 2 * x + 1;
  }
  return 0;
}

}  // namespace

// --- Synth ------------------------------------------------------------------------

Synth::Synth(std::size_t frames, double sampleRate) : rate_(sampleRate), left_(frames, 0.0f), right_(frames, 0.0f) {}

Synth::Span Synth::place(double at, double length) const {
  const double first = std::trunc(at * rate_);
  const double count = std::trunc(length * rate_);
  const double frames = static_cast<double>(left_.size());
  // A voice that starts before the buffer or beyond it adds nothing.
  if (!(first >= 0) || !(first < frames) || !(count >= 1)) return {};
  const double n = std::min(count, frames - first);
  return {static_cast<std::size_t>(first), static_cast<std::size_t>(n)};
}

double Synth::envelope(std::size_t i, std::size_t n, double gain) const {
  const double di = static_cast<double>(i);
  const double dn = static_cast<double>(n);
  const double attack = std::min(1.0, di / (0.002 * rate_));
  const double release = std::min(1.0, (dn - di) / (0.006 * rate_));
  const double decay = std::floor((1 - 0.85 * di / dn) * 15) / 15;
  return attack * decay * release * gain;
}

void Synth::add(std::size_t frame, double value, double pan) {
  const double angle = (pan + 1) * kPi / 4;
  left_[frame] += static_cast<float>(value * std::cos(angle));
  right_[frame] += static_cast<float>(value * std::sin(angle));
}

void Synth::triangle(double frequency, double at, double length, double gain, double slide) {
  const Span span = place(at, length);
  double phase = 0;
  for (std::size_t i = 0; i < span.count; ++i) {
    const double increment =
        ((slide - 1) * static_cast<double>(i) / static_cast<double>(span.count) + 1) * frequency / rate_;
    phase = fractionalPart(phase + increment);
    const double raw = phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase;
    const double quantized = std::round(raw * 7.5) / 7.5;
    add(span.first + i, envelope(i, span.count, gain) * quantized, 0);
  }
}

void Synth::pulse(double frequency, double at, double length, double gain, double duty, double pan, double slide) {
  const Span span = place(at, length);
  double phase = 0;
  for (std::size_t i = 0; i < span.count; ++i) {
    const double increment =
        ((slide - 1) * static_cast<double>(i) / static_cast<double>(span.count) + 1) * frequency / rate_;
    phase = fractionalPart(phase + increment);
    const double naive = phase < duty ? 1.0 : -1.0;
    const double other = fractionalPart(phase - duty + 1);
    const double value = naive + edgeCorrection(phase, increment) - edgeCorrection(other, increment);
    add(span.first + i, envelope(i, span.count, gain) * value, pan);
  }
}

void Synth::noise(double at, double length, double gain, double rate) {
  const Span span = place(at, length);
  double accumulator = 0;
  double level = 1;
  for (std::size_t i = 0; i < span.count; ++i) {
    accumulator += rate / rate_;
    bool clocked = false;
    while (accumulator >= 1) {
      accumulator -= 1;
      const auto feedback = static_cast<std::uint16_t>((shiftRegister_ ^ (shiftRegister_ >> 1)) & 1u);
      shiftRegister_ = static_cast<std::uint16_t>((shiftRegister_ >> 1) | (feedback << 14));
      clocked = true;
    }
    if (clocked) level = (shiftRegister_ & 1u) ? -1.0 : 1.0;
    add(span.first + i, envelope(i, span.count, gain) * level, 0);
  }
}

void Synth::echo(double delay, double gain) {
  const double d = std::trunc(delay * rate_);
  const std::size_t frames = left_.size();
  if (!(d >= 0) || !(d < static_cast<double>(frames))) return;
  const auto offset = static_cast<std::size_t>(d);
  const std::vector<float> left = left_;
  const std::vector<float> right = right_;
  for (std::size_t i = offset; i < frames; ++i) {
    left_[i] += static_cast<float>(static_cast<double>(right[i - offset]) * gain);
    right_[i] += static_cast<float>(static_cast<double>(left[i - offset]) * gain * 0.85);
  }
}

void Synth::master(double peakDecibels, double topCutoff) {
  const double f = 2 * std::sin(kPi * std::min(rate_ / 6, topCutoff) / rate_);
  for (std::vector<float>* channel : {&left_, &right_}) {
    StateVariableFilter filter;
    for (float& sample : *channel) {
      filter.low += f * filter.band;
      filter.band += f * (static_cast<double>(sample) - filter.low - kDamping * filter.band);
      sample = static_cast<float>(filter.low);
    }
  }

  const std::size_t frames = left_.size();
  const std::size_t n = std::min(frames, static_cast<std::size_t>(std::trunc(0.03 * rate_)));
  for (std::size_t k = 1; k <= n; ++k) {
    const std::size_t frame = frames - n + (k - 1);
    const double factor = 1 - static_cast<double>(k) / static_cast<double>(n);
    left_[frame] = static_cast<float>(static_cast<double>(left_[frame]) * factor);
    right_[frame] = static_cast<float>(static_cast<double>(right_[frame]) * factor);
  }

  StereoSignal view{left_, right_};
  const float peak = view.peak();
  if (peak > 0) {
    const auto factor = static_cast<float>(std::pow(10.0, peakDecibels / 20) / static_cast<double>(peak));
    for (float& s : left_) s *= factor;
    for (float& s : right_) s *= factor;
  }
}

// --- Measures ---------------------------------------------------------------------

float StereoSignal::peak() const {
  float p = 0;
  for (float s : left) p = std::max(p, std::fabs(s));
  for (float s : right) p = std::max(p, std::fabs(s));
  return p;
}

double StereoSignal::ringTime(double belowPeakDecibels) const {
  constexpr std::size_t kWindow = 480;
  const std::size_t frames = frameCount();
  if (frames == 0) return 0;
  std::vector<double> levels;
  for (std::size_t start = 0; start < frames; start += kWindow) {
    const std::size_t end = std::min(frames, start + kWindow);
    double sum = 0;
    for (std::size_t i = start; i < end; ++i) {
      sum += static_cast<double>(left[i]) * left[i];
      sum += static_cast<double>(right[i]) * right[i];
    }
    levels.push_back(std::sqrt(sum / static_cast<double>(2 * (end - start))));
  }
  const auto loudest = std::max_element(levels.begin(), levels.end());  // the first of equal maxima
  if (!(*loudest > 0)) return 0;
  const double threshold = *loudest * std::pow(10.0, -belowPeakDecibels / 20);
  std::size_t last = static_cast<std::size_t>(loudest - levels.begin());
  for (std::size_t i = 0; i < levels.size(); ++i)
    if (levels[i] >= threshold) last = std::max(last, i);
  return static_cast<double>(last - static_cast<std::size_t>(loudest - levels.begin())) * 0.01;
}

double StereoSignal::warmth() const {
  if (frameCount() == 0) return 0;
  constexpr double kHigh = 0.26105238444010315;  // 2 sin(pi * 2000 / 48000)
  constexpr double kLow = 0.0392673849212566;    // 2 sin(pi * 300 / 48000)
  StateVariableFilter high, low;
  double highSum = 0, lowSum = 0;
  for (std::size_t i = 0; i < frameCount(); ++i) {
    const double x = (static_cast<double>(left[i]) + static_cast<double>(right[i])) / 2;
    high.low += kHigh * high.band;
    const double highPass = x - high.low - kDamping * high.band;
    high.band += kHigh * highPass;
    highSum += highPass * highPass;

    low.low += kLow * low.band;
    low.band += kLow * (x - low.low - kDamping * low.band);
    lowSum += low.low * low.low;
  }
  return 10 * std::log10((lowSum + 1e-12) / (highSum + 1e-12));
}

// --- Recipes ------------------------------------------------------------------------

std::string SoundDesign::name(Sound sound) {
  switch (sound) {
    case Sound::open: return "open";
    case Sound::close: return "close";
    case Sound::send: return "send";
    case Sound::done: return "done";
    case Sound::copy: return "copy";
    case Sound::insert: return "insert";
    case Sound::attention: return "attention";
    case Sound::error: return "error";
    case Sound::tick: return "tick";
  }
  return {};
}

std::optional<SoundDesign::Sound> SoundDesign::soundNamed(std::string_view name) {
  for (Sound s : allCases)
    if (SoundDesign::name(s) == name) return s;
  return std::nullopt;
}

StereoSignal SoundDesign::render(Sound sound) {
  const auto frames = [&]() -> std::size_t {
    switch (sound) {
      case Sound::open: return 24000;
      case Sound::close: return 19200;
      case Sound::send: return 10560;
      case Sound::done: return 33600;
      case Sound::copy: return 7680;
      case Sound::insert: return 14400;
      case Sound::attention: return 19200;
      case Sound::error: return 19200;
      case Sound::tick: return 2880;
    }
    return 0;
  }();
  Synth s(frames, sampleRate);
  switch (sound) {
    case Sound::open: {
      s.triangle(130.81, 0, 0.2, 0.5);
      const double notes[] = {523.25, 659.26, 783.99, 1046.5};
      for (int k = 0; k < 4; ++k)
        s.pulse(notes[k], k * 0.04, k == 3 ? 0.2 : 0.06, 0.32, 0.25, k * 0.12 - 0.18);
      s.echo(0.09, 0.25);
      s.master(-14.5, 5000);
      break;
    }
    case Sound::close: {
      const double notes[] = {783.99, 659.26, 523.25};
      for (int k = 0; k < 3; ++k)
        s.pulse(notes[k], k * 0.04, k == 2 ? 0.14 : 0.05, 0.3, 0.125, 0.18 - 0.12 * k);
      s.triangle(130.81, 0.08, 0.12, 0.4);
      s.echo(0.08, 0.2);
      s.master(-17, 5000);
      break;
    }
    case Sound::send:
      s.pulse(659.26, 0, 0.04, 0.3, 0.5);
      s.pulse(880, 0.035, 0.08, 0.3, 0.25);
      s.master(-19, 5000);
      break;
    case Sound::done: {
      s.triangle(130.81, 0, 0.12, 0.45);
      s.triangle(196, 0.15, 0.25, 0.45);
      const double notes[] = {783.99, 1046.5, 1318.5, 1568};
      for (int k = 0; k < 4; ++k)
        s.pulse(notes[k], k * 0.055, k == 3 ? 0.3 : 0.07, 0.26, 0.25, -0.15 + 0.1 * k);
      s.echo(0.11, 0.28);
      s.master(-15, 5000);
      break;
    }
    case Sound::copy:
      s.pulse(1318.5, 0, 0.03, 0.3, 0.5);
      s.pulse(1568, 0.025, 0.06, 0.25, 0.25);
      s.master(-22, 5000);
      break;
    case Sound::insert:
      s.triangle(196, 0, 0.08, 0.6, 0.7);
      s.pulse(392, 0, 0.04, 0.28, 0.25);
      s.pulse(523.25, 0.04, 0.09, 0.28, 0.25);
      s.echo(0.07, 0.18);
      s.master(-15.5, 5000);
      break;
    case Sound::attention:
      for (double start : {0.0, 0.12}) {
        s.pulse(880, start, 0.07, 0.3, 0.5);
        s.triangle(440, start, 0.07, 0.25);
      }
      s.echo(0.08, 0.15);
      s.master(-15.5, 5000);
      break;
    case Sound::error:
      s.pulse(329.63, 0, 0.07, 0.3, 0.5);
      s.pulse(261.63, 0.07, 0.16, 0.3, 0.5, 0, 0.85);
      s.triangle(130.81, 0.07, 0.16, 0.4);
      s.master(-16, 3000);
      break;
    case Sound::tick:
      s.noise(0, 0.02, 0.4, 6000);
      s.master(-29, 5000);
      break;
  }
  return std::move(s).signal();
}

// --- WAV ------------------------------------------------------------------------------

namespace {

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

void SoundDesign::writeWAV(const StereoSignal& signal, const std::string& path) {
  const std::size_t frames = signal.frameCount();
  if (signal.right.size() != frames) throw SoundDesignError("The two channels of the sound differ in length.");
  constexpr std::uint16_t kChannels = 2;
  constexpr std::uint16_t kBits = 32;
  constexpr std::uint16_t kBlockAlign = kChannels * kBits / 8;
  const std::uint64_t dataBytes = static_cast<std::uint64_t>(frames) * kBlockAlign;
  if (dataBytes > 0xFFFFFF00u) throw SoundDesignError("The sound is too long for a WAV file.");

  std::string out;
  out.reserve(static_cast<std::size_t>(dataBytes) + 64);
  out += "RIFF";
  put32(out, static_cast<std::uint32_t>(4 + (8 + 18) + (8 + 4) + (8 + dataBytes)));
  out += "WAVE";
  out += "fmt ";
  put32(out, 18);
  put16(out, 3);  // IEEE float
  put16(out, kChannels);
  put32(out, sampleRate);
  put32(out, sampleRate * kBlockAlign);
  put16(out, kBlockAlign);
  put16(out, kBits);
  put16(out, 0);  // no extension
  out += "fact";
  put32(out, 4);
  put32(out, static_cast<std::uint32_t>(frames));
  out += "data";
  put32(out, static_cast<std::uint32_t>(dataBytes));
  for (std::size_t i = 0; i < frames; ++i) {
    put32(out, std::bit_cast<std::uint32_t>(signal.left[i]));
    put32(out, std::bit_cast<std::uint32_t>(signal.right[i]));
  }
  try {
    file_io::writeFileAtomically(path, out);
  } catch (const std::exception& e) {
    throw SoundDesignError(std::string("The sound could not be written: ") + e.what());
  }
}

}  // namespace velmo
