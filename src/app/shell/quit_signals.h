// QuitSignals: SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C in a
// terminal) end the app through its normal quit, so the stores write what
// they hold. GUI thread; one per process.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace velmo {

class QuitSignals : public QObject {
  Q_OBJECT

 public:
  explicit QuitSignals(QObject* parent = nullptr);
  ~QuitSignals() override;

 private:
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace velmo
