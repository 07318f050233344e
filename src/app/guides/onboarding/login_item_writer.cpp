#include "app/guides/onboarding/login_item_writer.h"

#include <QMetaObject>

#include "app/guides/launch_at_login.h"

namespace velmo {

LoginItemWriter::LoginItemWriter(QObject* parent)
    : LoginItemWriter([](bool on) { return LaunchAtLogin::set(on); }, parent) {}

LoginItemWriter::LoginItemWriter(Setter setter, QObject* parent) : QObject(parent), setter_(std::move(setter)) {}

LoginItemWriter::~LoginItemWriter() {
  if (worker_.joinable()) worker_.join();
}

void LoginItemWriter::set(bool on, std::function<void()> done) {
  if (worker_.joinable()) worker_.join();
  worker_ = std::jthread([this, on, setter = setter_, done = std::move(done)] {
    if (setter) (void)setter(on);
    QMetaObject::invokeMethod(
        this,
        [done] {
          if (done) done();
        },
        Qt::QueuedConnection);
  });
}

}  // namespace velmo
