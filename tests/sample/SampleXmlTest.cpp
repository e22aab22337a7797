/*
 * Checks that a sample written to XML and read back keeps its audio, slice points, records and
 * musical settings, and that damaged text is either refused, leaving the old sample whole, or
 * forced into valid ranges. Tests typically fill a source Sample, turn it into an element with
 * createXml, edit its attributes where needed, and pass it to loadFromXml on a second Sample. The
 * first flag of that call asks for listener messages, the second for scaling the present slice
 * points instead of reading the stored ones. The last two tests go through loadXmlFile, whose
 * outcome arrives as listener events, so they must run the message loop before they look at the
 * result.
 */
#include <gtest/gtest.h>
#include "EngineTestSupport.h"

using namespace enginetest;

namespace
{
constexpr double rate = 44100.0;

// Values off the 16-bit grid, different on each channel.
juce::AudioBuffer<float> makeFineTone (int frames)
{
    // The left channel stays within 0.1 to 0.5 and the right within -0.3 to -0.1. Nothing clips,
    // and swapped channels would give a large error.
    juce::AudioBuffer<float> b (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        b.setSample (0, i, (float) (0.3 + 0.2 * std::sin (i * 0.01234)));
        b.setSample (1, i, (float) (-0.2 + 0.1 * std::cos (i * 0.00321)));
    }

    return b;
}

// Changes the records 0, 5 and 127 and leaves those between at their defaults, so a shift by one
// value or one record while reading the text shows up. The sample must be sliced, or there are no
// records to dereference.
void editRecords (Sample& s)
{
    auto& r0 = *s.getSliceSettings (0);
    r0.fadeIn = 0.25f;
    r0.loop = true;
    r0.pitch = -7.5;

    auto& r5 = *s.getSliceSettings (5);
    r5.fadeOut = 0.125f;
    r5.reverse = true;
    r5.detune = 0.33;
    r5.spare = 42;

    auto& r127 = *s.getSliceSettings (127);
    r127.pitch = 12.0;
    r127.detune = -0.5;
}

// Both samples must be sliced. Pitch and detune are compared with the few rounding steps that
// EXPECT_DOUBLE_EQ allows, the other fields exactly; the streamed index names the record that
// differs.
void expectSameRecords (const Sample& a, const Sample& b)
{
    for (int i = 0; i < Sample::numSliceSettings; ++i)
    {
        const auto& x = *a.getSliceSettings (i);
        const auto& y = *b.getSliceSettings (i);
        EXPECT_EQ (x.fadeIn.load(), y.fadeIn.load()) << i;
        EXPECT_EQ (x.fadeOut.load(), y.fadeOut.load()) << i;
        EXPECT_EQ (x.loop.load(), y.loop.load()) << i;
        EXPECT_EQ (x.reverse.load(), y.reverse.load()) << i;
        EXPECT_DOUBLE_EQ (x.pitch.load(), y.pitch.load()) << i;
        EXPECT_DOUBLE_EQ (x.detune.load(), y.detune.load()) << i;
        EXPECT_EQ (x.spare.load(), y.spare.load()) << i;
    }
}

// One second of audio with four slice points and settings away from the usual ones. A root note of
// 61.5 and a tempo of 97 differ from the 60 and 120 that the damaged cases fall back to, so a
// setting that was not restored cannot pass for a restored one.
std::unique_ptr<Sample> makeLoop()
{
    auto loop = std::make_unique<Sample> (true);
    loop->name = "Sample";
    giveAudio (*loop, makeFineTone (44100), { 0.0, 0.25, 0.5, 0.99 }, "My Loop");
    // Indexes into the four points above, so 0 to 3 is the valid range; 1 and 2 leave out both
    // ends.
    loop->firstActiveSlice = 1;
    loop->lastActiveSlice = 2;
    loop->rootNote = 61.5;
    loop->fileBpm = 97.0;
    loop->key = "A";
    loop->scale = "Minor";
    loop->loopStart = 10;
    loop->loopEnd = 40000;
    editRecords (*loop);
    return loop;
}

//==============================================================================
TEST (SampleXml, WritesTheAttributesInOrder)
{
    const auto loop = makeLoop();
    const auto xml = loop->createXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Sample");

    juce::StringArray names;

    for (int i = 0; i < xml->getNumAttributes(); ++i)
        names.add (xml->getAttributeName (i));

    // Comparing whole lists checks the order as well as the names, so an added, missing or moved
    // attribute fails here.
    EXPECT_EQ (names, juce::StringArray ({ "FileName", "LoopStart", "LoopEnd", "Length", "SampleKeyNote", "BPM", "Key", "Scale",
                                           "SlicePoints", "SliceData", "SliceStartIndex", "SliceEndIndex", "AudioBuffer" }));
    EXPECT_EQ (xml->getStringAttribute ("Length"), "44100");
    EXPECT_EQ (xml->getStringAttribute ("SampleKeyNote"), "61.5");
    EXPECT_EQ (xml->getStringAttribute ("BPM"), "97.0");

    const auto points = juce::StringArray::fromTokens (xml->getStringAttribute ("SlicePoints"), ",", {});
    ASSERT_EQ (points.size(), 4);

    // Each point carries 20 digits after the decimal point, which lets the round trip below
    // compare points exactly.
    for (auto& p : points)
        EXPECT_EQ (p.fromFirstOccurrenceOf (".", false, false).length(), 20) << p;

    EXPECT_EQ (points[1], "0.25000000000000000000");
    // 1024 values are 128 groups of eight, one group for each record from 0 to 127.
    EXPECT_EQ (juce::StringArray::fromTokens (xml->getStringAttribute ("SliceData"), ",", {}).size(), 1024);

    // A pad stores no slice data; a whole root note is written with one decimal.
    Sample pad;
    pad.name = "d3";
    pad.storeAsWav = true;
    giveAudio (pad, makeFineTone (100));
    const auto padXml = pad.createXml();
    ASSERT_NE (padXml, nullptr);
    EXPECT_EQ (padXml->getTagName(), "d3");
    // The loop writes 13 attributes. Without the two slice lists and the two slice indexes, 9 are
    // left.
    EXPECT_EQ (padXml->getNumAttributes(), 9);
    EXPECT_EQ (padXml->getStringAttribute ("SampleKeyNote"), "60.0");
    EXPECT_FALSE (padXml->hasAttribute ("SlicePoints"));
}

TEST (SampleXml, LoopRoundTripRestoresPointsRangeRecordsAt16Bits)
{
    const auto loop = makeLoop();
    const auto xml = loop->createXml();

    Sample copy (true);
    ASSERT_TRUE (copy.loadFromXml (xml.get(), false, false));

    // Exact equality is possible because a double such as 0.99 needs at most 17 significant digits
    // and the text holds 20 decimals.
    EXPECT_EQ (copy.getSlicePoints(), loop->getSlicePoints());
    EXPECT_EQ (copy.firstActiveSlice.load(), 1);
    EXPECT_EQ (copy.lastActiveSlice.load(), 2);
    expectSameRecords (*loop, copy);
    EXPECT_EQ (copy.fileName, "My Loop");
    EXPECT_EQ (copy.rootNote.load(), 61.5);
    EXPECT_EQ (copy.fileBpm.load(), 97.0);
    EXPECT_EQ (copy.key, "A");
    EXPECT_EQ (copy.scale, "Minor");
    EXPECT_EQ (copy.loopStart.load(), 10);
    EXPECT_EQ (copy.loopEnd.load(), 40000);
    EXPECT_EQ (copy.length.load(), 44100);
    EXPECT_EQ (copy.sampleRate.load(), rate);

    // FLAC at 16 bits: within one step of the grid, and not exact.
    const auto& a = loop->getAudio()->getBuffer();
    const auto& b = copy.getAudio()->getBuffer();
    float worst = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 44100; ++i)
            worst = juce::jmax (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

    EXPECT_LE (worst, 1.0f / 32768.0f);
    // The tone lies off the 16-bit grid, so an error of zero would mean that the loop had been
    // stored at a finer resolution.
    EXPECT_GT (worst, 0.0f);
}

TEST (SampleXml, PadKeepsExactFloats)
{
    Sample pad;
    pad.storeAsWav = true;
    giveAudio (pad, makeFineTone (5000), {}, "pad");
    const auto xml = pad.createXml();

    Sample copy;
    // Must be set before the load, since it decides which audio formats the sample accepts.
    copy.storeAsWav = true;
    ASSERT_TRUE (copy.loadFromXml (xml.get(), false, false));

    const auto& a = pad.getAudio()->getBuffer();
    const auto& b = copy.getAudio()->getBuffer();

    // An assertion stops at the first wrong value instead of reporting up to 10000 of them.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << ch << " " << i;
}

TEST (SampleXml, WavSamplesReadBothStreamsOthersReadOnlyFlac)
{
    Sample wavPad;
    wavPad.storeAsWav = true;
    giveAudio (wavPad, makeFineTone (1000));
    const auto wavXml = wavPad.createXml();

    Sample flacLoop (true);
    giveAudio (flacLoop, makeFineTone (1000));
    const auto flacXml = flacLoop.createXml();

    // WAV bytes give a FLAC-only sample no reader: it keeps what it held.
    Sample target (true);
    giveAudio (target, makeRamp (300), {}, "previous");
    const auto before = target.getAudio();
    EXPECT_FALSE (target.loadFromXml (wavXml.get(), false, false));
    // Compares the pointers, so even an equal copy of the old audio would fail: a refused load
    // must not replace the object at all.
    EXPECT_EQ (target.getAudio(), before);
    EXPECT_EQ (target.fileName, "previous");
    // The same target loads good text straight after the refusal, so a failed load leaves nothing
    // behind that blocks the next one.
    EXPECT_TRUE (target.loadFromXml (flacXml.get(), false, false));

    Sample pad;
    pad.storeAsWav = true;
    EXPECT_TRUE (pad.loadFromXml (wavXml.get(), false, false));
    EXPECT_TRUE (pad.loadFromXml (flacXml.get(), false, false));
    // A null element is a plain failure, not a crash, so callers may pass on the result of a
    // failed parse.
    EXPECT_FALSE (pad.loadFromXml (nullptr, false, false));
}

TEST (SampleXml, RescalingScalesTheCurrentPointsToTheNewDuration)
{
    Sample twoSeconds (true);
    giveAudio (twoSeconds, makeFineTone (2 * 44100), { 0.0, 0.1, 0.2 });
    // Stored as 1 so that the loop's own 0, expected below, shows that the stored range was
    // skipped along with the stored points.
    twoSeconds.firstActiveSlice = 1;
    const auto xml = twoSeconds.createXml();

    // Old duration 4 s, new 2 s: every current point is halved; the stored ones are not read.
    Sample loop (true);
    giveAudio (loop, makeFineTone (4 * 44100), { 0.0, 1.0, 2.0, 3.0 });
    loop.lastActiveSlice = 3;
    ASSERT_TRUE (loop.loadFromXml (xml.get(), false, true));
    // The factor is new duration over old, 2 / 4 = 0.5, so the last point goes from 3.0 to 1.5.
    // Halving is exact in binary, which allows the strict comparison.
    EXPECT_EQ (loop.getSlicePoints(), juce::Array<double> ({ 0.0, 0.5, 1.0, 1.5 }));
    EXPECT_EQ (loop.firstActiveSlice.load(), 0);
    EXPECT_EQ (loop.lastActiveSlice.load(), 3);
    EXPECT_EQ (loop.length.load(), 2 * 44100);

    // Without old audio there is nothing to scale from.
    Sample fresh (true);
    fresh.setSlicePointsFromString ("0,1,2");
    ASSERT_TRUE (fresh.loadFromXml (xml.get(), false, true));
    // The points set beforehand survive unscaled, and the stored 0, 0.1 and 0.2 are not taken in
    // their place.
    EXPECT_EQ (fresh.getSlicePoints(), juce::Array<double> ({ 0.0, 1.0, 2.0 }));
}

TEST (SampleXml, NotifyingLoadAnnouncesThroughTheSamplesOwnUpdate)
{
    const auto loop = makeLoop();
    const auto xml = loop->createXml();

    Sample copy (true);
    RecordingListener l;
    copy.addListener (&l);
    // Drops whatever was recorded while the listener was being added, so the list below holds the
    // load's events alone.
    l.events.clear();

    ASSERT_TRUE (copy.loadFromXml (xml.get(), true, false));
    // The load has finished by now but has told nobody: the events are posted and arrive when the
    // message loop runs.
    EXPECT_TRUE (l.events.isEmpty());
    testsupport::runMessageLoop (20);
    // There is no "loadStarted", because this load runs directly in the caller and not on the
    // worker.
    EXPECT_EQ (l.events, juce::StringArray ({ "changed", "slices", "baseNote" }));
    copy.removeListener (&l);
}

//==============================================================================
struct HostileCase
{
    const char* what;
    // Applied to the element of a good loop, so a case damages only what it names and the other
    // attributes stay valid.
    std::function<void (juce::XmlElement&)> edit;
    bool loads;
    // Runs after the general checks, and just for cases that load; refused cases leave it empty.
    std::function<void (const Sample&)> check;
};

// Lets the test framework print a failing case by its description instead of as raw bytes.
std::ostream& operator<< (std::ostream& os, const HostileCase& c) { return os << c.what; }

class HostileSampleXml : public ::testing::TestWithParam<HostileCase> {};

// Applies one edit to a good loop and loads it over a sample that already holds something else. A
// refused load must leave the audio object, name, key and points as they were; an accepted one
// must satisfy the limits below, and then the case's own check.
TEST_P (HostileSampleXml, LoadsSafelyOrKeepsThePreviousSample)
{
    const auto& c = GetParam();
    const auto loop = makeLoop();
    auto xml = loop->createXml();
    c.edit (*xml);

    Sample target (true);
    giveAudio (target, makeRamp (300), { 0.0, 0.001 }, "previous");
    target.key = "C";
    const auto before = target.getAudio();

    EXPECT_EQ (target.loadFromXml (xml.get(), false, false), c.loads);

    if (! c.loads)
    {
        EXPECT_EQ (target.getAudio(), before);
        EXPECT_EQ (target.fileName, "previous");
        EXPECT_EQ (target.key, "C");
        EXPECT_EQ (target.getSlicePoints(), juce::Array<double> ({ 0.0, 0.001 }));
        return;
    }

    // Whatever the text said, the model stays inside its audio and its records.
    const int length = target.length.load();
    // The time of the last frame, not the length: 44100 frames at 44100 Hz give 44099 / 44100,
    // just under 1.0, so a point at exactly 1.0 would lie outside.
    const double end = (length - 1) / target.sampleRate.load();
    const auto points = target.getSlicePoints();

    EXPECT_EQ (length, target.getAudio()->getNumFrames());
    // Audio is limited to 120 seconds, which is 5292000 frames at 44100 Hz.
    EXPECT_LE (length, (int) (120 * target.sampleRate.load()));
    EXPECT_GE (points.size(), 2);
    EXPECT_LE (points.size(), Sample::maxSlicePoints);

    for (auto p : points)
    {
        EXPECT_TRUE (std::isfinite (p));
        EXPECT_GE (p, 0.0);
        EXPECT_LE (p, end);
    }

    EXPECT_GE (target.firstActiveSlice.load(), 0);
    // The first active slice has two limits, the last record (127) and the last point. With four
    // points the second one decides and gives 3.
    EXPECT_LE (target.firstActiveSlice.load(), juce::jmin (127, points.size() - 1));
    EXPECT_GE (target.lastActiveSlice.load(), 0);
    EXPECT_LE (target.lastActiveSlice.load(), points.size() - 1);
    EXPECT_TRUE (std::isfinite (target.fileBpm.load()) && target.fileBpm.load() > 0.0);
    EXPECT_TRUE (std::isfinite (target.rootNote.load()));
    EXPECT_GE (target.loopStart.load(), 0);
    // The loop end is a frame index and belongs to the loop, so its highest value is length - 1.
    EXPECT_LT (target.loopEnd.load(), length);

    for (int i = 0; i < Sample::numSliceSettings; ++i)
    {
        const auto& r = *target.getSliceSettings (i);
        EXPECT_TRUE (std::isfinite (r.fadeIn.load()) && std::isfinite (r.fadeOut.load())) << i;
        EXPECT_TRUE (std::isfinite (r.pitch.load()) && std::isfinite (r.detune.load())) << i;
    }

    // Calling an empty std::function throws, so a case that loads without a check of its own has
    // to be skipped here.
    if (c.check)
        c.check (target);
}

// The returned function runs much later, when the test does. It copies the value but keeps just
// the pointer to the name, so the name must be a string literal or live as long.
auto setAttr (const char* name, juce::String value)
{
    return [name, value] (juce::XmlElement& e) { e.setAttribute (name, value); };
}

// Refused cases are those whose audio cannot be decoded; any other damage is repaired. The first
// byte count does not fit 64 bits, while 2000000000 fits an int and has to be caught by comparing
// it with the text that follows. A wrong Length is ignored in favour of the 44100 decoded frames.
INSTANTIATE_TEST_SUITE_P (Cases, HostileSampleXml, ::testing::Values (
    HostileCase { "no audio", [] (juce::XmlElement& e) { e.removeAttribute ("AudioBuffer"); }, false, {} },
    HostileCase { "a byte count far beyond the text", setAttr ("AudioBuffer", "99999999999999999999.ABCD"), false, {} },
    HostileCase { "a byte count just beyond the text", setAttr ("AudioBuffer", "2000000000.ABCD"), false, {} },
    HostileCase { "a negative byte count", setAttr ("AudioBuffer", "-5.ABCD"), false, {} },
    HostileCase { "bytes no reader takes", setAttr ("AudioBuffer", juce::MemoryBlock ("not audio", 9).toBase64Encoding()), false, {} },
    HostileCase { "a huge Length", setAttr ("Length", "2147483647"), true,
                  [] (const Sample& s) { EXPECT_EQ (s.length.load(), 44100); } },
    HostileCase { "a negative Length", setAttr ("Length", "-5"), true,
                  [] (const Sample& s) { EXPECT_EQ (s.length.load(), 44100); } },
    HostileCase { "points that are not numbers or lie outside", setAttr ("SlicePoints", "nan,inf,-1,0.5,1e300,-inf,1e999"), true,
                  [] (const Sample& s) { EXPECT_TRUE (s.getSlicePoints().contains (0.5)); } },
    HostileCase { "thousands of points", setAttr ("SlicePoints", "0," + juce::String::repeatedString ("0.5,", 3000) + "0.9"), true,
                  [] (const Sample& s) { EXPECT_EQ (s.getNumSlicePoints(), Sample::maxSlicePoints);
                                         // The text lists 3002 numbers. The surplus is cut, yet
                                         // the final 0.9 is still the last point, so the cut has
                                         // to fall before the end of the list.
                                         EXPECT_EQ (s.getSlicePoints().getLast(), 0.9); } },
    HostileCase { "points that are no list", setAttr ("SlicePoints", "abc"), true,
                  [] (const Sample& s) { EXPECT_EQ (s.getNumSlicePoints(), 2); } },
    HostileCase { "unsorted inner points", setAttr ("SlicePoints", "0,0.75,0.25,0.5,0.9"), true,
                  [] (const Sample& s) { EXPECT_EQ (s.getSlicePoints(), juce::Array<double> ({ 0.0, 0.25, 0.5, 0.75, 0.9 })); } },
    HostileCase { "indexes past the records", [] (juce::XmlElement& e) { e.setAttribute ("SliceStartIndex", "99999");
                                                                           // Each index is limited by itself: 99999 becomes 3,
                                                                           // the last of four points, and -7 becomes 0. The
                                                                           // first may therefore end up behind the last, and
                                                                           // the two are not swapped.
                                                                           e.setAttribute ("SliceEndIndex", "-7"); }, true,
                  [] (const Sample& s) { EXPECT_EQ (s.firstActiveSlice.load(), 3); EXPECT_EQ (s.lastActiveSlice.load(), 0); } },
    HostileCase { "indexes that overflow", [] (juce::XmlElement& e) { e.setAttribute ("SliceStartIndex", "-99999999999999999999999");
                                                                        // These numbers do not fit 64 bits. They must end at
                                                                        // the limit on their own side, 0 and 3, rather than
                                                                        // wrap round to the other.
                                                                        e.setAttribute ("SliceEndIndex", "99999999999999999999999"); }, true,
                  [] (const Sample& s) { EXPECT_EQ (s.firstActiveSlice.load(), 0); EXPECT_EQ (s.lastActiveSlice.load(), 3); } },
    HostileCase { "a tempo that is not a number", setAttr ("BPM", "nan"), true,
                  [] (const Sample& s) { EXPECT_EQ (s.fileBpm.load(), 120.0); } },
    HostileCase { "a negative tempo", setAttr ("BPM", "-3"), true,
                  [] (const Sample& s) { EXPECT_EQ (s.fileBpm.load(), 120.0); } },
    HostileCase { "a tempo of 0", setAttr ("BPM", "0"), true,
                  [] (const Sample& s) { EXPECT_EQ (s.fileBpm.load(), 120.0); } },
    HostileCase { "an endless tempo", setAttr ("BPM", "1e999"), true,
                  [] (const Sample& s) { EXPECT_EQ (s.fileBpm.load(), 120.0); } },
    HostileCase { "an endless root note", setAttr ("SampleKeyNote", "1e999"), true,
                  [] (const Sample& s) { EXPECT_EQ (s.rootNote.load(), 60.0); } },
    HostileCase { "loop points outside the audio", [] (juce::XmlElement& e) { e.setAttribute ("LoopStart", "-100");
                                                                                // The end does not fit 32 bits and becomes 44099,
                                                                                // the last of 44100 frames.
                                                                                e.setAttribute ("LoopEnd", "99999999999999"); }, true,
                  [] (const Sample& s) { EXPECT_EQ (s.loopStart.load(), 0); EXPECT_EQ (s.loopEnd.load(), 44099); } },
    HostileCase { "slice data that is not numbers", setAttr ("SliceData", "nan,inf,1e999,-99999999999999999999," + juce::String::repeatedString ("x,", 5000)), true,
                  [] (const Sample& s) { EXPECT_EQ (s.getSliceSettings (0)->fadeIn.load(), SliceSettings::defaultFadeIn); } },
    HostileCase { "a short last group of slice data", setAttr ("SliceData", "0.5,0.25,1"), true,
                  [] (const Sample& s) { EXPECT_EQ (s.getSliceSettings (0)->fadeIn.load(), 0.5f);
                                         // The first value goes to fadeIn and the third to loop,
                                         // so an incomplete group still sets the fields it
                                         // reaches.
                                         EXPECT_TRUE (s.getSliceSettings (0)->loop.load());
                                         // The text has no values for record 1, which keeps its
                                         // default.
                                         EXPECT_EQ (s.getSliceSettings (1)->fadeIn.load(), SliceSettings::defaultFadeIn); } }));

// A stored tempo that is no number gives 120 in the cases above, where tempo detection was not
// switched on. With it on, the tempo is measured from the audio.
TEST (SampleXml, AnUnusableTempoIsFoundAgainWhenTheSampleDetectsTempo)
{
    // Two bars of clicks at 100 BPM, stored with a tempo that is no number.
    const int beat = (int) std::round (rate * 0.6);
    juce::Array<int> hits;

    // A beat of 0.6 seconds is 26460 frames, and 60 / 0.6 = 100 beats per minute. Eight beats fill
    // 211680 frames, so the last one is as long as the others.
    for (int n = 0; n < 8; ++n)
        hits.add (n * beat);

    Sample source (true);
    giveAudio (source, testsupport::makeHits (hits, 8 * beat, rate, 2, 0.8f, 0.03), { 0.0, 1.0 });
    auto xml = source.createXml();
    xml->setAttribute ("BPM", "nan");

    Sample loop (true);
    // Has to come before the load, because the tempo is settled while loading.
    loop.setDetectTempo (true);
    ASSERT_TRUE (loop.loadFromXml (xml.get(), false, false));
    EXPECT_EQ (loop.fileBpm.load(), 100.0);
}

//==============================================================================
TEST (SampleXmlFile, LoadsOnTheWorkerWithoutReslicing)
{
    const auto loop = makeLoop();
    const auto file = testsupport::makeTempFolder ("xml").getChildFile ("My Loop.cutwynLoop");
    ASSERT_TRUE (loop->createXml()->writeTo (file));

    // Declared before the copy, so it outlives the sample that points to it.
    EqualSlices slicer;
    Sample copy (true);
    copy.setSliceMode (&slicer);
    // Taken after setSliceMode, so slicing done on attaching is not charged to the load.
    const int slicesBefore = slicer.sliceCalls;

    RecordingListener l;
    copy.addListener (&l);
    l.events.clear();

    copy.loadXmlFile (file, false);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return l.count ("changed") > 0; }));
    // Runs on a little longer, so a stray event after "changed" would still be recorded and fail
    // the comparison.
    testsupport::runMessageLoop (20);

    // Unlike the notifying loadFromXml call, this load sends neither "slices" nor "baseNote".
    EXPECT_EQ (l.events, juce::StringArray ({ "loadStarted", "changed" }));
    EXPECT_EQ (slicer.sliceCalls, slicesBefore);
    EXPECT_EQ (copy.getSlicePoints(), loop->getSlicePoints());
    EXPECT_EQ (copy.lastActiveSlice.load(), 2);
    expectSameRecords (*loop, copy);
    EXPECT_EQ (copy.length.load(), 44100);
    EXPECT_TRUE (copy.getLastLoadReport().succeeded);
    copy.removeListener (&l);
}

TEST (SampleXmlFile, AFileThatIsNoSampleKeepsThePreviousOne)
{
    const auto folder = testsupport::makeTempFolder ("xml-bad");
    const auto notXml = folder.getChildFile ("broken.cutwynLoop");
    notXml.replaceWithText ("<Sample FileName=\"x\" AudioBuffer=");
    const auto noAudio = folder.getChildFile ("no audio.cutwynLoop");
    noAudio.replaceWithText ("<Sample FileName=\"x\"/>");

    Sample loop (true);
    giveAudio (loop, makeRamp (500), { 0.0, 0.01 }, "previous");
    const auto before = loop.getAudio();

    // Three ways to fail: XML that breaks off, well-formed XML without audio, and a folder in
    // place of a file.
    for (const auto& file : { notXml, noAudio, folder })
    {
        // A new listener for each input keeps the events apart. It is a local, so it is removed
        // before the pass ends.
        RecordingListener l;
        loop.addListener (&l);
        l.events.clear();
        loop.loadXmlFile (file, true);
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return l.count ("changed") > 0; })) << file.getFileName();
        loop.removeListener (&l);

        // A failure is followed by "changed" as well, which is why waiting for that event works
        // for good and bad files alike.
        EXPECT_EQ (l.events, juce::StringArray ({ "loadStarted", "failed", "changed" })) << file.getFileName();
        EXPECT_EQ (loop.getAudio(), before);
        EXPECT_EQ (loop.fileName, "previous");
        EXPECT_EQ (loop.getSlicePoints(), juce::Array<double> ({ 0.0, 0.01 }));
    }
}
} // namespace
