// The sticky-notes board under real hands while its cards move (see
// sticky_board_hands.h), on a screen scaled by a fraction (QT_SCALE_FACTOR=1.5
// unless the run sets another), where each card's kept picture is made at
// the painter's scale and copied while the card moves.
#include <stdlib.h>

#include <QGuiApplication>
#include <QScreen>
#include <string>

#include "process_setup.h"
#include "sticky_board_hands.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

VELMO_PROCESS_SETUP(scaleTheScreen) {
  setenv("QT_SCALE_FACTOR", "1.5", 0);
  setenv("VELMO_X11_SCREEN", "2400x1800x24", 0);
}

class ScaledStickyBoardHands : public StickyBoardHands {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), std::stod(std::getenv("QT_SCALE_FACTOR")));
    StickyBoardHands::SetUp();
  }
};

TEST_F(ScaledStickyBoardHands, AKeyHeldOnACardOpensItsNoteOnce) { aKeyHeldOnACardOpensItsNoteOnce(); }
TEST_F(ScaledStickyBoardHands, TypingRightAfterOpeningANoteLandsInIt) { typingRightAfterOpeningANoteLandsInIt(); }
TEST_F(ScaledStickyBoardHands, KeysWalkTheBoardWhileItsCardsMove) { keysWalkTheBoardWhileItsCardsMove(); }
TEST_F(ScaledStickyBoardHands, TheMenuKeyMidMoveWorksOnItsOwnCard) { theMenuKeyMidMoveWorksOnItsOwnCard(); }
TEST_F(ScaledStickyBoardHands, NotesStuckOneAfterTheOtherWhileTheCardsMove) {
  notesStuckOneAfterTheOtherWhileTheCardsMove();
}

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
