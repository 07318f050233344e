// The seventeen looping scenes. Each is a pure function of its inputs (the
// cycle progress p, the clock t and the few live values in Inputs) that
// returns the scene's tree; FeatureDemo lays it out and paints it.
#pragma once

#include "app/guides/demos/demo_blocks.h"

namespace velmo::demo {

Node askDemo(const Inputs& in);
Node selectionDemo(const Inputs& in);
Node dictateDemo(const Inputs& in);
Node snippetDemo(const Inputs& in);
Node dictionaryDemo(const Inputs& in);
Node meetingDemo(const Inputs& in);

Node remindersDemo(const Inputs& in);
Node regionDemo(const Inputs& in);  // in.ask picks asking about the area over copying its text
Node readAloudDemo(const Inputs& in);
Node agentDemo(const Inputs& in);
Node providersDemo(const Inputs& in);

Node avatarDemo(const Inputs& in);
Node searchDemo(const Inputs& in);
Node pageDemo(const Inputs& in);
Node macActionsDemo(const Inputs& in);
Node memoryDemo(const Inputs& in);

// The avatar scene's mood and caption at clock t.
Mood avatarMood(double t);
QString avatarCaption(Mood mood);

}  // namespace velmo::demo
