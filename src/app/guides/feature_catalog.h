// FeatureCatalog: the 36 features of the feature guide, whether each works
// now (and the one-click fix when it does not), and trying each one.
//
// The catalogue is built afresh on every read from the settings, so its
// texts name the user's own shortcuts, trigger and dictation key. Readiness
// only reads (settings, the desktop's permission states, the keyring cache):
// it runs for every card on every beat of the guide's timer. Everything here
// runs on the GUI thread.
//
// What the guide reaches outside itself goes through GuideServices, so tests
// can put recorders in its place:
//
//   GuideServices services = GuideServices::live();
//   Readiness r = FeatureCatalog::status(feature, services);
//   if (r.fix) r.fix->run();
#pragma once

#include <QRectF>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/foundation/permission_links.h"
#include "app/guides/feature.h"
#include "app/model/captured_context.h"
#include "app/model/dictation_key.h"
#include "app/quick/screen_region.h"
#include "core/backends.h"

namespace velmo {

class AppSettings;

struct GuideServices {
  AppSettings* settings = nullptr;

  // Facts the readiness reads.
  std::function<bool(Provider)> providerReady;
  std::function<bool(Permissions::Pane)> granted;
  std::function<bool()> hasOpenAIKey;

  // What fixes and try-outs do.
  std::function<void(const QString& page)> openSettings;
  std::function<void(Permissions::Pane)> openPermission;
  // Connects the calendar (the user's click is the grant); `answer` runs
  // later on the GUI thread: nothing once it is connected, else a sentence
  // that says what keeps it from connecting (empty when there is none).
  std::function<void(std::function<void(std::optional<std::string> problem)> answer)> requestCalendar;
  // The sentence of the last connection that failed, on the card until one
  // succeeds. Shared by the copies of these services.
  std::shared_ptr<std::string> calendarProblem = std::make_shared<std::string>();
  std::function<void()> showSearch;
  std::function<void()> showPalette;
  std::function<void()> showClipboard;
  std::function<void()> showStickyNotes;
  std::function<void()> showMeetings;
  std::function<void(ScreenRegion::Purpose)> pickScreenRegion;
  std::function<void(const std::string& text, const std::string& id)> speak;
  // Captures the context without the copy fallback; `done` runs on the GUI thread.
  std::function<void(std::function<void(CapturedContext)> done)> capture;
  // The avatar window's frame while it is shown (placement coordinates).
  std::function<std::optional<QRectF>()> avatarFrame;
  std::function<void(CapturedContext, std::optional<QRectF> anchor)> showOrb;
  std::function<void()> playInsertSound;

  // The app's own: the shared settings and the real windows and panels.
  static GuideServices live();
};

struct Readiness {
  struct Fix {
    std::string title;
    std::function<void()> run;
  };
  bool ready = true;
  std::optional<std::string> note;
  std::optional<Fix> fix;
};

namespace FeatureCatalog {

// The dictation key as running text names it: "right Alt", "right Super", "fn".
std::string keyName(DictationKey key);

// The 36 features, in the guide's order, with the texts of these settings.
std::vector<Feature> all(const AppSettings& settings);
std::vector<Feature> all();

Readiness status(const Feature& feature, GuideServices& services);

// Tries the feature: opens its panel, reads a sample, opens the orb, or
// opens its settings page; nothing for a feature with none of these.
void tryIt(const Feature& feature, GuideServices& services);

// The orb's anchor: the 64-point square on the avatar window's centre.
std::optional<QRectF> avatarAnchor(const std::optional<QRectF>& avatarFrame);

// Texts shared with the pages.
inline constexpr const char* sampleText =
    "Hi, I'm Velmo. Ask me anything, and I'll read the answer aloud if you like.";

}  // namespace FeatureCatalog

}  // namespace velmo
