// What users keep: a preset and a host state written by an earlier build, committed under
// tests/core/compat as data, load into a fresh processor with every value they hold. A
// renamed parameter, property or sequence element then fails here instead of quietly
// dropping what users saved.
#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "engine/RealtimeAsyncUpdater.h"
#include "support/TestSupport.h"
#include "support/SampleSupport.h"
#include <thread>

using namespace veltrin;

namespace
{
constexpr double fixtureRate = 11025.0;

juce::File compatFolder()
{
    return juce::File (VELTRIN_TESTS_DIR).getChildFile ("core").getChildFile ("compat");
}

// The thirteen sequences of a processor, by the names their elements carry.
std::vector<SequenceData*> sequencesOf (VeltrinCutwynAudioProcessor& p)
{
    std::vector<SequenceData*> all;
    for (auto& s : p.slicePlayers) all.push_back (&s);
    for (auto& s : p.drumPlayers)  all.push_back (&s);
    for (auto& s : p.bassPlayers)  all.push_back (&s);
    all.push_back (&p.playlist);
    return all;
}

// Sequence k (0..12) holds k + 2 notes that no other sequence holds: its own pitches,
// starts, lengths, velocities and pans, a glide on the bass patterns.
SequenceData::NoteList notesFor (int k)
{
    SequenceData::NoteList notes;

    for (int i = 0; i < k + 2; ++i)
    {
        SequenceData::Note n;
        n.pitch = k < 4 ? 36 + 2 * k + i          // slice keys from C2
                : k < 8 ? (k - 4 + i) % 10        // drum rows
                : k < 12 ? 40 + 3 * (k - 8) + i   // bass keys
                : i % 6;                          // playlist rows
        n.start = (float) i + 0.25f * (float) (k % 4);
        n.length = 0.25f + 0.125f * (float) (k % 3);
        n.velocity = 0.5f + 0.03125f * (float) i;
        n.pan = 0.25f + 0.0625f * (float) (k % 8);
        n.slide = (k >= 8 && k < 12 && i == 1) ? 1 : 0;
        n.id = 1000 * (k + 1) + i;
        notes.add (n);
    }

    return notes;
}

juce::AudioBuffer<float> shortTone (double hz, double seconds, int channels)
{
    return testsupport::makeSine (hz, fixtureRate, seconds, channels, 0.5f);
}

void putAudio (Sample& sample, juce::AudioBuffer<float> audio, const juce::String& fileName, juce::Array<double> points = {})
{
    testsupport::giveAudio (sample, std::move (audio), points, fileName, fixtureRate);
}

void setPlain (VeltrinCutwynAudioProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.getPluginState().getParameter (id);
    ASSERT_NE (param, p.getPluginState().getDummyParameter()) << id;
    param->setValueNotifyingHost (param->convertToNormalised (plain));
}

// Everything a user may have set: the processor that wrote the fixture.
void fillEverything (VeltrinCutwynAudioProcessor& p)
{
    auto& s = p.getPluginState();

    // A sliced loop (mono, short) with settings of its own per slice.
    putAudio (p.loopSample, testsupport::makeHits ({ 0, 1378, 2756, 4134 }, 5512, fixtureRate, 1, 0.8f, 0.02),
              "Compat Loop 120BPM.wav", { 0.0, 0.125, 0.25, 0.375, 0.4999 });
    p.loopSample.fileBpm = 120.0;
    p.loopSample.getSliceSettings (0)->reverse = true;
    p.loopSample.getSliceSettings (1)->loop = true;
    p.loopSample.getSliceSettings (2)->pitch = 3.0;
    p.loopSample.getSliceSettings (2)->detune = -0.25;
    p.loopSample.getSliceSettings (3)->fadeIn = 0.125f;
    p.loopSample.getSliceSettings (3)->fadeOut = 0.25f;

    // Drum pads 1 and 4, and the bass sample.
    putAudio (p.drumSamples[0], testsupport::makeHits ({ 0 }, 441, fixtureRate, 1, 0.9f, 0.01), "Kick.wav");
    putAudio (p.drumSamples[3], testsupport::makeHits ({ 0 }, 331, fixtureRate, 2, 0.7f, 0.005), "Hat.wav");
    putAudio (p.bassSample, shortTone (55.0, 0.2, 1), "Bass 55Hz.wav");

    // The thirteen sequences.
    const auto sequences = sequencesOf (p);
    for (int k = 0; k < (int) sequences.size(); ++k)
    {
        auto notes = notesFor (k);
        sequences[(size_t) k]->setNotes (notes);
    }

    // Every mode away from its default (the lists' items are counted from 1).
    p.playMode = 1;                 // "Playlist"
    p.latch = true;
    p.latchValue = 1.0f;
    setPlain (p, "sliceMode", 9.0f); // "Auto: Drums"
    p.slicer.setMode (8);
    setPlain (p, "stretchAlgo", 2.0f);   // "Drums"
    setPlain (p, "speed", 2.0f);         // double time
    setPlain (p, "gloFXRack", 2.0f);     // rack 2
    setPlain (p, "drumFXRack", 3.0f);    // rack 2
    setPlain (p, "sampFXRack", 1.0f);
    setPlain (p, "drumPlayback", 3.0f);  // "200%"
    setPlain (p, "key", 10.0f);          // "G#/Ab"
    setPlain (p, "scale", 3.0f);         // "Minor"
    setPlain (p, "folBPM", 0.0f);
    setPlain (p, "loop", 1.0f);
    setPlain (p, "reverse", 1.0f);
    setPlain (p, "playToEnd", 0.0f);
    setPlain (p, "playListLoop", 0.0f);

    // Levels and settings.
    setPlain (p, "gain", -9.0f);
    setPlain (p, "masterGain", -4.0f);
    setPlain (p, "pitch", -5.0f);
    setPlain (p, "att", 0.25f);
    setPlain (p, "gate", 0.4f);
    setPlain (p, "sliceSeqNumBeats", 12.0f);
    setPlain (p, "drumNumBeats", 6.0f);
    setPlain (p, "d1level", -12.0f);
    setPlain (p, "d4pitch", 5.0f);
    setPlain (p, "d4Side", 1.0f);
    setPlain (p, "samplerSemitone", -7.0f);
    setPlain (p, "sideOnOff", 1.0f);
    setPlain (p, "drumSwing", 0.5f);

    // A rack with effects: master slots 1 and 2, rack 1 slot 3, in an order of their own.
    setPlain (p, "MfxS1fx", 4.0f);   // "Delay"
    setPlain (p, "MfxS1On", 1.0f);
    setPlain (p, "MfxS2fx", 5.0f);   // "Reverb"
    setPlain (p, "MfxS2On", 1.0f);
    setPlain (p, "FX1fxS3fx", 10.0f); // "Clipper"
    setPlain (p, "FX1fxS3On", 1.0f);
    setPlain (p, "Mdfee", 0.7f);
    setPlain (p, "FX1distAmt", 0.6f);
    const int order[10] = { 1, 0, 2, 3, 4, 5, 6, 7, 9, 8 };
    s.getIntArrayProperty ("fxOrder1")->setAll (order);

    s.setStringValue ("Author", "Compat Fixture");
    s.setStringValue ("keyScale", "A Minor");
}

juce::MemoryBlock hostStateOf (VeltrinCutwynAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A fresh processor's content folder in the test's HOME, with the fixture preset copied in.
juce::File installFixturePreset (VeltrinCutwynAudioProcessor& p)
{
    const auto folder = p.getPluginState().getPresetsRoot().getChildFile ("Compat").getChildFile ("Everything");
    EXPECT_TRUE (folder.createDirectory().wasOk());

    for (auto* name : { "Everything.cutwyn", "Everything.cutwynLoop" })
        EXPECT_TRUE (compatFolder().getChildFile (name).copyFileTo (folder.getChildFile (name))) << name;

    return folder;
}

juce::String textOf (VeltrinCutwynAudioProcessor& p, const juce::String& id)
{
    auto* param = p.getPluginState().getParameter (id);
    return param == p.getPluginState().getDummyParameter() ? "(no parameter " + id + ")"
                                                           : param->getText (param->getValue(), 100);
}

// The values the fixture holds, as the controls show them.
void expectFixtureValues (VeltrinCutwynAudioProcessor& p, bool fromHost)
{
    auto& s = p.getPluginState();

    struct Row { const char* id; const char* text; };
    const Row rows[] = {
        { "stretchAlgo", "Drums" },       { "speed", "200% - Double Time" }, { "gloFXRack", "2" },
        { "drumFXRack", "2" },            { "sampFXRack", "--" },            { "drumPlayback", "200%" },
        { "key", "G#/Ab" },                   { "scale", "Minor" },              { "folBPM", "Off" },
        { "loop", "On" },                 { "reverse", "On" },               { "playToEnd", "Off" },
        { "playListLoop", "Off" },        { "gain", "-9.00 dB" },            { "masterGain", "-4.00 dB" },
        { "pitch", "-5.00" },                { "att", "250 ms" },              { "gate", "40.0%" },
        { "sliceSeqNumBeats", "12.00" },     { "drumNumBeats", "6.00" },           { "d1level", "-12.00 dB" },
        { "d4pitch", "5.00" },               { "d4Side", "On" },                { "samplerSemitone", "-7.00" },
        { "sideOnOff", "On" },            { "drumSwing", "50.0%" },          { "MfxS1fx", "Delay" },
        { "MfxS1On", "On" },              { "MfxS2fx", "Reverb" },           { "MfxS2On", "On" },
        { "FX1fxS3fx", "Clipper" },       { "FX1fxS3On", "On" },             { "Mdfee", "87.5%" },
        { "FX1distAmt", "60.0%" },        { "sliceMode", "Auto: Drums" },
    };

    for (const auto& r : rows)
        EXPECT_EQ (textOf (p, r.id), juce::String (r.text)) << r.id;

    // The play mode and the latch travel with host states only; a preset leaves them as
    // they were. The slicer's mode comes with both: the loop was cut in it.
    EXPECT_EQ (textOf (p, "playMode"), fromHost ? "Playlist" : "Pattern");
    EXPECT_EQ (textOf (p, "latch"), fromHost ? "On" : "Off");
    EXPECT_EQ (p.playMode.load(), fromHost ? 1 : 0);
    EXPECT_EQ (p.latch, fromHost);
    EXPECT_EQ (p.slicer.getMode(), 8);
    EXPECT_EQ (s.getIntArrayProperty ("fxOrder1")->toText(), "1,0,2,3,4,5,6,7,9,8");
    EXPECT_EQ (s.getIntArrayProperty ("fxOrder2")->toText(), "0,1,2,3,4,5,6,7,8,9");
    EXPECT_EQ (s.getStringValue ("Author"), "Compat Fixture");
    EXPECT_EQ (s.getStringValue ("keyScale"), "A Minor");
    // The slice patterns were written for slices from C2 (key 24), where they still start.
    EXPECT_EQ (s.getStringValue ("SliceBaseNote"), "C2");
    EXPECT_EQ (p.loopSample.baseNote.load(), 24);

    // The loop, its slices and their settings.
    ASSERT_TRUE (p.loopSample.hasAudio());
    EXPECT_EQ (p.loopSample.getAudio()->getNumFrames(), 5512);
    EXPECT_EQ (p.loopSample.getAudio()->getNumChannels(), 2) << "stored mono, played as stereo";
    EXPECT_EQ (p.loopSample.sampleRate.load(), fixtureRate);
    EXPECT_EQ (p.loopSample.fileName, "Compat Loop 120BPM.wav");
    // The last point lies on the loop's last frame.
    EXPECT_EQ (p.loopSample.getSlicePoints(), juce::Array<double> ({ 0.0, 0.125, 0.25, 0.375, 5511.0 / fixtureRate }));
    EXPECT_TRUE (p.loopSample.getSliceSettings (0)->reverse.load());
    EXPECT_FALSE (p.loopSample.getSliceSettings (0)->loop.load());
    EXPECT_TRUE (p.loopSample.getSliceSettings (1)->loop.load());
    EXPECT_DOUBLE_EQ (p.loopSample.getSliceSettings (2)->pitch.load(), 3.0);
    EXPECT_DOUBLE_EQ (p.loopSample.getSliceSettings (2)->detune.load(), -0.25);
    EXPECT_FLOAT_EQ (p.loopSample.getSliceSettings (3)->fadeIn.load(), 0.125f);
    EXPECT_FLOAT_EQ (p.loopSample.getSliceSettings (3)->fadeOut.load(), 0.25f);
    EXPECT_FALSE (p.loopSample.getSliceSettings (4)->reverse.load());
    // The loop's first hit, within the stored 16 bits.
    EXPECT_GT (p.loopSample.getAudio()->getBuffer().getMagnitude (0, 0, 40), 0.3f);

    // The pads and the bass sample.
    struct SampleRow { Sample* sample; int frames; int channels; const char* fileName; };
    for (const auto& r : { SampleRow { &p.drumSamples[0], 441, 2, "Kick.wav" }, SampleRow { &p.drumSamples[3], 331, 2, "Hat.wav" },
                           SampleRow { &p.bassSample, 2205, 2, "Bass 55Hz.wav" } })
    {
        ASSERT_TRUE (r.sample->hasAudio()) << r.fileName;
        EXPECT_EQ (r.sample->getAudio()->getNumFrames(), r.frames) << r.fileName;
        EXPECT_EQ (r.sample->getAudio()->getNumChannels(), r.channels) << r.fileName;
        EXPECT_EQ (r.sample->fileName, r.fileName);
    }

    for (int pad : { 1, 2, 4, 5, 6, 7, 8, 9 })
        EXPECT_FALSE (p.drumSamples[pad].hasAudio()) << "pad " << pad + 1;

    // The thirteen sequences, note for note.
    const auto sequences = sequencesOf (p);
    for (int k = 0; k < (int) sequences.size(); ++k)
        EXPECT_EQ (sequences[(size_t) k]->getNotes(), notesFor (k)) << sequences[(size_t) k]->getName();

    EXPECT_FALSE (p.isSuspended());
}
} // namespace

// Writes the fixture from today's code. Run by hand only, when a deliberate format change
// makes a new fixture necessary (the old one then becomes a conversion test):
//   core_tests --gtest_also_run_disabled_tests --gtest_filter='*WriteTheFixture'
TEST (Compatibility, DISABLED_WriteTheFixture)
{
    VeltrinCutwynAudioProcessor p;
    fillEverything (p);
    ASSERT_TRUE (testsupport::deliverPostedMessages());

    const auto out = compatFolder();
    ASSERT_TRUE (out.createDirectory().wasOk());
    const auto state = hostStateOf (p);
    ASSERT_TRUE (out.getChildFile ("everything.hoststate").replaceWithData (state.getData(), state.getSize()));

    const auto preset = p.getPluginState().getPresetsRoot().getChildFile ("Compat").getChildFile ("Everything");
    ASSERT_TRUE (p.getPluginState().savePresetAs (preset));
    for (auto* name : { "Everything.cutwyn", "Everything.cutwynLoop" })
        ASSERT_TRUE (preset.getChildFile (name).copyFileTo (out.getChildFile (name))) << name;
}

TEST (Compatibility, AHostStateOfAnEarlierBuildLoadsWhole)
{
    juce::MemoryBlock state;
    ASSERT_TRUE (compatFolder().getChildFile ("everything.hoststate").loadFileAsData (state));

    VeltrinCutwynAudioProcessor p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (testsupport::deliverPostedMessages());
    expectFixtureValues (p, true);
}

TEST (Compatibility, APresetOfAnEarlierBuildLoadsWhole)
{
    VeltrinCutwynAudioProcessor p;
    const auto folder = installFixturePreset (p);
    ASSERT_TRUE (p.getPluginState().loadPreset (folder));
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return p.loopSample.getLastLoadReport().finished; }, 10000));
    ASSERT_TRUE (testsupport::deliverPostedMessages());
    expectFixtureValues (p, false);
    EXPECT_EQ (p.getPluginState().getPresetName(), "Everything");
}

// Whatever the fixture stores, today's code reads and writes back: no attribute or element
// of it is dropped on the way through a fresh processor.
TEST (Compatibility, NothingAnEarlierStateHeldIsDroppedOnTheWayThrough)
{
    juce::MemoryBlock state;
    ASSERT_TRUE (compatFolder().getChildFile ("everything.hoststate").loadFileAsData (state));
    const auto before = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (before, nullptr);

    VeltrinCutwynAudioProcessor p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (testsupport::deliverPostedMessages());
    const auto again = hostStateOf (p);
    const auto after = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    ASSERT_NE (after, nullptr);

    for (int i = 0; i < before->getNumAttributes(); ++i)
    {
        const auto& name = before->getAttributeName (i);
        ASSERT_TRUE (after->hasAttribute (name)) << name << " was dropped";

        if (name != "UIWidth" && name != "UIHeight")
            EXPECT_EQ (after->getStringAttribute (name), before->getStringAttribute (name)) << name;
    }

    for (auto* child : before->getChildIterator())
    {
        auto* same = after->getChildByName (child->getTagName());
        ASSERT_NE (same, nullptr) << child->getTagName() << " was dropped";

        for (int i = 0; i < child->getNumAttributes(); ++i)
        {
            const auto& name = child->getAttributeName (i);
            EXPECT_TRUE (same->hasAttribute (name)) << child->getTagName() << "." << name << " was dropped";

            // Stored audio is decoded and encoded again, and the last slice point comes back
            // on the loop's last frame: both are compared by value above.
            if (name != "AudioBuffer" && name != "SlicePoints")
                EXPECT_EQ (same->getStringAttribute (name), child->getStringAttribute (name)) << child->getTagName() << "." << name;
        }
    }
}

TEST (HostState, AllThirteenSequencesRoundTripIntoAFreshProcessor)
{
    VeltrinCutwynAudioProcessor source;
    fillEverything (source);
    const auto block = hostStateOf (source);

    VeltrinCutwynAudioProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (testsupport::deliverPostedMessages());

    const auto a = sequencesOf (source), b = sequencesOf (target);
    ASSERT_EQ (a.size(), 13u);
    juce::StringArray names;

    for (size_t k = 0; k < a.size(); ++k)
    {
        ASSERT_EQ (a[k]->getName(), b[k]->getName());
        names.addIfNotAlreadyThere (a[k]->getName());
        ASSERT_EQ (b[k]->getNumNotes(), (int) k + 2) << a[k]->getName();
        EXPECT_EQ (b[k]->getNotes(), a[k]->getNotes()) << a[k]->getName();
    }

    EXPECT_EQ (names.size(), 13) << "each sequence is stored under a name of its own";
}
// A host makes the instance and restores its project at once. Whatever the processor
// asked for while it was being built must not re-slice the loop of that first state: the
// user's slice points come back as they were saved, even with an onset mode whose analysis
// would place them elsewhere.
TEST (HostState, AFreshProcessorKeepsTheSlicesOfTheFirstStateItLoads)
{
    juce::MemoryBlock state;
    ASSERT_TRUE (compatFolder().getChildFile ("everything.hoststate").loadFileAsData (state));

    VeltrinCutwynAudioProcessor p;
    p.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_EQ (p.slicer.getMode(), 8) << "an onset mode";
    const auto stored = p.loopSample.getSlicePoints();
    ASSERT_EQ (stored.size(), 5);

    // Requests raised off the message thread run at the shared poller's next look; one of
    // the test's own, raised now, runs in that look after every earlier one.
    struct Marker : veltrin::RealtimeAsyncUpdater
    {
        void handleRealtimeUpdate() override { ++runs; }
        int runs = 0;
    } marker;
    std::thread ([&] { marker.triggerRealtimeUpdate(); }).join();
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return marker.runs > 0; }, 10000));

    // Had an analysis started, its result would arrive by now.
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! p.slicer.getAnalyser().isWorkerBusy(); }, 20000));
    ASSERT_TRUE (testsupport::deliverPostedMessages());
    EXPECT_FALSE (p.slicer.isAnalysing());
    EXPECT_EQ (p.loopSample.getSlicePoints(), stored);
    EXPECT_EQ (p.loopSample.lastActiveSlice.load(), 4);
}
