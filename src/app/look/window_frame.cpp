#include "app/look/window_frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "platform/user_defaults.h"

namespace velmo::WindowFrame {

namespace {

class FrameKeeper : public QObject {
 public:
  FrameKeeper(QWidget* window, QString name) : QObject(window), window_(window), name_(std::move(name)) {
    timer_.setSingleShot(true);
    timer_.setInterval(400);
    connect(&timer_, &QTimer::timeout, this, [this] { save(); });
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        if (window_->isVisible()) timer_.start();
        break;
      case QEvent::Close:
      case QEvent::Hide:
        if (timer_.isActive() || event->type() == QEvent::Close) {
          timer_.stop();
          save();
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void save() {
    if (!window_ || !window_->isVisible()) return;
    UserDefaults::standard().set(key(name_).toStdString(), DefaultsValue::data(window_->saveGeometry().toStdString()));
  }

  QPointer<QWidget> window_;
  QString name_;
  QTimer timer_;
};

}  // namespace

QString key(const QString& name) { return QStringLiteral("windowFrame ") + name; }

bool hasSavedFrame(const QString& name) {
  const auto bytes = UserDefaults::standard().data(key(name).toStdString());
  return bytes && !bytes->empty();
}

void autosave(QWidget* window, const QString& name) {
  bool restored = false;
  if (const auto bytes = UserDefaults::standard().data(key(name).toStdString())) {
    restored = window->restoreGeometry(QByteArray::fromStdString(*bytes));
  }
  if (!restored) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = window->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      window->move(frame.topLeft());
    }
  }
  new FrameKeeper(window, name);
}

}  // namespace velmo::WindowFrame
