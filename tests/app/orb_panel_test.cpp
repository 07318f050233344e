#include "app/orb/orb_panel.h"

#include <gtest/gtest.h>

#include <QLabel>

namespace velmo {
namespace VELMO_UNITY_ID {

// The offscreen test platform has no compositor, like a bare X desktop:
// opacity alone would leave the orb on screen.
TEST(OrbPanelAlpha, WithoutACompositorTransparentMeansNoPixelShown) {
  OrbPanel panel;
  panel.setContentView(new QLabel(QStringLiteral("orb")));
  panel.show();

  panel.setAlphaValue(0);
  EXPECT_EQ(panel.alphaValue(), 0);
  EXPECT_FALSE(panel.mask().isEmpty()) << "a mask must be set: Qt reads an empty one as none";
  EXPECT_TRUE(panel.mask().intersected(panel.rect()).isEmpty()) << "and it shows nothing of the window";

  // A resize while hidden keeps it hidden.
  panel.resize(panel.width() + 10, panel.height() + 10);
  EXPECT_TRUE(panel.mask().intersected(panel.rect()).isEmpty());

  panel.setAlphaValue(1);
  EXPECT_EQ(panel.alphaValue(), 1);
  EXPECT_TRUE(panel.mask().isEmpty()) << "the whole window again";
}

}  // namespace
}  // namespace velmo
