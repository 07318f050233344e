// The avatar, the morph and the Appearance page as a compositing desktop
// (picom with its xrender backend) shows them: blended over what is below.
#include <cstdlib>

#include "desktop_avatar_pictures.h"
#include "process_setup.h"

namespace velmo::test::x11::pictures {
namespace VELMO_UNITY_ID {

// Read by the session script when this binary starts its session.
VELMO_PROCESS_SETUP(runPicom) { setenv("VELMO_X11_COMPOSITOR", "picom", 0); }

const QString dir() { return folder(QStringLiteral("avatar-picom")); }

TEST(DesktopAvatarPicturesComposited, TheAvatarsLooks) {
  ASSERT_TRUE(waitUntil(compositing, 20s)) << "no compositing manager";
  avatarLooks(dir());
}

TEST(DesktopAvatarPicturesComposited, TheMorphFromTheAvatar) {
  ASSERT_TRUE(waitUntil(compositing, 20s)) << "no compositing manager";
  morphSteps(dir(), true);
}

TEST(DesktopAvatarPicturesComposited, TheMorphFromTheBar) {
  ASSERT_TRUE(waitUntil(compositing, 20s)) << "no compositing manager";
  morphSteps(dir(), false);
}

TEST(DesktopAvatarPicturesComposited, TheAppearancePage) {
  ASSERT_TRUE(waitUntil(compositing, 20s)) << "no compositing manager";
  appearancePage(dir());
}

}  // namespace
}  // namespace velmo::test::x11::pictures
