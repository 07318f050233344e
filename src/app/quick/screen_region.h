// ScreenRegion: the user drags over part of a screen; its text goes to the
// clipboard (grabText), opens in the orb with the picture attached (ask),
// or comes back translated in the orb (translate).
//
//   ScreenRegion::run(ScreenRegion::Purpose::grabText);   // returns at once
//
// A run: the frontmost app is noted, the overlays show (RegionSelector),
// the rectangle is cut from the frozen picture of the screen, its text is
// read on the recognition engine's thread ("Reading the screen…" shows when
// that takes longer than 0.4 s) and the purpose's ending follows. Screen
// regions need X11: on Wayland a toast says so and nothing else happens.
// GUI thread only.
#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/quick/region_selector.h"
#include "platform/workspace.h"

namespace velmo::ScreenRegion {

enum class Purpose { grabText, ask, translate };

// Capture failures, with the sentence for the user.
class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline const QString kNoScreenText =
    QStringLiteral("Velmo can't read the screen in this session: screen regions need an X11 desktop.");
inline const QString kReadingText = QStringLiteral("Reading the screen…");
inline const QString kNoTextText = QStringLiteral("No text found there");
inline const QString kTranslatingText = QStringLiteral("Translating…");
inline const QString kAskAction = QStringLiteral("Ask Velmo");
inline constexpr const char* kNoScreenUnderText = "No screen shows that part of the desktop any more.";
inline constexpr const char* kProviderNote = "\n\n*Translated by your AI provider.*";
inline constexpr int kPauseMs = 120;
inline constexpr int kReadingToastDelayMs = 400;
// How long a toast with a note about the reading stays.
inline constexpr double kNoteSeconds = 8.0;
inline constexpr int kJpegMaxSide = 1600;
inline constexpr int kJpegQuality = 82;

// Lets the user pick a region for the purpose; returns at once.
void run(Purpose purpose);

// --- Pieces (exposed for tests) ------------------------------------------------

// A rectangle in placement coordinates to the capture's: origin at the
// top-left corner of the primary screen, y down (a screen above the primary
// one gives a negative y).
QRectF captureCoordinates(const QRectF& rect, const QRect& primaryScreen);
// The frozen picture under the rectangle (placement coordinates), in device
// pixels of its screen. Drawn across screens, it is one picture of all they
// show of it, in the device pixels of the finest of them. Throws
// CaptureError when no screen shows it.
QImage capture(const RegionSelector::Result& selection, const QRect& primaryScreen);
// JPEG at quality 82, the longer side resampled (smoothly) to at most 1600
// pixels; nothing when encoding fails.
std::optional<std::string> jpeg(const QImage& image);

// The text of a picture, lines joined by "\n" in reading order; the empty
// text when none is found. When the picture could not be read at all (no
// text recognition here), `unavailable` says why. `done` runs on the GUI
// thread. `note` is what the user should know beside the text: the
// desktop's language has no model, or the reading was cut short.
void recognizeText(const QImage& image,
                   std::function<void(std::string text, std::string unavailable, std::string note)> done);
// What a run shows when its picture could not be read at all.
void reportUnreadable(const std::string& unavailable);

// The endings.
void deliverText(const std::string& text, const std::optional<RunningApplication>& app, const std::string& note = {});
void openOrb(const std::string& text, const std::optional<QImage>& image,
             const std::optional<RunningApplication>& app);
void translate(const std::string& text);

// The translation the translate ending uses: the text in the user's target
// language and whether it was made on this computer, or the failure's
// sentence. `done` runs on the GUI thread.
struct Translation {
  std::string text;
  bool onDevice = true;
};
struct Translating {
  std::function<void(std::string text, std::function<void(std::optional<Translation>, std::string error)> done)>
      translate;
  // The display name of the target language.
  std::function<std::string()> targetName;
};
// Replaces the translation (the meetings' Translator by default; tests put
// in their own).
void setTranslating(Translating translating);

}  // namespace velmo::ScreenRegion
