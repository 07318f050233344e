// The avatar, the morph and the Appearance page as a desktop without a
// compositor shows them: the windows cut to their solid pixels.
#include "desktop_avatar_pictures.h"

namespace velmo::test::x11::pictures {
namespace VELMO_UNITY_ID {

const QString dir() { return folder(QStringLiteral("avatar-plain")); }

TEST(DesktopAvatarPictures, TheAvatarsLooks) {
  ASSERT_FALSE(compositing());
  avatarLooks(dir());
}

TEST(DesktopAvatarPictures, TheMorphFromTheAvatar) { morphSteps(dir(), true); }

TEST(DesktopAvatarPictures, TheMorphFromTheBar) { morphSteps(dir(), false); }

TEST(DesktopAvatarPictures, TheAppearancePage) { appearancePage(dir()); }

}  // namespace
}  // namespace velmo::test::x11::pictures
