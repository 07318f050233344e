// AppearanceSettings: the Appearance page of the settings window. A live
// preview (the orb's still picture and the avatar with a model of its own)
// over four sections: the theme and accent, where the orb opens, everything
// about the avatar, and a reset. Every control writes its setting at once;
// the page keeps nothing but the preview's model and session. Choosing a new
// home corner, or "Now", walks a visible avatar home. GUI thread.
#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "app/look/handheld_form.h"
#include "app/look/theme.h"

#include <QColorDialog>

namespace velmo {

class AppSettings;
class AvatarController;
class AvatarModel;
class AvatarView;
class CharacterPicker;
class EffectPicker;
class HandheldToggle;
class KeyButton;
class MenuPicker;
class OrbSession;
class OrbView;
class SegmentedPicker;

// One 18-point accent swatch: a colour, or the monochrome ink/paper split.
class AccentSwatch : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kSide = 18;
  // The outer ring lies 2 points outside the circle.
  static constexpr int kRoom = 3;

  // Without a colour: the monochrome swatch.
  explicit AccentSwatch(std::optional<QColor> color, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // A click chooses; the page sets the selection.
  void nextCheckState() override;

 private:
  std::optional<QColor> color_;
  bool selected_ = false;
};

// The colour well: a swatch of the current colour that opens Qt's colour
// dialog (no alpha, modal to the window).
class AccentWell : public QAbstractButton {
  Q_OBJECT

 public:
  explicit AccentWell(QWidget* parent = nullptr);
  void setColor(const QColor& color);
  QColor color() const { return color_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

// The orb's still picture and the avatar, drawn for the current settings.
// It never takes the mouse.
class AppearancePreview : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 230;
  static constexpr int kOrbWidth = 370;
  static constexpr int kOrbHeight = 210;
  static constexpr double kOrbScale = 0.66;
  static constexpr int kAvatarSide = 120;
  static constexpr double kAvatarScale = 0.8;

  explicit AppearancePreview(AppSettings& settings, QWidget* parent = nullptr);
  ~AppearancePreview() override;

  // The backdrop of an appearance.
  static QColor backdrop(bool dark);
  AvatarView* avatar() const { return avatar_; }
  OrbView* orb() const { return orb_; }
  // Where the orb's picture and the avatar sit now.
  QRect orbRect() const;
  QRect avatarRect() const;
  // Takes the orb's picture again.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void place();
  void makeOrb();

  AppSettings& settings_;
  std::unique_ptr<AvatarModel> model_;
  std::unique_ptr<OrbSession> session_;
  OrbView* orb_ = nullptr;
  AvatarView* avatar_ = nullptr;
  QPixmap orbPicture_;
  Appearance orbAppearance_ = Appearance::light;
};

class AppearanceSettings : public HandheldForm {
  Q_OBJECT

 public:
  // The five accent colours, in order.
  static const std::array<QString, 5>& swatchColors();
  // Their names for readers, in the same order.
  static const std::array<QString, 5>& swatchNames();
  // The well's colour for a stored accent: the code's colour, blue when the
  // text is not "#" and six hexadecimal digits.
  static QColor wellColor(const std::string& accentHex);

  // Null settings or avatar: the app's own.
  explicit AppearanceSettings(AppSettings* settings = nullptr, AvatarController* avatar = nullptr,
                              QWidget* parent = nullptr);
  ~AppearanceSettings() override;

  AppearancePreview* preview() const { return preview_; }
  SegmentedPicker* themePicker() const { return theme_; }
  AccentSwatch* monochromeSwatch() const { return monochrome_; }
  const std::vector<AccentSwatch*>& colorSwatches() const { return swatches_; }
  AccentWell* colorWell() const { return well_; }
  MenuPicker* placementPicker() const { return placement_; }
  HandheldToggle* showAvatarToggle() const { return showAvatar_; }
  // The rows shown only while the avatar is on, in order.
  const std::vector<QWidget*>& avatarRows() const { return avatarRows_; }
  CharacterPicker* characterPicker() const { return characters_; }
  EffectPicker* effectPicker() const { return effects_; }
  MenuPicker* haloPicker() const { return halo_; }
  HandheldToggle* morphToggle() const { return morph_; }
  MenuPicker* sleepPicker() const { return sleep_; }
  MenuPicker* idlePicker() const { return idle_; }
  QWidget* cornerRow() const { return cornerRow_; }
  MenuPicker* cornerPicker() const { return corner_; }
  QWidget* returnRow() const { return returnRow_; }
  MenuPicker* returnPicker() const { return return_; }
  KeyButton* nowButton() const { return now_; }
  KeyButton* resetButton() const { return reset_; }
  // The colour dialog while it is open.
  QColorDialog* colorDialog() const { return dialog_; }

  // Opens the colour dialog (what a click on the well does).
  void openColorDialog();
  // Walks a visible avatar to its home corner; nothing while it is hidden.
  void sendHome();

 private:
  void refresh();
  void rebuildEffects();
  MenuPicker* addPicker(class HandheldFormSection* section, const QString& label, const QStringList& titles,
                        std::function<int()> current, std::function<void(int)> choose, QWidget** row = nullptr);

  AppSettings& settings_;
  AvatarController& avatar_;
  AppearancePreview* preview_ = nullptr;
  SegmentedPicker* theme_ = nullptr;
  AccentSwatch* monochrome_ = nullptr;
  std::vector<AccentSwatch*> swatches_;
  AccentWell* well_ = nullptr;
  MenuPicker* placement_ = nullptr;
  HandheldFormSection* avatarSection_ = nullptr;
  HandheldToggle* showAvatar_ = nullptr;
  std::vector<QWidget*> avatarRows_;
  CharacterPicker* characters_ = nullptr;
  QWidget* effectsRow_ = nullptr;
  EffectPicker* effects_ = nullptr;
  MenuPicker* halo_ = nullptr;
  HandheldToggle* morph_ = nullptr;
  MenuPicker* sleep_ = nullptr;
  MenuPicker* idle_ = nullptr;
  QWidget* cornerRow_ = nullptr;
  MenuPicker* corner_ = nullptr;
  QWidget* returnRow_ = nullptr;
  MenuPicker* return_ = nullptr;
  KeyButton* now_ = nullptr;
  KeyButton* reset_ = nullptr;
  QPointer<QColorDialog> dialog_;
  // Whether the home corner picker was on screen before the current turn of
  // the event loop: a corner change sends the avatar home only then.
  bool cornerShown_ = false;
  std::vector<std::function<void()>> refreshers_;
};

}  // namespace velmo
