#include "app/quick/screen_region.h"

#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "app/foundation/app_settings.h"
#include "app/foundation/permission_links.h"
#include "app/foundation/screen_coordinates.h"
#include "app/foundation/sound_player.h"
#include "app/foundation/toast.h"
#include "app/orb/context_capture.h"
#include "app/orb/orb_controller.h"
#include "app/meetings/translator.h"
#include "app/orb/orb_session.h"
#include "core/screen_text.h"
#include "platform/pasteboard.h"
#include "platform/screen_capture.h"
#include "platform/text_recognition.h"

namespace velmo::ScreenRegion {

namespace {

const QString kFailureSymbol = QStringLiteral("exclamationmark.circle");
const QString kTextSymbol = QStringLiteral("text.viewfinder");

Translating& translating() {
  static Translating current{
      [](std::string text, std::function<void(std::optional<Translation>, std::string)> done) {
        Translator::translate(std::move(text), std::nullopt, [done = std::move(done)](Translator::Result r) {
          if (r.translation) {
            done(Translation{r.translation->text, r.translation->onDevice}, {});
          } else {
            done(std::nullopt, r.error.value_or(std::string()));
          }
        });
      },
      [] { return Translator::name(Translator::target(AppSettings::shared())); }};
  return current;
}

// Cuts `logical` (root coordinates, logical pixels) out of a frozen screen.
QImage cut(const FrozenScreen& screen, const QRectF& logical) {
  const QRectF local = logical.translated(-QPointF(screen.geometry.topLeft()));
  const double ratio = screen.ratio > 0 ? screen.ratio : 1;
  const QRect device = QRectF(local.x() * ratio, local.y() * ratio, local.width() * ratio, local.height() * ratio)
                           .toAlignedRect()
                           .intersected(QRect(QPoint(0, 0), screen.frame.size()));
  QImage image = screen.frame.copy(device);
  image.setDevicePixelRatio(1);
  return image;
}

}  // namespace

void setTranslating(Translating t) { translating() = std::move(t); }

QRectF captureCoordinates(const QRectF& rect, const QRect& primaryScreen) {
  return ScreenCoordinates::globalFromRoot(ScreenCoordinates::rootFromPlacement(rect, primaryScreen), primaryScreen);
}

QImage capture(const RegionSelector::Result& selection, const QRect& primaryScreen) {
  const QRectF root = ScreenCoordinates::rootFromPlacement(selection.rect, primaryScreen);
  // The screens the rectangle was drawn over, with their parts of it.
  std::vector<std::pair<const FrozenScreen*, QRectF>> parts;
  QRectF covered;
  double ratio = 0;
  for (const auto& screen : selection.screens) {
    const QRectF overlap = root.intersected(QRectF(screen.geometry));
    if (overlap.isEmpty() || screen.frame.isNull()) continue;
    parts.emplace_back(&screen, overlap);
    covered = covered.united(overlap);
    ratio = std::max(ratio, screen.ratio > 0 ? screen.ratio : 1.0);
  }
  if (parts.empty()) throw CaptureError(kNoScreenUnderText);
  if (parts.size() == 1) {
    QImage image = cut(*parts.front().first, root);
    if (image.isNull()) throw CaptureError(kNoScreenUnderText);
    return image;
  }
  // Across screens: one picture of the part they show, at the finest
  // screen's pixels; what no screen shows (screens of unlike sizes) is black.
  const QSize size(std::max(1, int(std::lround(covered.width() * ratio))),
                   std::max(1, int(std::lround(covered.height() * ratio))));
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::black);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (const auto& [screen, overlap] : parts) {
    const QImage piece = cut(*screen, overlap);
    if (piece.isNull()) continue;
    const QRectF target((overlap.x() - covered.x()) * ratio, (overlap.y() - covered.y()) * ratio,
                        overlap.width() * ratio, overlap.height() * ratio);
    painter.drawImage(target, piece);
  }
  painter.end();
  return image;
}

std::optional<std::string> jpeg(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  QImage scaled = image;
  const int longer = std::max(image.width(), image.height());
  if (longer > kJpegMaxSide) {
    const double factor = double(kJpegMaxSide) / longer;
    scaled = image.scaled(std::max(1, int(std::lround(image.width() * factor))),
                          std::max(1, int(std::lround(image.height() * factor))), Qt::IgnoreAspectRatio,
                          Qt::SmoothTransformation);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "jpeg");
  writer.setQuality(kJpegQuality);
  if (!writer.write(scaled.convertToFormat(QImage::Format_RGB32)) || bytes.isEmpty()) return std::nullopt;
  return bytes.toStdString();
}

void recognizeText(const QImage& image, std::function<void(std::string, std::string, std::string)> done) {
  QPointer<QObject> guard(qApp);
  TextRecognition::shared().recognize(image, [guard, done = std::move(done)](TextRecognition::Reading reading) mutable {
    std::string text = ScreenText::joinedText(ScreenText::readingOrder(std::move(reading.lines)));
    std::string note = reading.notice;
    if (reading.cutShort) note += (note.empty() ? "" : " ") + std::string(TextRecognition::kCutShort);
    if (!guard) return;
    QMetaObject::invokeMethod(
        guard,
        [done = std::move(done), text = std::move(text), why = std::move(reading.unavailable),
         note = std::move(note)] { done(text, why, note); },
        Qt::QueuedConnection);
  });
}

void reportUnreadable(const std::string& unavailable) {
  Toast::shared().show(QString::fromStdString(unavailable), kFailureSymbol, false, 6.0);
  SoundPlayer::shared().play(SoundDesign::Sound::error);
}

void deliverText(const std::string& text, const std::optional<RunningApplication>& app, const std::string& note) {
  if (text.empty()) {
    if (!note.empty()) {
      Toast::shared().show(QString::fromStdString(note), kTextSymbol, false, kNoteSeconds);
      SoundPlayer::shared().play(SoundDesign::Sound::error);
      return;
    }
    Toast::shared().show(kNoTextText, kTextSymbol, false, 2.5);
    SoundPlayer::shared().play(SoundDesign::Sound::error);
    return;
  }
  Pasteboard::general().clearContents();
  Pasteboard::general().writeString(text);
  SoundPlayer::shared().play(SoundDesign::Sound::copy);
  // What was copied, and what the user should know about it.
  std::string shown = ScreenText::copiedWordsText(ScreenText::wordCount(text));
  if (!note.empty()) shown += ". " + note;
  Toast::shared().show(QString::fromStdString(shown), QStringLiteral("doc.on.clipboard"), false,
                       note.empty() ? 4.0 : kNoteSeconds,
                       Toast::Action{kAskAction, [text, app] { openOrb(text, std::nullopt, app); }});
}

void openOrb(const std::string& text, const std::optional<QImage>& image,
             const std::optional<RunningApplication>& app) {
  CapturedContext context;
  context.app = app;
  if (app && !app->localizedName.empty()) context.appName = app->localizedName;
  if (!text.empty()) context.selectedText = text;
  OrbController& orb = OrbController::shared();
  orb.show(std::move(context));
  if (image && orb.session()) orb.session()->setAttachedImage(jpeg(*image));
}

void translate(const std::string& text) {
  if (text.empty()) {
    Toast::shared().show(kNoTextText, kTextSymbol, false, 2.5);
    return;
  }
  Toast::shared().show(kTranslatingText, QStringLiteral("character.bubble"), true);
  translating().translate(text, [](std::optional<Translation> result, std::string error) {
    if (!result) {
      Toast::shared().show(QString::fromStdString(error), kFailureSymbol, false, 6.0);
      return;
    }
    Toast::shared().hide();
    const std::string prompt = "Translate into " + translating().targetName();
    const std::string response = result->text + (result->onDevice ? "" : kProviderNote);
    ContextCapture::capture(false, [prompt, response](CapturedContext context) {
      OrbController& orb = OrbController::shared();
      orb.show(std::move(context));
      if (orb.session()) orb.session()->present(prompt, response);
    });
  });
}

void run(Purpose purpose) {
  if (!ScreenCapture::available() || !Permissions::isGranted(Permissions::Pane::screenRecording)) {
    Toast::shared().show(kNoScreenText, QStringLiteral("lock"), false, 4.0);
    return;
  }
  // Noted before the overlays show: a later paste goes back to this app.
  const std::optional<RunningApplication> app = Workspace::shared().frontmostApplication();
  RegionSelector::select([purpose, app](std::optional<RegionSelector::Result> selection) {
    if (!selection) return;
    auto shared = std::make_shared<RegionSelector::Result>(std::move(*selection));
    QTimer::singleShot(kPauseMs, qApp, [purpose, app, shared] {
      QImage image;
      try {
        image = capture(*shared, ScreenCoordinates::primaryScreenGeometry());
      } catch (const CaptureError& error) {
        Toast::shared().show(QString::fromUtf8(error.what()), kFailureSymbol, false, 3.5);
        return;
      }
      shared->screens.clear();  // the frozen frames are not needed any more
      // "Reading the screen…" only when recognition takes a while.
      auto* reading = new QTimer(qApp);
      reading->setSingleShot(true);
      QObject::connect(reading, &QTimer::timeout, qApp,
                       [] { Toast::shared().show(kReadingText, kTextSymbol, true); });
      reading->start(kReadingToastDelayMs);
      QPointer<QTimer> readingGuard(reading);
      recognizeText(image, [purpose, app, image, readingGuard](std::string text, std::string unavailable,
                                                                std::string note) {
        if (readingGuard) {
          readingGuard->stop();
          readingGuard->deleteLater();
        }
        Toast::shared().hide();
        // Nothing could be read at all: say why rather than "No text found
        // there". The orb still gets the picture to ask about.
        if (!unavailable.empty() && purpose != Purpose::ask) {
          reportUnreadable(unavailable);
          return;
        }
        switch (purpose) {
          case Purpose::grabText: deliverText(text, app, note); break;
          case Purpose::ask:
            openOrb(text, image, app);
            if (!note.empty()) Toast::shared().show(QString::fromStdString(note), kTextSymbol, false, kNoteSeconds);
            break;
          case Purpose::translate: translate(text); break;
        }
      });
    });
  });
}

}  // namespace velmo::ScreenRegion
