// Makes a MiniCharacter for hosts that keep their own small views apart from
// the orb's shared ones (a name of theirs would clash).
#pragma once

class QWidget;

namespace velmo {

class AppSettings;
class AssistantStatus;

QWidget* makeMiniCharacter(AssistantStatus& status, AppSettings& settings, QWidget* parent);

}  // namespace velmo
