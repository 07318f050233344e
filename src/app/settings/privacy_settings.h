// PrivacySettings: the "Privacy & Legal" page of the settings window. "In
// short": four points on where data goes, the second worded for the chosen
// AI provider and following its changes; "Your data": where the files are,
// with "Show My Data" and "Export My Data…"; "Documents": each legal
// document with "Read", which opens the legal window at it.
#pragma once

#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "app/guides/legal/legal_document.h"
#include "app/look/handheld_form.h"
#include "core/backends.h"

class QLabel;

namespace velmo {

class AppSettings;
class KeyButton;

// One point: a symbol beside a title and its wrapping detail.
class PrivacyPoint : public QWidget {
  Q_OBJECT

 public:
  PrivacyPoint(const QString& symbol, const QString& title, const QString& detail, QWidget* parent = nullptr);

  const QString& symbol() const { return symbol_; }
  QLabel* title() const { return title_; }
  QLabel* detail() const { return detail_; }

 private:
  QString symbol_;
  QLabel* title_;
  QLabel* detail_;
};

class PrivacySettings : public HandheldForm {
  Q_OBJECT

 public:
  explicit PrivacySettings(QWidget* parent = nullptr);
  explicit PrivacySettings(AppSettings& settings, QWidget* parent = nullptr);

  // The second point's detail for a provider; for the local one it says
  // where its server is (`localServerURL`, AppSettings::localServerURL).
  static QString providerDetail(Provider provider, const std::string& localServerURL = {});
  // The data folder as the page names it: the home folder as "~".
  static QString keptIn(const std::string& folder, const std::string& home);

  const std::vector<PrivacyPoint*>& points() const { return points_; }
  QLabel* keptInLabel() const { return keptIn_; }
  KeyButton* showButton() const { return show_; }
  KeyButton* exportButton() const { return export_; }
  // The "Read" key of each document, in document order.
  const std::vector<KeyButton*>& readButtons() const { return read_; }
  const std::vector<HandheldFormSection*>& sections() const { return sections_; }

 private:
  AppSettings& settings_;
  std::vector<PrivacyPoint*> points_;
  std::vector<HandheldFormSection*> sections_;
  QLabel* keptIn_ = nullptr;
  KeyButton* show_ = nullptr;
  KeyButton* export_ = nullptr;
  std::vector<KeyButton*> read_;
};

}  // namespace velmo
