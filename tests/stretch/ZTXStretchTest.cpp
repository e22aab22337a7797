/*
 * Drives ZTXStretch as a voice would, with a source it pulls input from and alternating fill and
 * read calls, and checks the audio that comes out. A stretcher is built on its source, prepared
 * with a rate, given its time ratio and pitch, and reset before a note is played. The tests then
 * measure length, frequency, silence after the end, a clean start on a reused stretcher,
 * allocations during playback and blocks larger than the ring. The source has to outlive the
 * stretcher, so it is declared first in each test.
 */
#include <gtest/gtest.h>

#include "support/MallocCounter.h"
#include "StretchTestHelpers.h"
#include "engine/stretch/ZTXStretch.h"
#include "support/AllocationCounter.h"
#include "support/TestSupport.h"

using namespace stretchtest;

namespace
{
constexpr double rate = 44100.0;

// Renders a note the way a voice does (fill, then read, block by block) until the stretcher
// reports that it has delivered everything; gives every frame read and the number of blocks.
juce::AudioBuffer<float> playNote (ZTXStretch& stretcher, int block, int& blocks, int maxBlocks = 2000)
{
    // Sized for the full block limit up front, so the write pointers below stay in range however
    // long the note runs.
    juce::AudioBuffer<float> out (2, block * maxBlocks);
    out.clear();
    blocks = 0;

    // The block limit ends the loop if the stretcher never reports its end; the caller then sees
    // isFinished() still false.
    while (! stretcher.isFinished() && blocks < maxBlocks)
    {
        float* ch[2] = { out.getWritePointer (0, blocks * block), out.getWritePointer (1, blocks * block) };
        stretcher.fill (ch, 0, block);
        stretcher.read (ch, block);
        ++blocks;
    }

    // The last argument keeps the rendered frames while the buffer shrinks to the blocks played.
    out.setSize (2, blocks * block, true);
    return out;
}
} // namespace

TEST (ZTXStretch, PlaysANoteToItsFullStretchedLength)
{
    const auto tone = testsupport::makeSine (440.0, rate, 1.0);

    struct Case { double time, semitones; int block; };
    // The smallest block comes closest to playNote's limit of 2000: 44100 * 1.333 rounds to 58785
    // frames, which takes 1838 blocks of 32.
    const Case cases[] = { { 1.5, 0.0, 256 }, { 1.5, 12.0, 64 }, { 0.75, -12.0, 1024 }, { 1.0, 0.0, 4096 }, { 1.333, 3.0, 32 } };

    for (const auto& c : cases)
    {
        BufferSource source (tone);
        ZTXStretch stretcher (source);
        stretcher.prepare (2, 512, rate);
        stretcher.setTimeRatio (c.time);
        stretcher.setPitch (c.semitones);
        stretcher.reset();

        int blocks = 0;
        const auto out = playNote (stretcher, c.block, blocks);
        const int expected = (int) std::lround (44100 * c.time);
        const auto where = juce::String (c.time) + " " + juce::String (c.semitones) + " block " + juce::String (c.block);

        ASSERT_TRUE (stretcher.isFinished()) << where;
        // Rounds up to whole blocks: time 1.5 gives 66150 frames, so 259 blocks of 256, and the
        // last 154 of their 66304 frames must be silent.
        EXPECT_EQ (blocks, (expected + c.block - 1) / c.block) << where;
        EXPECT_NEAR (toneFrequency (out, rate, 0.2, 0.6), 440.0 * std::pow (2.0, c.semitones / 12.0), 440.0 * std::pow (2.0, c.semitones / 12.0) * 0.005) << where;

        // Sounding up to the end of the stretched length, silent after it (no stale frames).
        EXPECT_GT (out.getRMSLevel (0, expected * 97 / 100, expected * 25 / 1000), 0.25f) << where;

        if (out.getNumSamples() > expected)
            EXPECT_EQ (out.getMagnitude (expected, out.getNumSamples() - expected), 0.0f) << where;

        // Nothing more afterwards.
        juce::AudioBuffer<float> more (2, c.block);
        // A new AudioBuffer's samples are not initialised, so both channels are zeroed before the
        // first is marked with ones. Those ones must be gone after the read, which shows that a
        // finished stretcher writes silence and does not just leave the block alone.
        more.applyGain (0.0f);
        for (int i = 0; i < c.block; ++i)
            more.setSample (0, i, 1.0f);
        float* ch[2] = { more.getWritePointer (0), more.getWritePointer (1) };
        stretcher.fill (ch, 0, c.block);
        stretcher.read (ch, c.block);
        EXPECT_EQ (more.getMagnitude (0, c.block), 0.0f) << where;
        EXPECT_TRUE (stretcher.isFinished()) << where;
    }
}

TEST (ZTXStretch, EachNoteStartsEmptyAndAligned)
{
    // A click at the slice start: after a reset it comes out at once, whatever came before.
    juce::AudioBuffer<float> click (2, 22050);
    click.clear();
    for (int i = 0; i < 64; ++i)
        for (int c = 0; c < 2; ++c)
            click.setSample (c, i, i % 2 == 0 ? 0.9f : -0.9f);

    const auto tone = testsupport::makeSine (220.0, rate, 2.0);
    BufferSource first (tone);

    // Lets one stretcher change its input between notes, since it is bound to its source on
    // construction. current has to be set before the first pull, as it is used without a null
    // check.
    struct Switching : StretchAudioSource
    {
        StretchAudioSource* current = nullptr;
        int getNextAudioBlock (float* const* ch, int start, int n) override { return current->getNextAudioBlock (ch, start, n); }
    } source;

    source.current = &first;
    ZTXStretch stretcher (source);
    stretcher.prepare (2, 512, rate);
    stretcher.setTimeRatio (1.4);
    stretcher.setPitch (5.0);
    stretcher.reset();

    juce::AudioBuffer<float> block (2, 256);
    float* ch[2] = { block.getWritePointer (0), block.getWritePointer (1) };
    for (int i = 0; i < 40; ++i)   // half a note of the tone
    {
        stretcher.fill (ch, 0, 256);
        stretcher.read (ch, 256);
    }

    BufferSource second (click);
    source.current = &second;
    // The tone was cut off after 40 * 256 = 10240 of its 123480 stretched frames, so this reset
    // meets a note still in progress. The source is switched first, so that input pulled from here
    // on is the click.
    stretcher.reset();

    int blocks = 0;
    const auto out = playNote (stretcher, 256, blocks);
    const float peak = out.getMagnitude (0, 0, 4000);
    int onset = -1;
    for (int i = 0; i < 4000 && onset < 0; ++i)
        if (std::abs (out.getSample (0, i)) >= 0.3f * peak)
            onset = i;

    // Needed beside the upper bound, because -1, for no onset found, would pass that one.
    EXPECT_GE (onset, 0);
    EXPECT_LE (onset, 88);   // 2 ms
    // 22050 * 1.4 is 30870 frames, rounded up to 121 blocks of 256, or 30976.
    EXPECT_EQ (out.getNumSamples(), ((int) std::lround (22050 * 1.4) + 255) / 256 * 256);
}

TEST (ZTXStretch, NothingAllocatesOnTheAudioThread)
{
    auto loop = testsupport::makeHits ({ 0, 5000, 11025, 20000, 30000 }, 44100, rate);
    loop.addFrom (0, 0, testsupport::makeSine (330.0, rate, 1.0), 0, 0, 44100, 0.3f);
    BufferSource source (loop);
    ZTXStretch stretcher (source);
    stretcher.prepare (2, 512, rate);

    // As long as the largest entry in blockSizes, so the loop never has to resize it.
    juce::AudioBuffer<float> out (2, 4096);
    float* ch[2] = { out.getWritePointer (0), out.getWritePointer (1) };
    const int blockSizes[] = { 32, 256, 1024, 4096, 64, 2048 };

    // The counters start after the buffers, the source and prepare() have done their allocating,
    // so only the note loop is measured.
    testsupport::ScopedAllocationCounter newCounter;
    testsupport::ScopedMallocCounter mallocCounter;

    for (int note = 0; note < 12; ++note)
    {
        // Parameter changes as they come from other threads: plain stores.
        stretcher.setTimeRatio (0.5 + 0.25 * (note % 6));
        // Over the twelve notes the pitch climbs from -12 to +21 semitones, while the time ratio
        // cycles from 0.5 to 1.75.
        stretcher.setPitch (-12.0 + 3.0 * note);
        stretcher.setFormant (note % 3 == 0 ? 0.0 : 4.0 - note);
        stretcher.setFormantCorrection (note % 2 == 0);
        stretcher.reset();
        source.position = (note * 3000) % 30000;

        for (int b = 0; b < 30 && ! stretcher.isFinished(); ++b)
        {
            // Adding the note number shifts the cycle, so consecutive notes start with different
            // block sizes.
            const int n = blockSizes[(note + b) % 6];
            stretcher.fill (ch, 0, n);
            stretcher.read (ch, n);

            if (b == 10)
                stretcher.setPitch (2.0);
        }
    }

    EXPECT_EQ (newCounter.getCount(), 0u);
    EXPECT_EQ (mallocCounter.getCount(), 0u);
}

TEST (ZTXStretch, OversizedBlocksAndSampleRates)
{
    const auto tone = testsupport::makeSine (440.0, 48000.0, 1.0);
    BufferSource source (tone);
    ZTXStretch stretcher (source);

    // Rates the kit can't run at leave the instance as it is; a new rate makes a new one.
    stretcher.prepare (2, 512, 0.0);
    stretcher.prepare (2, 512, std::numeric_limits<double>::quiet_NaN());
    stretcher.prepare (2, 512, 48000.0);
    stretcher.setPitch (12.0);
    stretcher.reset();

    // A block beyond the ring: what the ring holds is delivered, the rest is silence.
    juce::AudioBuffer<float> big (2, 10000);
    big.clear();
    float* ch[2] = { big.getWritePointer (0), big.getWritePointer (1) };
    stretcher.fill (ch, 0, 10000);
    stretcher.read (ch, 10000);

    EXPECT_GT (big.getRMSLevel (0, 0, ZTXStretch::ringCapacity), 0.3f);
    EXPECT_EQ (big.getMagnitude (ZTXStretch::ringCapacity, 10000 - ZTXStretch::ringCapacity), 0.0f);

    // Only the delivered part is measured, without the silence behind it; 12 semitones up turn 440
    // Hz into 880.
    juce::AudioBuffer<float> head (2, ZTXStretch::ringCapacity);
    head.copyFrom (0, 0, big, 0, 0, ZTXStretch::ringCapacity);
    EXPECT_NEAR (toneFrequency (head, 48000.0, 0.2, 0.9), 880.0, 880.0 * 0.005);

    // Reading without filling hands out nothing old.
    big.clear();
    // Ones in place of silence, so the check fails unless read() overwrites them with zeros.
    for (int i = 0; i < 100; ++i)
        big.setSample (0, i, 1.0f);
    stretcher.read (ch, 100);
    EXPECT_EQ (big.getMagnitude (0, 0, 100), 0.0f);
    EXPECT_EQ (stretcher.getLatencyFrames(), 0);
    EXPECT_EQ (stretcher.getNumInputFramesNeeded (300), 300);
}
