// The page of one feature in the feature guide: a bar with "All features",
// the position among the features as dots and the arrows to the neighbours;
// then the feature's steps, whether it is ready (with the fix when it is
// not), its try and Settings buttons, and, for dictation and snippets, a
// field to practise in, beside the feature's demo. GUI thread.
//
// Escape, Left and Right work page-wide; while the practice field has the
// keyboard the arrows move its caret instead, so an arrow never throws the
// practice text away. Escape returns to all features from the field too.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/guides/feature_catalog.h"
#include "app/look/motion.h"
#include "app/model/snippet.h"

class QPlainTextEdit;
class QScrollArea;
class QShortcut;

namespace velmo {

class FeatureDemo;
class GuideModel;
class GuideText;
class KeyButton;

class ProgressDots : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 6;
  static constexpr int kDot = 6;
  static constexpr int kCurrent = 16;

  ProgressDots(int count, int index, QWidget* parent = nullptr);
  int count() const { return count_; }
  int index() const { return index_; }
  void set(int count, int index);
  // The x and width of each dot as drawn now.
  std::vector<QRectF> dots() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int count_;
  int index_;
  AnimatedValue position_;
};

class FeatureDetail : public QWidget {
  Q_OBJECT

 public:
  FeatureDetail(GuideModel& model, const Feature& feature, GuideServices& services, QWidget* parent = nullptr);

  const Feature& feature() const { return feature_; }

  // Moves the selection by `places` along the model's features; nothing when
  // that would leave the list.
  void step(int places);
  // Reads the readiness, the arrows and the dots again (every tick).
  void refresh();
  // The page is on its way out: its demo stops where it stands.
  void leave();

  // The practice text with a snippet trigger at its end expanded: the first
  // snippet in stored order that is not an AI snippet and whose trigger ends
  // the text (compared by characters) wins. Nothing when none matches; an
  // empty trigger never matches.
  static std::optional<std::string> expanded(std::string_view text, const std::vector<Snippet>& snippets,
                                             const std::function<std::string(std::string_view)>& render);
  // Whether the "Settings" button stands in the button row.
  static bool showsSettingsButton(const Feature& feature);
  // The practice field's placeholder.
  static QString placeholder(const Feature& feature, DictationKey key);

  // Runs after every change the user makes to the practice text.
  void expandSnippet(const QString& text);

  KeyButton* backButton() const { return back_; }
  KeyButton* previousButton() const { return previous_; }
  KeyButton* nextButton() const { return next_; }
  ProgressDots* dots() const { return dots_; }
  QPlainTextEdit* practiceField() const { return practice_; }
  KeyButton* tryButton() const { return try_; }
  KeyButton* settingsButton() const { return settings_; }
  KeyButton* fixButton() const { return fix_; }
  QString statusText() const;
  bool statusReady() const { return readiness_.ready; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The bar with "All features", the dots and the arrows; and the rest of
  // the page under it, which slides in when the page comes.
  QWidget* topBar() const { return bar_; }
  SlideBox* body() const { return body_; }
  FeatureDemo* demo() const { return demo_; }
  QWidget* textColumn() const { return column_; }
  QWidget* statusBox() const { return statusBox_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* buildTopBar();
  QWidget* buildTextColumn(QWidget* content);
  QWidget* buildPractice();
  QWidget* buildStatusBox();
  void placeButtons();
  void layoutStatus();
  void escape();

  GuideModel& model_;
  Feature feature_;
  GuideServices& services_;
  Readiness readiness_;

  QWidget* bar_ = nullptr;
  SlideBox* body_ = nullptr;
  KeyButton* back_ = nullptr;
  KeyButton* previous_ = nullptr;
  KeyButton* next_ = nullptr;
  ProgressDots* dots_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* column_ = nullptr;
  FeatureDemo* demo_ = nullptr;

  QWidget* statusBox_ = nullptr;
  GuideText* statusNote_ = nullptr;
  KeyButton* fix_ = nullptr;

  QPlainTextEdit* practice_ = nullptr;
  bool settingPractice_ = false;

  QWidget* buttonRow_ = nullptr;
  KeyButton* try_ = nullptr;
  KeyButton* settings_ = nullptr;
};

}  // namespace velmo
