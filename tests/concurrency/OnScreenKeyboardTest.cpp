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

TEST (OnScreenKeyboard, NotesOfABlockWhileAKeyboardIsBuiltReachTheStateNextBlock)
{
    // The audio thread never waits for a keyboard being built: that block's notes go on to the
    // instrument at once and reach the keys shown with the next block.
    struct Case
    {
        const char* name;
        std::vector<juce::MidiMessage> messages;
        bool onAfter;
    };

    const Case cases[] = {
        { "a note on", { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) }, true },
        { "a note on and off", { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage::noteOff (1, 60) }, false },
        { "a note on, then all notes off", { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage::allNotesOff (1) }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        veltrin::KeyboardState state;
        juce::MidiBuffer block, next;
        int position = 0;

        for (const auto& m : c.messages)
            block.addEvent (m, position++);

        {
            const veltrin::KeyboardState::BuildGuard building (state);
            testsupport::ScopedRealtimeProbe probe;
            state.processNextMidiBuffer (block, 0, 64, true);
            EXPECT_EQ (probe.getReport().waits(), 0u);
        }

        EXPECT_EQ (block.getNumEvents(), (int) c.messages.size());
        EXPECT_FALSE (state.isNoteOn (1, 60));

        // A key clicked on the keyboard meanwhile plays with the next block.
        state.noteOn (1, 64, 0.8f);
        state.processNextMidiBuffer (next, 0, 64, true);
        EXPECT_EQ (state.isNoteOn (1, 60), c.onAfter);

        int clicked = 0;
        for (const auto metadata : next)
        {
            const auto m = metadata.getMessage();
            clicked += m.isNoteOn() && m.getNoteNumber() == 64 ? 1 : 0;
            EXPECT_LT (metadata.samplePosition, 64);
        }

        EXPECT_EQ (clicked, 1);
    }
}
