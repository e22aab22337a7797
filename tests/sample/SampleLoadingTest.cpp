/*
 * Writes small audio files into the running test's own home folder, loads them through Sample and
 * compares the resulting audio, markers, tempo and load report with known values. Most tests go
 * through loadAndWait, while those about the order of notices register their own listener and pump
 * the message loop themselves. The load runs on a worker and its result is told on the message
 * loop, so nothing may be checked until "changed" has arrived. To show that something did not
 * happen, the tests load one more file and check that nothing unexpected was told before its
 * notice.
 */
#include <gtest/gtest.h>
#include "EngineTestSupport.h"
#include "engine/sample/SampleLoadJob.h"

using namespace enginetest;

namespace
{
constexpr double rate = 44100.0;

// Distinct, never-silent channels, so nothing is trimmed from a lossless file.
juce::AudioBuffer<float> makeTestTone (int frames, int channels = 2)
{
    juce::AudioBuffer<float> b (channels, frames);

    for (int i = 0; i < frames; ++i)
    {
        // 441 Hz at 44100 Hz repeats after exactly 100 frames. The offsets keep the left channel
        // between 0.1 and 0.5 and the right between -0.5 and -0.1, so no frame comes near the trim
        // threshold and lengths can be compared exactly.
        const double phase = juce::MathConstants<double>::twoPi * 441.0 * i / rate;
        b.setSample (0, i, (float) (0.3 + 0.2 * std::sin (phase)));

        if (channels > 1)
            b.setSample (1, i, (float) (-0.3 + 0.2 * std::cos (phase)));
    }

    return b;
}

juce::File fixture (const juce::String& name)
{
    // Inside the HOME of the running test (each test has its own).
    const auto folder = testsupport::tempHome().getChildFile ("loading");
    folder.createDirectory();
    return folder.getChildFile (name);
}

juce::File writeFixture (const juce::String& name, const juce::AudioBuffer<float>& audio, int bits = 24,
                         double sampleRate = rate, const juce::StringPairArray& metadata = {})
{
    auto file = fixture (name);
    // A failed write is recorded as a test failure but does not stop the test, since ASSERT_TRUE
    // cannot be used in a function that returns a value. The name in the message tells which
    // fixture it was.
    EXPECT_TRUE (testsupport::writeAudioFile (file, audio, sampleRate, bits, metadata)) << name;
    return file;
}

// FLAC data under another name.
juce::File writeFlacAs (const juce::String& name, const juce::AudioBuffer<float>& audio)
{
    // The data is first written under a name ending in .flac and then moved, so only the name
    // changes and not the contents. "tone.corvelx" is written as "tone.corvelx.flac" before it
    // gets its final name.
    auto flac = writeFixture (name + ".flac", audio, 24);
    auto target = fixture (name);
    target.deleteFile();
    EXPECT_TRUE (flac.moveFileTo (target));
    return target;
}

// Returns the largest absolute difference over two channels. The first buffer needs two channels
// and at least aStart + frames frames; the second may be mono, in which case its one channel is
// compared with both.
float maxDifference (const juce::AudioBuffer<float>& a, int aStart, const juce::AudioBuffer<float>& b, int frames)
{
    float worst = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            worst = juce::jmax (worst, std::abs (a.getSample (ch, aStart + i) - b.getSample (juce::jmin (ch, b.getNumChannels() - 1), i)));

    return worst;
}

//==============================================================================
struct FormatCase
{
    juce::String fileName;
    // Passed on when the fixture is written, except for the .corvelx case, which goes through
    // writeFlacAs and is written with 24 bits there.
    int bits;
    float tolerance;    // largest sample error after the round trip
    // False for a lossy format, where frames may be added or lost. Then only the length is
    // compared, loosely, and the tolerance is not used.
    bool exactLength;
};

// GoogleTest prints a parameter through this operator, so a failing case shows its file name
// instead of the raw bytes of the struct.
std::ostream& operator<< (std::ostream& os, const FormatCase& c) { return os << c.fileName; }

class LoadsEveryFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P (LoadsEveryFormat, ReadsTheAudioAndItsName)
{
    const auto& c = GetParam();
    const auto tone = makeTestTone (22050);
    const auto file = c.fileName.endsWith (".corvelx") ? writeFlacAs (c.fileName, tone)
                                                       : writeFixture (c.fileName, tone, c.bits);
    Sample sample;
    ASSERT_TRUE (loadAndWait (sample, file));

    const auto audio = sample.getAudio();
    // The wait above also succeeds for a load that failed, so the audio is checked on its own, and
    // the report's error text explains a null.
    ASSERT_NE (audio, nullptr) << sample.getLastLoadReport().error;
    EXPECT_EQ (audio->getNumChannels(), 2);
    EXPECT_EQ (sample.sampleRate.load(), rate);
    EXPECT_EQ (sample.fileName, file.getFileNameWithoutExtension());
    EXPECT_EQ (sample.length.load(), audio->getNumFrames());
    EXPECT_TRUE (sample.getLastLoadReport().succeeded);

    if (c.exactLength)
    {
        EXPECT_EQ (sample.length.load(), tone.getNumSamples());
        EXPECT_LE (maxDifference (audio->getBuffer(), 0, tone, tone.getNumSamples()), c.tolerance);
    }
    else
    {
        // A tenth of 22050 frames, so 19845 to 24255 are accepted.
        EXPECT_NEAR (sample.length.load(), tone.getNumSamples(), 0.1 * tone.getNumSamples());
    }
}

// The tolerances follow the resolution of the file. One 16-bit step is 1/32768, so 1/16384 allows
// two of them; a 24-bit step is about 1.2e-7, so 1.0e-6 allows roughly eight. The 32-bit WAV holds
// floats and must come back bit for bit.
INSTANTIATE_TEST_SUITE_P (Formats, LoadsEveryFormat, ::testing::Values (
    FormatCase { "tone16.wav",  16, 1.0f / 16384.0f, true },
    FormatCase { "tone24.wav",  24, 1.0e-6f, true },
    FormatCase { "tone32.wav",  32, 0.0f, true },
    FormatCase { "tone.aiff",   24, 1.0e-6f, true },
    FormatCase { "tone.aif",    16, 1.0f / 16384.0f, true },
    FormatCase { "tone.flac",   24, 1.0e-6f, true },
    FormatCase { "tone.ogg",    16, 1.0f, false },
    FormatCase { "tone.corvelx", 24, 1.0e-6f, true }));

TEST (SampleLoading, Mp3FileLoadsThroughTheMp3Reader)
{
    const juce::File lame ("/usr/bin/lame");

    if (! lame.existsAsFile())
        GTEST_SKIP() << "no MP3 encoder (Debian package lame) installed to make the fixture";

    const auto wav = writeFixture ("for-mp3.wav", makeTestTone (44100), 16);
    const auto mp3 = fixture ("tone.mp3");
    // An MP3 left in place would let the existence check below pass although the encoder had
    // written nothing.
    mp3.deleteFile();

    juce::ChildProcess encoder;
    ASSERT_TRUE (encoder.start (juce::StringArray { lame.getFullPathName(), "--quiet", "-b", "192",
                                                    wav.getFullPathName(), mp3.getFullPathName() }));
    ASSERT_TRUE (encoder.waitForProcessToFinish (20000));
    ASSERT_TRUE (mp3.existsAsFile());

    Sample sample;
    ASSERT_TRUE (loadAndWait (sample, mp3));
    ASSERT_TRUE (sample.hasAudio()) << sample.getLastLoadReport().error;
    EXPECT_EQ (sample.sampleRate.load(), rate);
    // MP3 encoders pad the start and the end, so the length only has to be within a tenth of the
    // 44100 frames that were encoded.
    EXPECT_NEAR (sample.length.load(), 44100, 4410);
    EXPECT_EQ (sample.fileName, "tone");
}

TEST (SampleLoading, MonoFileFillsBothChannels)
{
    const auto file = writeFixture ("mono.wav", makeTestTone (4410, 1), 32);
    Sample sample;
    ASSERT_TRUE (loadAndWait (sample, file));

    const auto audio = sample.getAudio();
    ASSERT_NE (audio, nullptr);
    ASSERT_EQ (audio->getNumChannels(), 2);

    // Compares the two channels with each other rather than with the source. Exact equality is
    // right because both have to be copies of the one channel in the file.
    for (int i = 0; i < audio->getNumFrames(); ++i)
        ASSERT_EQ (audio->getBuffer().getSample (0, i), audio->getBuffer().getSample (1, i)) << i;
}

TEST (SampleLoading, LongFileIsCappedAt120Seconds)
{
    constexpr double highRate = 48000.0;
    // 200 s at 48000 Hz are 9,600,000 frames, and the cap leaves 120 * 48000 = 5,760,000. The rate
    // differs from the 44100 used elsewhere, so a cap counted in frames for that rate would show
    // up. The constant 0.25 written below keeps the silence trim from shortening anything.
    juce::AudioBuffer<float> audio (1, (int) (200 * highRate));
    audio.clear();
    juce::FloatVectorOperations::fill (audio.getWritePointer (0), 0.25f, audio.getNumSamples());

    const auto file = writeFixture ("long.wav", audio, 16, highRate);
    Sample sample;
    ASSERT_TRUE (loadAndWait (sample, file, 60000));
    EXPECT_EQ (sample.length.load(), 5760000);
    // The report counts the frames read, so this shows that reading itself stopped at the cap, and
    // not that the whole file was read and cut afterwards.
    EXPECT_EQ (sample.getLastLoadReport().framesRead, 5760000);
    file.deleteFile();
}

// A reader that reports a sample rate of 0 over an ordinary WAV stream.
struct ZeroRateFormat : public juce::AudioFormat
{
    ZeroRateFormat() : juce::AudioFormat ("Zero rate", ".zerorate") {}
    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override   { return {}; }
    bool canDoStereo() override                        { return true; }
    bool canDoMono() override                          { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteIfFails) override
    {
        // The WAV reader does the real work and only its public rate is overwritten, so length,
        // channels and samples stay valid. The caller owns the reader. Null is passed on when the
        // stream is not a WAV.
        auto* reader = juce::WavAudioFormat().createReaderFor (in, deleteIfFails);

        if (reader != nullptr)
            reader->sampleRate = 0.0;

        return reader;
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override { return nullptr; }
};

TEST (SampleLoading, ARateOfZeroIsReadAs44100)
{
    // The header says 22050, so the expected 44100 can come neither from the file nor from a rate
    // that was left unchanged.
    auto wav = writeFixture ("zero.wav", makeTestTone (1000), 32, 22050.0);
    auto file = fixture ("zero.zerorate");
    file.deleteFile();
    ASSERT_TRUE (wav.moveFileTo (file));

    juce::AudioFormatManager formats;
    // The manager takes ownership of the format. It is the only one registered, so the file cannot
    // be opened by a reader that reports its true rate.
    formats.registerFormat (new ZeroRateFormat(), false);

    // The decoding step is called directly, without a Sample or a message loop, because it accepts
    // the format manager to use. Its result is ready on return.
    const auto result = SampleLoadJob::decode (file, formats, false, {});
    ASSERT_TRUE (result.succeeded) << result.error;
    EXPECT_EQ (result.sampleRate, 44100.0);
    EXPECT_EQ (result.audio->getSampleRate(), 44100.0);
}

//==============================================================================
struct TrimCase
{
    const char* what;
    int loudFrom, loudTo;   // frames [from, to) at a level of 0.5, the rest at quietLevel
    float quietLevel;
    int expectedStart, expectedLength;
};

std::ostream& operator<< (std::ostream& os, const TrimCase& c) { return os << c.what; }

class SilenceTrim : public ::testing::TestWithParam<TrimCase> {};

// -96 dB is about 1.58e-5. The quiet levels lie on both sides of it: 1.0e-5 (-100 dB) counts as
// silence, while 2.0e-5 (about -94 dB) counts as sound.
TEST_P (SilenceTrim, KeepsFirstToLastFrameAboveMinus96dB)
{
    const auto& c = GetParam();
    constexpr int total = 10000;
    auto audio = makeLevelBlock (total, c.loudFrom, c.loudTo, 0.5f);

    // Replaces the zeros outside the loud range with the quiet level of the case. When loudFrom
    // and loudTo are both 0 there is no loud range, and the whole file gets that level.
    for (int i = 0; i < total; ++i)
        if (i < c.loudFrom || i >= c.loudTo)
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, i, c.quietLevel);

    const auto file = writeFixture (juce::String ("trim-") + juce::String (c.loudFrom) + "-" + juce::String (c.loudTo)
                                        + "-" + juce::String (c.quietLevel) + ".wav", audio, 32);
    Sample sample;
    ASSERT_TRUE (loadAndWait (sample, file));
    ASSERT_TRUE (sample.hasAudio()) << sample.getLastLoadReport().error;

    EXPECT_EQ (sample.getLastLoadReport().trimStart, c.expectedStart);
    EXPECT_EQ (sample.length.load(), c.expectedLength);

    // The kept audio is the file's audio from the trimmed start on.
    const auto kept = sample.getAudio();
    // The fixture is a 32-bit float WAV, so the first and last kept frames can be compared
    // exactly. For "both ends" these are frames 300 and 300 + 9400 - 1 = 9699 of the source.
    EXPECT_EQ (kept->getBuffer().getSample (0, 0), audio.getSample (0, c.expectedStart));
    EXPECT_EQ (kept->getBuffer().getSample (0, c.expectedLength - 1), audio.getSample (0, c.expectedStart + c.expectedLength - 1));
}

// The end of a loud range is exclusive: 500 to 501 is one frame, giving a start of 500 and a
// length of 1. A file that is silent throughout has no first loud frame to start from and is kept
// whole, with a start of 0 and all 10000 frames.
INSTANTIATE_TEST_SUITE_P (Cases, SilenceTrim, ::testing::Values (
    TrimCase { "leading silence",            1000, 10000, 1.0e-5f, 1000, 9000 },
    TrimCase { "trailing silence",              0,  8000, 0.0f,       0, 8000 },
    TrimCase { "both ends",                   300,  9700, 1.0e-6f,  300, 9400 },
    TrimCase { "just above the threshold",      0,     0, 2.0e-5f,    0, 10000 },
    TrimCase { "silent throughout",             0,     0, 0.0f,       0, 10000 },
    TrimCase { "one loud frame at 0",           0,     1, 0.0f,       0, 1 },
    TrimCase { "one loud frame inside",       500,   501, 0.0f,     500, 1 }));

TEST (SampleLoading, AFileWithoutFramesFailsAndKeepsTheOldAudio)
{
    Sample sample;
    ASSERT_TRUE (loadAndWait (sample, writeFixture ("keep.wav", makeTestTone (2000), 32)));
    const auto before = sample.getAudio();

    juce::AudioBuffer<float> none (2, 0);
    const auto empty = writeFixture ("empty.wav", none, 16);

    RecordingListener l;
    sample.addListener (&l);
    sample.loadFile (empty);
    // "changed" ends a failed load too and comes after "failed", so the failure count is final
    // once this wait returns.
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return l.count ("changed") > 0; }));
    sample.removeListener (&l);

    EXPECT_EQ (l.count ("failed"), 1);
    // Compares the pointers: the sample must still hold the very same audio object, not an equal
    // copy.
    EXPECT_EQ (sample.getAudio(), before);
    EXPECT_EQ (sample.fileName, "keep");
    EXPECT_FALSE (sample.getLastLoadReport().succeeded);
}

//==============================================================================
TEST (SampleLoading, LoopPointsComeFromTheFileAndStayInsideTheAudio)
{
    struct Case { const char* name; const char* start; const char* end; int expectedStart, expectedEnd; };

    auto audio = makeTestTone (10000);

    // Makes the first 200 frames silent so that the trim shortens the audio to 9800 frames. That
    // separates positions in the file from positions in the kept audio.
    for (int i = 0; i < 200; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, 0.0f);

    for (auto c : { Case { "loops.wav", "1000", "5000", 1000, 5000 },
                    Case { "loop-end-past.wav", "1000", "50000", 1000, 9799 } })
    {
        juce::StringPairArray meta;
        meta.set ("NumSampleLoops", "1");
        // The loop start of 1000 is expected back as 1000 and not as 800, since the trim does not
        // shift it. An end of 50000 lies past the audio and is pulled back to its last frame, 9800
        // - 1 = 9799.
        meta.set ("Loop0Start", c.start);
        meta.set ("Loop0End", c.end);

        Sample sample;
        ASSERT_TRUE (loadAndWait (sample, writeFixture (c.name, audio, 24, rate, meta)));

        // The points refer to the file as read; 200 silent frames were trimmed.
        EXPECT_EQ (sample.length.load(), 9800) << c.name;
        EXPECT_EQ (sample.loopStart.load(), c.expectedStart) << c.name;
        EXPECT_EQ (sample.loopEnd.load(), c.expectedEnd) << c.name;
    }

    Sample plain;
    ASSERT_TRUE (loadAndWait (plain, writeFixture ("no-loops.wav", makeTestTone (3000), 24)));
    // Without loop data in the file, the loop spans the audio from frame 0 to its last frame, 2999
    // of 3000.
    EXPECT_EQ (plain.loopStart.load(), 0);
    EXPECT_EQ (plain.loopEnd.load(), 2999);
}

//==============================================================================
TEST (SampleLoading, TempoFromFileName)
{
    struct Case { const char* path; double expected; };

    // The number has to stand before an upper-case "BPM", directly or with a space, underscore or
    // hyphen between them; "bpm" gives 0. With two matches the last one wins, so "140BPM Loop 2
    // BPM" gives 2. A result of 0 means that no tempo was found.
    for (auto c : { Case { "Funk Loop 120BPM", 120.0 },
                    Case { "Drums_95_BPM_Am", 95.0 },
                    Case { "House-128-BPM", 128.0 },
                    Case { "Loop 120 bpm", 0.0 },
                    Case { "Take2 BPM", 2.0 },
                    Case { "140BPM Loop 2 BPM", 2.0 },
                    Case { "Slow 200BPM", 200.0 },
                    Case { "Fast 0BPM", 0.0 },
                    Case { "/loops/Groove 174 BPM.wav", 174.0 },
                    Case { "/loops/120BPM Kits/kick.wav", 0.0 },      // the folder does not count
                    Case { "/loops/Kit.90BPM", 0.0 },                 // the extension starts at the last dot
                    Case { "/loops/Kit 90BPM.v2.wav", 90.0 } })
        EXPECT_EQ (tempoFromFileName (c.path), c.expected) << c.path;

    // Endless digits saturate instead of overflowing, and are far outside any used range.
    EXPECT_GT (tempoFromFileName ("/loops/Big 99999999999999999999999999BPM.wav"), 1.0e15);
}

class TempoOfALoadedLoop : public ::testing::TestWithParam<std::pair<const char*, double>> {};

TEST_P (TempoOfALoadedLoop, ComesFromTheNameOrTheEstimator)
{
    const auto [name, fromName] = GetParam();

    // Two bars of clicks at 100 BPM: what the estimator finds when the name does not help.
    const int beat = (int) std::round (rate * 60.0 / 100.0);
    // At 100 BPM a beat lasts 0.6 s, which is 26460 frames. Eight of them make 211680 frames or
    // 4.8 s, with a click at the start of each beat.
    juce::Array<int> hits;

    for (int n = 0; n < 8; ++n)
        hits.add (n * beat);

    auto audio = testsupport::makeHits (hits, 8 * beat, rate, 2, 0.8f, 0.03);

    // A faint floor, so the trim leaves the two bars whole.
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::add (audio.getWritePointer (ch), 0.001f, audio.getNumSamples());

    const auto file = writeFixture (juce::String (name) + ".wav", audio, 24);

    Sample sample;
    // Set before the load is requested, since the tempo is worked out as part of that load.
    sample.setDetectTempo (true);
    ASSERT_TRUE (loadAndWait (sample, file));

    const auto report = sample.getLastLoadReport();

    // A parameter of 0 stands for a name that gives no usable tempo. The clicks are at 100 BPM and
    // no name in the list says 100, so the value alone already shows which source was used.
    if (fromName > 0.0)
    {
        EXPECT_EQ (sample.fileBpm.load(), fromName);
        EXPECT_EQ (report.tempoSource, SampleTempoSource::fileName);
    }
    else
    {
        EXPECT_EQ (sample.fileBpm.load(), 100.0);
        EXPECT_EQ (report.tempoSource, SampleTempoSource::estimator);
    }
}

// "Slow 200BPM" expects the estimator although tempoFromFileName reads 200 from it, so a load does
// not take over each number the name yields. The 2 from "140BPM Loop 2 BPM" is taken.
INSTANTIATE_TEST_SUITE_P (Names, TempoOfALoadedLoop, ::testing::Values (
    std::make_pair ("Funk Loop 120BPM", 120.0),
    std::make_pair ("Drums_95_BPM_Am", 95.0),
    std::make_pair ("House-128-BPM", 128.0),
    std::make_pair ("Loop 120 bpm", 0.0),
    std::make_pair ("140BPM Loop 2 BPM", 2.0),
    std::make_pair ("Slow 200BPM", 0.0),
    std::make_pair ("Fast 0BPM", 0.0)));

TEST (SampleLoading, NoTempoFoundTakesTheTargetTempo)
{
    // Silence throughout is kept whole and has no tempo.
    juce::AudioBuffer<float> silence (2, 44100 * 3);
    silence.clear();

    Sample sample;
    sample.setDetectTempo (true);
    // An unusual value, so finding it in fileBpm shows that the target tempo was copied and not
    // some default.
    sample.targetBpm = 133.0;
    ASSERT_TRUE (loadAndWait (sample, writeFixture ("silence.wav", silence, 16)));
    EXPECT_EQ (sample.length.load(), 44100 * 3);
    EXPECT_EQ (sample.fileBpm.load(), 133.0);
    EXPECT_EQ (sample.getLastLoadReport().tempoSource, SampleTempoSource::targetTempo);
}

//==============================================================================
TEST (SampleLoading, AFileThatCannotBeReadKeepsTheLoopAndItsSlices)
{
    EqualSlices slicer;
    BareProcessor processor;
    Sample loop (true);
    loop.setProcessor (&processor);
    loop.setSliceMode (&slicer);

    ASSERT_TRUE (loadAndWait (loop, writeFixture ("good loop.wav", makeTestTone (8000), 24)));
    const auto audio = loop.getAudio();
    const auto points = loop.getSlicePoints();
    // Four equal slices have five boundaries. The check makes sure there are points to lose before
    // the failing loads begin.
    ASSERT_EQ (points.size(), 5);

    auto garbage = fixture ("garbage.wav");
    garbage.replaceWithText ("RIFF this is not audio at all");
    // A lower-case .corvelx file with the same kind of data loads in the format test above. In
    // upper case it is expected to fail, so the match on this extension depends on case.
    const auto upperCase = writeFlacAs ("flac data.CORVELX", makeTestTone (500));
    const auto folder = testsupport::makeTempFolder ("a folder");

    for (const auto& bad : { garbage, upperCase, folder })
    {
        RecordingListener l;
        loop.addListener (&l);
        // Registering sends a "slices" notice straight away. It is dropped here so that the list
        // below holds only what the load told.
        l.events.clear();
        loop.loadFile (bad);
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return l.count ("changed") > 0; })) << bad.getFileName();
        loop.removeListener (&l);

        // No "slices" between the start and the failure means that the slicer did not run again
        // for the audio that was kept.
        EXPECT_EQ (l.events, juce::StringArray ({ "loadStarted", "failed", "changed" })) << bad.getFileName();
        EXPECT_FALSE (l.lastFailure.isEmpty());
        EXPECT_EQ (loop.getAudio(), audio);
        EXPECT_EQ (loop.getSlicePoints(), points);
        EXPECT_EQ (loop.fileName, "good loop");
        EXPECT_FALSE (loop.getLastLoadReport().succeeded);
        EXPECT_FALSE (processor.isSuspended());
    }
}

TEST (SampleLoading, AMissingFileIsIgnored)
{
    Sample sample;
    RecordingListener l;
    sample.addListener (&l);
    l.events.clear();

    sample.loadFile (fixture ("does not exist.wav"));
    sample.loadFile (juce::File());
    EXPECT_TRUE (l.events.isEmpty());
    // The report still names no file, so the two ignored requests did not even leave a failure
    // behind.
    EXPECT_EQ (sample.getLastLoadReport().file, juce::File());

    // A real load afterwards: once it has been told, anything the two had started would
    // have been told before it.
    const auto real = writeFixture ("after the missing ones.wav", makeTestTone (4410), 16);
    sample.loadFile (real);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return l.count ("changed") > 0; }));
    EXPECT_EQ (l.events, juce::StringArray ({ "loadStarted", "changed" }));
    EXPECT_EQ (sample.getLastLoadReport().file, real);
    sample.removeListener (&l);
}

TEST (SampleLoading, NoticesOfALoopLoadComeInOrderWithTheSwapInsideASuspension)
{
    EqualSlices slicer;
    BareProcessor processor;
    Sample loop (true);
    loop.setProcessor (&processor);
    loop.setSliceMode (&slicer);

    RecordingListener l;
    juce::StringArray suspendedAt;
    // Looks at the processor at the very moment of a notice. Checking after the wait would be too
    // late, because the suspension has ended by then.
    l.onEvent = [&] (const juce::String& what) { if (processor.isSuspended()) suspendedAt.add (what); };
    loop.addListener (&l);
    l.events.clear();

    loop.loadFile (writeFixture ("order.wav", makeTestTone (8000), 24));
    // Seven "slices" are expected: two told directly while the loop is sliced again, and five
    // posted ones, one for each added point. Waiting for "changed" alone would stop before the
    // posted ones arrive.
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return l.count ("slices") >= 7; }));

    // Started; the re-slice (cleared, then sliced) before the change; then the posted
    // notice of each of the five points the slicer added.
    EXPECT_EQ (l.events, juce::StringArray ({ "loadStarted", "slices", "slices", "changed",
                                              "slices", "slices", "slices", "slices", "slices" }));
    // "changed" is absent, so the processor was already running again when listeners heard of the
    // new audio. The five posted notices also came outside the suspension.
    EXPECT_EQ (suspendedAt, juce::StringArray ({ "loadStarted", "slices", "slices" }));
    EXPECT_FALSE (processor.isSuspended());
    EXPECT_EQ (loop.getNumSlicePoints(), 5);
    EXPECT_EQ (loop.firstActiveSlice.load(), 0);
    EXPECT_EQ (loop.lastActiveSlice.load(), 4);
    loop.removeListener (&l);
}

// A sample's notices in order, each with the file the sample holds when it is told
// ("changed: third").
struct NoticeLog
{
    explicit NoticeLog (Sample& s) : sample (s)
    {
        sample.addListener (&listener);
        listener.events.clear();   // registering sends the slices once
        listener.onEvent = [this] (const juce::String& what)
        {
            // The name is read when the notice is told. A "loadStarted" therefore carries the file
            // held before, and a "changed" the file just taken in. A sample that has not loaded
            // anything logs the bare notice.
            log.add (sample.fileName.isEmpty() ? what : what + ": " + sample.fileName);
        };
    }

    ~NoticeLog() { sample.removeListener (&listener); }

    // Counts by the plain notice, so "changed" also finds those that the log shows with a file
    // name behind them.
    int count (const juce::String& what) const { return listener.count (what); }
    std::string text() const { return log.joinIntoString (", ").toStdString(); }

    // Only a reference, used again by the destructor, so the sample has to outlive the log.
    Sample& sample;
    RecordingListener listener;
    juce::StringArray log;
};

TEST (SampleLoading, ALaterRequestReplacesAnEarlierOne)
{
    // Four seconds of audio against 3000 and 2000 frames, so the first load has the most to do and
    // is the likeliest to be still running when the later requests come in.
    const auto first = writeFixture ("first.wav", makeTestTone (44100 * 4), 24);
    const auto second = writeFixture ("second.wav", makeTestTone (3000), 24);
    const auto third = writeFixture ("third.wav", makeTestTone (2000), 24);
    const auto sentinel = writeFixture ("sentinel.wav", makeTestTone (1000), 24);

    Sample sample;
    NoticeLog notices (sample);

    // Requests one after another: whether the first is waiting or already running, only
    // the last one is taken in.
    sample.loadFile (first);
    sample.loadFile (second);
    sample.loadFile (third);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return notices.count ("changed") > 0; }));
    EXPECT_EQ (sample.length.load(), 2000);

    // A real load afterwards, once everything posted so far has been delivered: loads run
    // one after another, so whatever the earlier requests still had to tell would come
    // before its notice.
    ASSERT_TRUE (testsupport::deliverPostedMessages());
    sample.loadFile (sentinel);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return notices.count ("changed") > 1; }));

    // The three starts have no name because nothing was loaded yet. "second" does not appear at
    // all, and "loadStarted: third" belongs to the sentinel, requested while the third file was
    // held.
    EXPECT_EQ (notices.text(), "loadStarted, loadStarted, loadStarted, changed: third, loadStarted: third, changed: sentinel");
    EXPECT_EQ (sample.length.load(), 1000);
}

TEST (SampleLoading, ClearAbandonsALoadInFlight)
{
    const auto file = writeFixture ("abandoned.wav", makeTestTone (44100 * 10), 24);
    const auto sentinel = writeFixture ("after the clear.wav", makeTestTone (1000), 24);

    Sample sample;
    NoticeLog notices (sample);
    sample.loadFile (file);
    // Called before the message loop has run again, so the result of the load cannot have been
    // taken in yet.
    sample.clear();

    EXPECT_FALSE (sample.hasAudio());
    EXPECT_EQ (sample.length.load(), 0);

    // The sentinel: a load of another file once everything posted so far has been
    // delivered. Loads run one after another on the sample's worker, so a notice the
    // abandoned load still had would come before the sentinel's. It also shows that the
    // next request makes a new worker.
    ASSERT_TRUE (testsupport::deliverPostedMessages());
    sample.loadFile (sentinel);
    // The clear tells "changed" once itself, so the sentinel's notice is the second one to wait
    // for.
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return notices.count ("changed") > 1; }, 20000));

    // The clear's own notices, then only the sentinel's.
    EXPECT_EQ (notices.text(), "loadStarted, slices, changed, loadStarted, changed: after the clear");
    EXPECT_EQ (sample.length.load(), 1000);
    EXPECT_EQ (sample.getLastLoadReport().file, sentinel);
}
} // namespace
