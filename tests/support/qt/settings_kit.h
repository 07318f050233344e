// Helpers of the settings window's tests: still pictures in the build folder,
// a ChatGPT plan whose stored session is whatever the test says, and the
// app's keyring cache on an in-memory store.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QImage>
#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/look/theme.h"
#include "app/providers/chatgpt_plan.h"
#include "core/chatgpt_auth.h"
#include "core/dates.h"
#include "platform/keychain.h"
#include "platform/keychain_cache.h"
#include "qt/wait_until.h"

namespace velmo::testing {

// Runs the event loop until `done` holds; false after `ms` milliseconds.
inline bool waitFor(const std::function<bool()>& done, int ms = 20000) {
  return waitUntil(done, std::chrono::milliseconds(ms));
}

// Whether two colours match, each channel within `tolerance`.
inline bool nearColour(const QColor& a, const QColor& b, int tolerance = 2) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// `top` painted over `under` (opaque after), as a view draws a faint colour.
inline QColor over(const QColor& top, const QColor& under) {
  const float a = top.alphaF();
  return QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a), top.greenF() * a + under.greenF() * (1 - a),
                          top.blueF() * a + under.blueF() * (1 - a));
}

// Where a widget stands in `content` (one of its ancestors).
inline QRect placeIn(const QWidget* widget, const QWidget* content) {
  return QRect(widget->mapTo(content, QPoint(0, 0)), widget->size());
}

// Whether some pixel of `area` has `colour`, each channel within
// `tolerance` (the solid cores of anti-aliased text and strokes).
inline bool holdsColour(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 6) {
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      if (nearColour(image.pixelColor(x, y), colour, tolerance)) return true;
    }
  }
  return false;
}

// "<build>/tests/look/<name>", next to the other pictures of the look.
inline QString picturePath(const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/look");
  QDir().mkpath(dir);
  return dir + QLatin1Char('/') + name;
}

// Lays the widget out at `size` in an appearance, paints it and saves it.
inline QImage shoot(QWidget& widget, QSize size, Appearance appearance, const QString& name) {
  Theme::setAppearance(&widget, appearance);
  widget.resize(size);
  widget.show();
  QCoreApplication::processEvents();
  const QImage image = widget.grab().toImage();
  EXPECT_TRUE(image.save(picturePath(name))) << name.toStdString();
  return image;
}

// What of the page's controls lies outside what the window shows: each
// visible widget must lie within the scroll area that holds it (which only
// scrolls up and down) or, outside any, within the page; a label that
// neither wraps nor elides must have room for its text.
inline QStringList cutOff(QWidget& pageView) {
  QStringList problems;
  const auto name = [](const QWidget* w) {
    QString text = QString::fromLatin1(w->metaObject()->className());
    if (auto* label = qobject_cast<const QLabel*>(w)) text += QStringLiteral(" \"%1\"").arg(label->text());
    if (auto* button = qobject_cast<const QAbstractButton*>(w)) text += QStringLiteral(" \"%1\"").arg(button->text());
    if (!w->accessibleName().isEmpty()) text += QStringLiteral(" (%1)").arg(w->accessibleName());
    return text;
  };
  for (QWidget* w : pageView.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&pageView) || w->width() <= 0 || w->height() <= 0) continue;
    // The nearest viewport of a scroll area, else the page.
    QWidget* clip = &pageView;
    bool scrolls = false, sideways = false;
    for (QWidget* up = w->parentWidget(); up && up != &pageView; up = up->parentWidget()) {
      if (auto* area = qobject_cast<QAbstractScrollArea*>(up->parentWidget()); area && area->viewport() == up) {
        clip = up;
        scrolls = area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        sideways = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        break;
      }
    }
    const QRect r(w->mapTo(clip, QPoint(0, 0)), w->size());
    if (!sideways && (r.right() > clip->width() || r.left() < -1))
      problems << QStringLiteral("%1 at x %2..%3 of %4").arg(name(w)).arg(r.left()).arg(r.right()).arg(clip->width());
    if (!scrolls && clip == &pageView && r.bottom() > clip->height())
      problems << QStringLiteral("%1 below the page").arg(name(w));
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap() && !label->text().isEmpty() &&
                                                 label->textFormat() != Qt::RichText && label->pixmap().isNull() &&
                                                 label->sizeHint().width() > label->width() + 1)
      problems << QStringLiteral("%1 needs %2, has %3").arg(name(w)).arg(label->sizeHint().width()).arg(label->width());
  }
  return problems;
}

// The sign-in's keyring item and user defaults, in memory.
class MemoryPlanStorage : public ChatGPTAuth::Storage {
 public:
  std::optional<std::string> readSession() override {
    std::lock_guard lock(mutex);
    return item;
  }
  std::string writeSession(std::string_view bytes) override {
    std::lock_guard lock(mutex);
    item = std::string(bytes);
    return {};
  }
  void deleteSession() override {
    std::lock_guard lock(mutex);
    item.reset();
  }
  std::optional<std::string> defaultsText(std::string_view key) override {
    std::lock_guard lock(mutex);
    const auto it = defaults.find(std::string(key));
    return it == defaults.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void setDefaultsText(std::string_view key, const std::string& value) override {
    std::lock_guard lock(mutex);
    defaults[std::string(key)] = value;
  }

  std::mutex mutex;
  std::optional<std::string> item;
  std::map<std::string, std::string> defaults;
};

// A session of a signed-in user, with or without the plan's scope.
inline ChatGPTAuth::Session planSession(bool planScope, std::optional<std::string> email = "ada@example.com") {
  ChatGPTAuth::Session session;
  session.email = std::move(email);
  session.subject = "user-1";
  session.clientID = "client-1";
  session.idToken = "id-token";
  session.accessToken = "access-token";
  session.refreshToken = "refresh-token";
  session.expiresAt = dates::fromUnixSeconds(dates::unixSeconds(dates::now()) + 3600);
  session.scopes = {"openid", "profile", "email", "offline_access"};
  if (planScope) session.scopes.push_back("chatgpt.tokens.use.direct");
  return session;
}

// A plan that finds `session` stored (nothing: signed out), loaded when it
// returns. Its sign-in would open a browser: tests never start one.
inline std::shared_ptr<ChatGPTPlan> makePlan(std::optional<ChatGPTAuth::Session> session) {
  auto storage = std::make_shared<MemoryPlanStorage>();
  if (session) storage->item = session->encoded();
  auto plan = std::make_shared<ChatGPTPlan>(std::make_shared<ChatGPTAuth>(storage, [](const std::string&) {}));
  EXPECT_TRUE(waitFor([&] { return plan->isLoaded(); }, 10000));
  QCoreApplication::processEvents();
  return plan;
}

// The app's keyring cache read again from the current store.
inline void reloadKeys() {
  bool reloaded = false;
  KeychainCache::shared().reload([&] { reloaded = true; });
  ASSERT_TRUE(waitFor([&] { return reloaded; }, 20000));
}

// Stores a key through the cache (as the key row does) and waits for it.
inline void storeKey(const std::string& key, Keychain::Account account) {
  bool done = false;
  KeychainCache::shared().set(key, account, [&](KeychainResult) { done = true; });
  ASSERT_TRUE(waitFor([&] { return done; }, 20000));
}

inline void removeKey(Keychain::Account account) {
  bool done = false;
  KeychainCache::shared().remove(account, [&](KeychainResult) { done = true; });
  ASSERT_TRUE(waitFor([&] { return done; }, 20000));
}

}  // namespace velmo::testing
