// The sticky-notes board under real hands while its cards move (see
// sticky_board_hands.h), at the screen's own scale.
#include "sticky_board_hands.h"

namespace velmo::test::x11 {
namespace VELMO_UNITY_ID {

TEST_F(StickyBoardHands, AKeyHeldOnACardOpensItsNoteOnce) { aKeyHeldOnACardOpensItsNoteOnce(); }
TEST_F(StickyBoardHands, TypingRightAfterOpeningANoteLandsInIt) { typingRightAfterOpeningANoteLandsInIt(); }
TEST_F(StickyBoardHands, KeysWalkTheBoardWhileItsCardsMove) { keysWalkTheBoardWhileItsCardsMove(); }
TEST_F(StickyBoardHands, TheMenuKeyMidMoveWorksOnItsOwnCard) { theMenuKeyMidMoveWorksOnItsOwnCard(); }
TEST_F(StickyBoardHands, NotesStuckOneAfterTheOtherWhileTheCardsMove) { notesStuckOneAfterTheOtherWhileTheCardsMove(); }

}  // namespace VELMO_UNITY_ID
}  // namespace velmo::test::x11
