// ContextRow: before the first question, the chips that say what goes along
// with it (the app and window, the selected text, where the answer will be
// typed); a click on a chip leaves that piece out. The plain form for now:
// the add menu and the other chips come with the context views.
#pragma once

#include <QWidget>
#include <optional>

#include "app/orb/orb_session.h"

namespace velmo {

class AppSettings;
class ContextChip;
class FlowLayout;

class ContextRow : public QWidget {
  Q_OBJECT

 public:
  ContextRow(OrbSession& session, AppSettings& settings, QWidget* parent = nullptr);

  // The app name, " · " and the window title (its first 30 characters and
  // "…" when longer) when the title is there and differs from the app name;
  // else the app name; nothing without one.
  static std::optional<std::string> windowChipTitle(const CapturedContext& context);
  // "Selection · 1 word" or "Selection · <n> words".
  static std::string selectionTitle(const std::string& selectedText);
  // The selection as the chip's help: trimmed, line feeds as spaces, its
  // first 80 characters and "…" when longer.
  static std::string selectionHelp(const std::string& selectedText);

  std::vector<ContextChip*> chips() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 private:
  void rebuild();

  OrbSession& session_;
  AppSettings& settings_;
  FlowLayout* flow_;
};

}  // namespace velmo
