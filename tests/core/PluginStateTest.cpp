/*
 * Checks how tempo changes reach their listeners, how the plug-in state answers for parameters,
 * string properties and effect orders, and how it settles on a content folder. The tempo tests
 * call timerCallback by hand: setTempo leaves a change pending, and a tick delivers it. Recorder
 * turns each notice into a line of a log, so one comparison covers order, number and content. The
 * state tests each work on a fresh processor and reach the state through it.
 */
#include <gtest/gtest.h>
#include <thread>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/TestSupport.h"

using namespace veltrin;

namespace
{
    // Holds the log by reference, so recorders can share one and the log must outlive them; the
    // name at the start of a line tells them apart.
    struct Recorder : BPMAndTimeSignature::Listener, StringParameter::Listener
    {
        Recorder (std::vector<juce::String>& l, juce::String n) : log (l), name (std::move (n)) {}
        void tempoChanged (double bpm, int num, int den) override
        {
            log.push_back (name + ":" + juce::String (bpm) + " " + juce::String (num) + "/" + juce::String (den));
        }
        void stringValueChanged (const juce::String& key, const juce::String& value) override
        {
            log.push_back (name + ":" + key + "=" + value);
        }
        std::vector<juce::String>& log;
        juce::String name;
    };
}

TEST (TempoBroadcaster, CoalescesChangesPerTickAndTellsNewestListenerFirst)
{
    BPMAndTimeSignature tempo;
    std::vector<juce::String> log;
    Recorder first (log, "first"), second (log, "second");
    tempo.addListener (&first);
    tempo.addListener (&second);
    tempo.addListener (&second); // no duplicates

    tempo.setTempo (120.0, 4, 4); // what it already holds
    EXPECT_FALSE (tempo.hasPendingChange());

    // Both changes fall before one tick, so 100 is never told. The second returns to the initial
    // 120 BPM and differs only in its 3/4, which must still count as a change.
    tempo.setTempo (100.0, 4, 4);
    tempo.setTempo (120.0, 3, 4);
    tempo.timerCallback();
    tempo.timerCallback(); // nothing new

    const std::vector<juce::String> expected { "second:120 3/4", "first:120 3/4" };
    EXPECT_EQ (log, expected);
    // The recorders are destroyed before the tempo, which was declared first, so they are taken
    // off its list while they still exist.
    tempo.removeListener (&first);
    tempo.removeListener (&second);
}

TEST (TempoBroadcaster, RefusesTemposThatAreNotTempos)
{
    BPMAndTimeSignature tempo;

    // NaN needs a case of its own: it compares false with every number, so a plain test for too
    // low or too high would let it through.
    for (double bad : { 0.0, -5.0, 1000.0, std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity() })
    {
        tempo.setTempo (bad, 4, 4);
        EXPECT_EQ (tempo.getBpm(), 120.0);
        EXPECT_FALSE (tempo.hasPendingChange());
    }
}

// The blocks of an offline render hold the tempo's notices while they tell the engine of their
// tempo themselves: the ticks meanwhile tell nothing, the change is told once they let go, and a
// hold that begins while a notice is under way returns only once that notice has ended.
TEST (TempoBroadcaster, OfflineBlocksHoldTheNoticesOnceANoticeUnderWayHasEnded)
{
    BPMAndTimeSignature tempo;
    std::vector<juce::String> log;
    Recorder recorder (log, "r");
    tempo.addListener (&recorder);

    tempo.holdForBlocks();
    tempo.setTempo (100.0, 4, 4);
    tempo.timerCallback();
    EXPECT_TRUE (log.empty());
    // The tick during the hold must leave the change pending, or the tick after the release would
    // have nothing to tell.
    EXPECT_TRUE (tempo.hasPendingChange());

    tempo.releaseFromBlocks();
    tempo.timerCallback();
    EXPECT_EQ (log, std::vector<juce::String> { "r:100 4/4" });
    tempo.removeListener (&recorder);

    // The listener of a notice under way stays inside until the hold was asked for, and a while after.
    struct Slow : BPMAndTimeSignature::Listener
    {
        void tempoChanged (double, int, int) override
        {
            inside = true;

            while (! holdAsked.load())
                std::this_thread::yield();

            // Gives a hold that does not wait time to return and be noticed; one that does wait
            // cannot return here, however the threads are scheduled.
            for (int i = 0; i < 2000; ++i)
                std::this_thread::yield();

            holdReturnedMeanwhile = holdReturned.load();
        }

        std::atomic<bool> inside { false }, holdAsked { false }, holdReturned { false }, holdReturnedMeanwhile { false };
    } slow;

    tempo.addListener (&slow);
    tempo.setTempo (110.0, 4, 4);
    std::thread ticks ([&] { tempo.timerCallback(); });

    // The hold may only start once the listener is inside. If it came first, the tick would tell
    // nothing and the overlap would not be tested.
    while (! slow.inside.load())
        std::this_thread::yield();

    std::thread blocks ([&]
    {
        // Set before the call: the hold waits for the listener to leave, and the listener waits
        // for this flag, so setting it afterwards would deadlock.
        slow.holdAsked = true;
        tempo.holdForBlocks();
        slow.holdReturned = true;
    });

    ticks.join();
    blocks.join();
    EXPECT_FALSE (slow.holdReturnedMeanwhile.load());

    // The second hold has not been released, so this tick must not reach the listener; inside is
    // cleared first to show a call.
    tempo.setTempo (120.0, 4, 4);
    slow.inside = false;
    tempo.timerCallback();
    EXPECT_FALSE (slow.inside.load());
    tempo.removeListener (&slow);
}

class PluginStateTest : public ::testing::Test
{
protected:
    VeltrinCutwynAudioProcessor processor;
    // Declared after the processor because members are initialised in that order and this refers
    // into it.
    PluginState& state = processor.getPluginState();
};

TEST_F (PluginStateTest, UnknownIdentifiersYieldTheDummyParameter)
{
    auto* dummy = state.getParameter ("no such parameter");
    ASSERT_NE (dummy, nullptr);
    EXPECT_EQ (dummy, state.getDummyParameter());
    EXPECT_EQ (state.getParameter ("dummy"), dummy);
    EXPECT_EQ (dummy->getParameterID(), "dummy");
    EXPECT_NE (state.getParameter ("masterGain"), dummy);
    // A misspelt identifier gives no null to notice, only the dummy.
    EXPECT_EQ (state.getParameter ("MasterGain"), dummy); // case-sensitive
}

TEST_F (PluginStateTest, StringPropertiesKeepDefaultsAndListeners)
{
    std::vector<juce::String> log;
    Recorder r (log, "r");

    state.addStringParameter ("Thing", "a");
    state.addStringParameterListener ("Thing", &r);
    state.addStringParameter ("Thing", "b"); // same name: only the value changes
    EXPECT_EQ (state.getStringValue ("Thing"), "b");
    const auto names = state.getStringParameterNames();
    EXPECT_EQ (std::count (names.begin(), names.end(), juce::String ("Thing")), 1);

    state.setStringValue ("Thing", "b"); // unchanged value still notifies
    // A name that was never added is not created by setting it: it reads back empty.
    state.setStringValue ("Missing", "x");
    EXPECT_EQ (state.getStringValue ("Missing"), "");
    // The single entry comes from setStringValue. The listener was already attached when the
    // second addStringParameter turned "a" into "b", and that told it nothing.
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0], "r:Thing=b");
    state.removeStringParameterListener ("Thing", &r);
}

TEST_F (PluginStateTest, PropertiesOfTheProcessorExistWithTheirDefaults)
{
    EXPECT_EQ (state.getStringValue ("SliceBaseNote"), "C2");
    EXPECT_EQ (state.getStringValue ("keyScale"), "---");
    EXPECT_EQ (state.getStringValue ("AppBPM"), "120");
    EXPECT_EQ (state.getStringValue ("FX2analogNoise"), "---");
    EXPECT_EQ ((double) state.getProperty ("uiRatio"), 1.0);
    EXPECT_TRUE (state.getProperty ("nothing").isVoid());

    for (int rack = 1; rack <= 4; ++rack)
    {
        auto* order = state.getIntArrayProperty ("fxOrder" + juce::String (rack));
        ASSERT_NE (order, nullptr);
        for (int i = 0; i < IntArrayProperty::size; ++i)
            EXPECT_EQ (order->get (i), i);
    }

    // Unlike getParameter, an unknown name gives null here, so callers must check.
    EXPECT_EQ (state.getIntArrayProperty ("fxOrder5"), nullptr);
}

TEST (IntArrayProperty, MovesKeepAPermutation)
{
    IntArrayProperty order ("fxOrder1");
    // Entry 0 is taken out and put back at index 3, giving 1 2 3 0 4 5 6 7 8 9; moving the last
    // entry, 9, to index 1 then gives the order expected below.
    order.move (0, 3);
    order.move (9, 1);
    int values[IntArrayProperty::size];
    order.copyTo (values);
    const std::vector<int> got (std::begin (values), std::end (values));
    EXPECT_EQ (got, (std::vector<int> { 1, 9, 2, 3, 0, 4, 5, 6, 7, 8 }));

    // 0 appears twice and 9 is absent, so this is no permutation and is refused.
    const int bad[IntArrayProperty::size] = { 0, 0, 1, 2, 3, 4, 5, 6, 7, 8 };
    EXPECT_FALSE (order.setAll (bad));
}

TEST (ContentFolder, SettingsAndLocationFile)
{
    // No "Settings.txt" in the default folder: a location file may move it.
    VeltrinCutwynAudioProcessor processor;
    auto& state = processor.getPluginState();
    EXPECT_TRUE (state.getContentFolder().isAChildOf (testsupport::tempHome()));
    EXPECT_EQ (state.getContentFolder().getFileName(), "Cutwyn");
    EXPECT_EQ (state.getBaseFolder().getFileName(), "Veltrin Audio");
    EXPECT_TRUE (state.isContentMissing());

    auto moved = testsupport::makeTempFolder ("moved");
    juce::XmlElement data ("Data");
    data.setAttribute ("Location", moved.getFullPathName());
    // The location file lies outside the content folder, and its own folder must exist before it
    // can be written.
    state.getBaseFolder().createDirectory();
    ASSERT_TRUE (data.writeTo (state.getContentLocationFile()));

    // A location that holds no "Settings.txt" is not a content folder.
    state.setProductName ("Cutwyn");
    EXPECT_TRUE (state.isContentMissing());
    EXPECT_EQ (state.getContentFolder().getFileName(), "Cutwyn");

    moved.getChildFile ("Settings.txt").replaceWithText ("<Settings/>");
    // The name is the same as before; only the file now in the moved folder makes the outcome
    // differ.
    state.setProductName ("Cutwyn");
    EXPECT_EQ (state.getContentFolder(), moved);
    EXPECT_FALSE (state.isContentMissing());

    // Settings round trip through an atomic replace; any root tag is read.
    juce::XmlElement settings ("Whatever");
    settings.setAttribute ("Quality", "Best (Slow)");
    ASSERT_TRUE (state.saveSettings (settings));
    auto loaded = state.loadSettings();
    ASSERT_NE (loaded, nullptr);
    EXPECT_EQ (loaded->getStringAttribute ("Quality"), "Best (Slow)");
    // The "<Settings/>" written above has no line break, so finding one shows that the save
    // replaced the file in the moved folder.
    EXPECT_TRUE (moved.getChildFile ("Settings.txt").loadFileAsString().contains ("\r\n"));

    // Left behind, it would point a later state using the same base folder to the moved one.
    state.getContentLocationFile().deleteFile();
}
