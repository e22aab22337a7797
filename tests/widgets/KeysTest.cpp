#include "WidgetTestSupport.h"
#include "editor/EditorTestSupport.h"
#include "support/TestSupport.h"
#include "support/AllocationCounter.h"
#include "widgets/Keys.h"
#include "core/VeltrinCutwynAudioProcessor.h"

using namespace widgettest;

namespace
{
// A horizontal strip 840 wide: 20 pixels per white key, 42 white keys shown.
struct Strip
{
    explicit Strip (veltrin::KeyboardState& s) : keys (s, juce::KeyboardComponentBase::horizontalKeyboard),
                                                  plain (s, juce::KeyboardComponentBase::horizontalKeyboard)
    {
        for (auto* k : { &keys, &plain })
            k->setBounds (0, 0, 841, 120);
    }

    // The pixel near the bottom of a key, below its labels.
    juce::Colour probe (Keys& k, int note)
    {
        const auto r = k.getKeyboard().getRectangleForKey (note);
        return paint (k).getPixelAt (1 + juce::roundToInt (r.getCentreX()), juce::roundToInt (r.getBottom()) - 12);
    }

    juce::Colour decorated (int note)      { return probe (keys, note); }
    juce::Colour undecorated (int note)    { return probe (plain, note); }

    Keys keys, plain;
};

bool hasDecoration (Strip& s, int note, juce::uint32 colour)
{
    return colourNear (s.decorated (note), s.undecorated (note).overlaidWith (juce::Colour (colour)), 3);
}
}

TEST (Keys, StartNoteAndLinkPlaceThePatternAndDrumKeys)
{
    veltrin::KeyboardState state;
    Sample sample (true);
    sample.firstActiveSlice = 0;
    sample.lastActiveSlice = 16;
    Strip s (state);
    s.keys.setSample (&sample);
    s.plain.getKeyboard().setLowestVisibleKey (0);

    struct Case { bool linked; int firstShown; int patternBase; };
    for (auto c : { Case { true, 12, 12 }, Case { false, 0, 0 } })
    {
        s.keys.setLinkStartNote (c.linked);
        s.keys.setStartNote (36);
        s.plain.getKeyboard().setLowestVisibleKey (c.firstShown);
        auto& kb = s.keys.getKeyboard();
        EXPECT_EQ (kb.getLowestVisibleKey(), c.firstShown);
        EXPECT_EQ (kb.patternBase, c.patternBase);
        EXPECT_EQ (kb.zoneStart, 36);
        EXPECT_NEAR (kb.getRectangleForKey (c.firstShown).getX(), 0.0f, 0.5f);

        const int t = c.patternBase;
        // White keys of each group (C, E, F, ... of the pattern octave and the drum keys).
        EXPECT_TRUE (hasDecoration (s, t + 0, CorvelKeyboard::sliceTriggerColour)) << c.linked;    // "Slice 1"
        EXPECT_TRUE (hasDecoration (s, t + 2, CorvelKeyboard::sliceTriggerColour)) << c.linked;    // "Slice 3"
        EXPECT_TRUE (hasDecoration (s, t + 5, CorvelKeyboard::drumTriggerColour)) << c.linked;     // "Drum 2"
        EXPECT_TRUE (hasDecoration (s, t + 9, CorvelKeyboard::bassTriggerColour)) << c.linked;     // "Bass 2"
        EXPECT_TRUE (hasDecoration (s, t + 12, CorvelKeyboard::drumKeyColour)) << c.linked;        // drum 1
        EXPECT_TRUE (hasDecoration (s, t + 21, CorvelKeyboard::drumKeyColour)) << c.linked;        // drum 10 (A)

        // Sixteen slice keys from the start note, nothing after them.
        EXPECT_TRUE (hasDecoration (s, 36, CorvelKeyboard::sliceKeyColour)) << c.linked;
        EXPECT_TRUE (hasDecoration (s, 50, CorvelKeyboard::sliceKeyColour)) << c.linked;
        EXPECT_EQ (s.decorated (52), s.undecorated (52)) << c.linked;
    }

    // Linked, the keys between the drum keys and the slices stay plain.
    s.keys.setLinkStartNote (true);
    s.plain.getKeyboard().setLowestVisibleKey (12);
    EXPECT_EQ (s.decorated (35), s.undecorated (35));
    s.keys.setSample (nullptr);
}

TEST (Keys, WithoutASampleOnlyTheRootIsDecorated)
{
    veltrin::KeyboardState state;
    Strip s (state);
    s.keys.setStartNote (36);
    s.keys.setRootNote (48);

    EXPECT_TRUE (colourNear (s.decorated (48), juce::Colour (CorvelKeyboard::rootWhiteColour)));
    for (int note : { 0, 12, 36, 38 })
        EXPECT_EQ (s.decorated (note), s.undecorated (note)) << note;
}

TEST (Keys, RootNoteFromAnotherThreadReachesTheMessageThreadWithoutWaitingForIt)
{
    veltrin::KeyboardState state;
    Keys keys (state, juce::KeyboardComponentBase::horizontalKeyboard);
    auto& kb = keys.getKeyboard();

    keys.setRootNote (48);
    EXPECT_EQ (kb.rootNote, 48) << "on the message thread at once";

    // A worker that the message thread waits for (root-note detection while a load waits,
    // or a parameter callback on the audio thread): it neither blocks nor allocates.
    std::atomic<bool> done { false };
    std::size_t allocations = 0;
    std::thread worker ([&]
    {
        testsupport::ScopedAllocationCounter counter;
        keys.setRootNote (50);
        allocations = counter.getCount();
        done = true;
    });

    const auto deadline = juce::Time::getMillisecondCounter() + 2000;
    while (! done && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);

    EXPECT_TRUE (done.load()) << "the worker waited for the message thread";
    testsupport::runMessageLoopUntil ([&] { return done.load(); }, 5000);
    worker.join();
    EXPECT_EQ (allocations, 0u);

    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return kb.rootNote == 50; }, 2000));

    // The later of two values wins, wherever each came from.
    std::thread ([&] { keys.setRootNote (52); }).join();
    keys.setRootNote (55);
    testsupport::runMessageLoop (200);
    EXPECT_EQ (kb.rootNote, 55);
}

TEST (Keys, BaseNoteNoticeMovesTheSliceKeys)
{
    veltrin::KeyboardState state;
    Sample sample (true);
    Keys keys (state, juce::KeyboardComponentBase::horizontalKeyboard);
    keys.setSample (&sample);
    sample.baseNote = 48;
    keys.baseNoteChanged (sample);
    EXPECT_EQ (keys.getKeyboard().zoneStart, 48);
    EXPECT_EQ (keys.getZoneEnd(), 48 + 47);
    EXPECT_EQ (keys.getOctaveStart(), 48);

    // From another thread the keys follow on the message thread.
    sample.baseNote = 60;
    std::thread other ([&] { keys.baseNoteChanged (sample); });
    other.join();
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return keys.getKeyboard().zoneStart == 60; }, 2000));
    keys.setSample (nullptr);
}

TEST (Keys, KeyWidthsOfBothOrientations)
{
    veltrin::KeyboardState state;
    Keys horizontal (state, juce::KeyboardComponentBase::horizontalKeyboard);
    horizontal.setBounds (0, 0, 840, 100);
    EXPECT_FLOAT_EQ (horizontal.getKeyboard().getKeyWidth(), 20.0f);
    EXPECT_EQ (horizontal.getKeyboard().getKeyPosition (13, 20.0f), juce::Range<float> (153.0f, 167.0f));   // C#: 0.65 in, 0.7 wide

    Keys vertical (state, juce::KeyboardComponentBase::verticalKeyboardFacingRight);
    vertical.setBounds (0, 0, 80, 260);
    EXPECT_FLOAT_EQ (vertical.getKeyboard().getKeyWidth(), 10.0f);

    // One key width per semitone: black keys one row, white keys filling the rest.
    auto& kb = vertical.getKeyboard();
    struct Case { int note; float start, end; };
    for (auto c : { Case { 12, 120, 135 }, Case { 13, 130, 140 }, Case { 14, 135, 155 }, Case { 16, 155, 170 },
                    Case { 23, 225, 240 } })
        EXPECT_EQ (kb.getKeyPosition (c.note, 10.0f), juce::Range<float> (c.start, c.end)) << c.note;

    vertical.setFixedKeyWidth (14.0f);
    EXPECT_FLOAT_EQ (kb.getKeyWidth(), 14.0f);
}

TEST (Keys, KeyPressTellsListenersAndTheProcessorPlaysTheNote)
{
    testsupport::tempHome();
    VeltrinCutwynAudioProcessor processor;
    processor.prepareToPlay (44100.0, 512);

    const auto file = testsupport::makeTempFolder ("loop").getChildFile ("Loop 120BPM.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeSine (220.0, 44100.0, 2.0), 44100.0, 24));
    processor.loopSample.loadFile (file);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return processor.loopSample.getNumSlicePoints() >= 3; }, 10000));
    testsupport::runMessageLoopUntil ([&] { return ! processor.isSuspended(); }, 5000);

    auto& state = processor.getPluginState().getKeyboardState();
    Keys keys (state, juce::KeyboardComponentBase::horizontalKeyboard);
    keys.setBounds (0, 0, 841, 120);

    juce::Array<int> heard;
    struct Heard : CorvelKeyboard::mouseDownOnKeyListener
    {
        Heard (juce::Array<int>& l, int i) : log (l), id (i) {}
        void mouseDownOnKey (int note) override { log.add (id * 1000 + note); }
        juce::Array<int>& log;
        int id;
    } first (heard, 1), second (heard, 2);
    keys.addMouseDownOnKeyListener (&first);
    keys.addMouseDownOnKeyListener (&second);
    keys.addMouseDownOnKeyListener (&second);   // no duplicates
    keys.addMouseDownOnKeyListener (nullptr);

    const auto renderPeak = [&processor]
    {
        juce::AudioBuffer<float> b (2, 512);
        juce::MidiBuffer midi;
        float peak = 0.0f;
        for (int block = 0; block < 40; ++block)
        {
            processor.processBlock (b, midi);
            peak = juce::jmax (peak, b.getMagnitude (0, 512));
        }
        return peak;
    };

    EXPECT_LT (renderPeak(), 1.0e-4f) << "silent before the press";

    // JUCE hit-tests a press only on a window; headless, the press reaches the key hook
    // directly, and the note goes into the state the way JUCE's keyboard puts it there.
    const int note = processor.loopSample.baseNote.load();
    auto& kb = keys.getKeyboard();
    const auto r = kb.getRectangleForKey (note);
    const juce::Point<float> at { r.getCentreX(), r.getBottom() - 5.0f };
    EXPECT_TRUE (kb.mouseDownOnKey (note, mouse (kb, at, juce::ModifierKeys::leftButtonModifier, 1, at)))
        << "the note still plays";
    EXPECT_EQ (heard, (juce::Array<int> { 2000 + note, 1000 + note })) << "every listener once, last registered first";
    state.noteOn (1, note, 0.8f);

    const float peak = renderPeak();
    EXPECT_GT (peak, 0.05f);
    EXPECT_LE (peak, 1.0f);
    state.noteOff (1, note, 0.0f);
    processor.releaseResources();
}

// A message that goes modal over the editor while a key is held with the mouse (the standalone
// program's "Audio device stopped") makes JUCE tell the keys that the mouse left them, with the
// mouse still over the key; the keys then hear nothing until the message goes, the mouse's
// release included. The key is let go and drawn plain at once, and stays so.
TEST (Keys, AKeyHeldWhenAMessageGoesModalIsLetGoAndDrawnPlain)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "the keys find the key under a press only in a window (the test command provides a display)";

    veltrin::KeyboardState state;
    Strip s (state);
    s.keys.addToDesktop (0);
    s.keys.setVisible (true);
    auto& kb = s.keys.getKeyboard();

    for (const int note : { 62, 63 }) // a white key and a black one
    {
        SCOPED_TRACE (note);
        const auto plain = s.decorated (note);
        const auto r = kb.getRectangleForKey (note);
        const juce::Point<float> at { r.getCentreX(), r.getY() + 10.0f };
        const juce::ModifierKeys held (juce::ModifierKeys::leftButtonModifier);

        kb.mouseDown (mouse (kb, at, held, 1, at));
        ASSERT_TRUE (state.isNoteOn (1, note));
        ASSERT_NE (s.decorated (note), plain) << "the held key is drawn as held";

        // What JUCE sends the component under the mouse as a modal component comes up.
        kb.mouseExit (mouse (kb, at, held, 1, at));

        EXPECT_FALSE (state.isNoteOn (1, note));
        EXPECT_EQ (s.decorated (note), plain) << "the key is still drawn held";
    }
}

TEST (Keys, BassKeyboardShowsItsRootOnItsSemitoneRow)
{
    veltrin::KeyboardState bassState;
    Keys bassKeys (bassState, juce::KeyboardComponentBase::verticalKeyboardFacingRight);
    bassKeys.setNumKeys (127);
    bassKeys.setFixedKeyWidth (12.0f);
    bassKeys.setBounds (0, 0, 100, 600);
    bassKeys.setRootNote (60);

    auto& kb = bassKeys.getKeyboard();
    kb.setLowestVisibleKey (48);
    const auto r = kb.getRectangleForKey (60);
    EXPECT_FLOAT_EQ (r.getHeight(), 18.0f) << "C spans one and a half semitone rows";
    const auto image = paint (bassKeys);
    EXPECT_TRUE (colourNear (image.getPixelAt (1 + juce::roundToInt (r.getRight()) - 4, juce::roundToInt (r.getCentreY())),
                            juce::Colour (CorvelKeyboard::rootWhiteColour)));
    const auto d = kb.getRectangleForKey (62);
    EXPECT_FALSE (colourNear (image.getPixelAt (1 + juce::roundToInt (d.getRight()) - 4, juce::roundToInt (d.getCentreY())),
                             juce::Colour (CorvelKeyboard::rootWhiteColour)));
}
