// On-screen keyboards come and go (the editor opening and closing, the sequencer's piano
// keys) while the audio thread plays notes into the keyboard state they listen to.

#include "ConcurrencyTestSupport.h"
#include "widgets/Keys.h"

using namespace concurrencytest;

TEST (OnScreenKeyboard, KeyboardsBuiltAndDestroyedWhileNotesPlayAreNeverCalledHalfBuilt)
{
    auto processor = makeProcessor();
    auto& p = *processor;

    // Short blocks, each ending one note and starting another: the state tells its
    // listeners of a note every few hundred microseconds.
    HostRenderThread render (p, 32, 64, SliceNotes (60, 12));
    render.start();
    ASSERT_TRUE (render.waitForBlocks (10));

    {
        const Watchdog watchdog ("Building keyboards while notes play", 60);

        for (int round = 0; round < 300; ++round)
        {
            Keys keys (p.getPluginState().getKeyboardState(), juce::KeyboardComponentBase::horizontalKeyboard);
            Keys pianoKeys (p.bassKeyboardState, juce::KeyboardComponentBase::verticalKeyboardFacingRight);
            keys.setSize (600, 80);
            pianoKeys.setSize (80, 600);
        }
    }

    ASSERT_TRUE (render.waitForBlocks (10));
    render.stop();
    testsupport::runMessageLoop (20);

    const auto summary = render.getSummary();
    EXPECT_EQ (summary.nonFiniteSamples, 0);
    EXPECT_GT (summary.blocks, 20);
}
