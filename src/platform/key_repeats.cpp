#include "platform/key_repeats.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <xcb/xcb.h>

#include <unordered_map>

namespace velmo::KeyRepeats {

namespace {

class RepeatFilter final : public QAbstractNativeEventFilter {
 public:
  explicit RepeatFilter(std::function<void(const Press&)> pressed) : pressed_(std::move(pressed)) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
      case XCB_KEY_PRESS: {
        const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        const auto released = releasedAt_.find(press->detail);
        const bool repeated = released != releasedAt_.end() && released->second == press->time;
        if (pressed_) pressed_({press->detail, press->time, repeated, press->event == press->root});
        break;
      }
      case XCB_KEY_RELEASE: {
        const auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
        releasedAt_[release->detail] = release->time;
        break;
      }
      default:
        break;
    }
    return false;
  }

 private:
  std::function<void(const Press&)> pressed_;
  std::unordered_map<xcb_keycode_t, xcb_timestamp_t> releasedAt_;
};

}  // namespace

std::shared_ptr<void> watch(std::function<void(const Press&)> pressed) {
  if (QGuiApplication::platformName() != QLatin1String("xcb") || QCoreApplication::instance() == nullptr) return nullptr;
  auto* filter = new RepeatFilter(std::move(pressed));
  QCoreApplication::instance()->installNativeEventFilter(filter);
  return std::shared_ptr<void>(filter, [](void* raw) {
    auto* f = static_cast<RepeatFilter*>(raw);
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(f);
    delete f;
  });
}

}  // namespace velmo::KeyRepeats
