#include "EditorTestSupport.h"
#include "editor/VeltrinAudioThumbnail.h"

#include <atomic>
#include <thread>

namespace
{
constexpr int spb = 128;
constexpr double rate = 44100.0;

// Stereo test audio whose length is not a multiple of the block size. The left channel is a
// decaying tone with a silent stretch, the right one a ramp with a full-scale stretch that
// exercises the saturated end of the level range.
juce::AudioBuffer<float> makeAudio (int numSamples)
{
    juce::AudioBuffer<float> audio (2, numSamples);
    juce::Random random (1234);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (float) i / (float) numSamples;
        const bool silent = t > 0.3f && t < 0.4f;
        audio.setSample (0, i, silent ? 0.0f
                                      : (1.0f - t) * 0.9f * std::sin ((float) i * 0.07f)
                                            + 0.05f * (random.nextFloat() - 0.5f));
        audio.setSample (1, i, t > 0.6f && t < 0.7f ? 1.0f : 2.0f * t - 1.0f);
    }

    return audio;
}

juce::MemoryBlock makeWav (const juce::AudioBuffer<float>& audio)
{
    juce::MemoryBlock wav;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (new juce::MemoryOutputStream (wav, false), rate,
                                (unsigned int) audio.getNumChannels(), 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset();
    return wav;
}

// Audio held in memory, counting how often it is opened.
class MemorySource : public juce::InputSource
{
public:
    MemorySource (const juce::MemoryBlock& dataIn, juce::int64 hashIn, std::atomic<int>* opensIn = nullptr)
        : data (dataIn), hash (hashIn), opens (opensIn)
    {
    }

    juce::InputStream* createInputStream() override
    {
        if (opens != nullptr)
            ++*opens;
        return new juce::MemoryInputStream (data, false);
    }

    juce::InputStream* createInputStreamFor (const juce::String&) override   { return nullptr; }
    juce::int64 hashCode() const override                                     { return hash; }

private:
    juce::MemoryBlock data;
    juce::int64 hash;
    std::atomic<int>* opens;
};

template <typename Thumb>
juce::MemoryBlock saved (const Thumb& thumb)
{
    juce::MemoryOutputStream out;
    thumb.saveTo (out);
    return out.getMemoryBlock();
}

template <typename Thumb>
void feed (Thumb& thumb, const juce::AudioBuffer<float>& audio)
{
    thumb.reset (audio.getNumChannels(), rate, audio.getNumSamples());

    for (int start = 0; start < audio.getNumSamples(); start += 4 * spb)
        thumb.addBlock (start, audio, start, juce::jmin (4 * spb, audio.getNumSamples() - start));
}

bool waitUntilLoaded (const juce::AudioThumbnailBase& thumb)
{
    for (int i = 0; i < 1000 && ! thumb.isFullyLoaded(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return thumb.isFullyLoaded();
}

juce::Image draw (juce::AudioThumbnailBase& thumb, double start, double end, bool allChannels = false)
{
    juce::Image image (juce::Image::ARGB, 300, 120, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);

    if (allChannels)
        thumb.drawChannels (g, { 10, 10, 280, 100 }, start, end, 1.0f);
    else
        thumb.drawChannel (g, { 10, 10, 280, 100 }, start, end, 0, 1.0f);

    return image;
}

int countDifferentPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return count;
}

struct Fixture : public ::testing::Test
{
    Fixture()   { formats.registerBasicFormats(); }

    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache { 4 };
    juce::AudioThumbnailCache referenceCache { 4 };
};

using ThumbnailTest = Fixture;

// Both ways of building a thumbnail must store and draw exactly what the framework's own
// thumbnail does for the same audio.
TEST_F (ThumbnailTest, MatchesFrameworkThumbnailWhenFedByWriterOrReadInBackground)
{
    const auto audio = makeAudio (spb * 300 + 45);
    const auto wav = makeWav (audio);

    for (const bool background : { false, true })
    {
        SCOPED_TRACE (background ? "background read" : "writer feed");
        VeltrinAudioThumbnail thumb (spb, formats, cache);
        juce::AudioThumbnail reference (spb, formats, referenceCache);

        if (background)
        {
            ASSERT_TRUE (thumb.setSource (new MemorySource (wav, 77)));
            ASSERT_TRUE (reference.setSource (new MemorySource (wav, 78)));
            ASSERT_TRUE (waitUntilLoaded (thumb));
            ASSERT_TRUE (waitUntilLoaded (reference));
            EXPECT_EQ (thumb.getHashCode(), 77);
        }
        else
        {
            feed (thumb, audio);
            feed (reference, audio);
        }

        EXPECT_EQ (saved (thumb), saved (reference));
        EXPECT_EQ (thumb.getNumChannels(), 2);
        EXPECT_DOUBLE_EQ (thumb.getTotalLength(), reference.getTotalLength());
        EXPECT_EQ (thumb.getNumSamplesFinished(), reference.getNumSamplesFinished());
        EXPECT_FLOAT_EQ (thumb.getApproximatePeak(), reference.getApproximatePeak());

        for (const auto& [start, end, channel] : { std::tuple { 0.0, 0.1, 0 }, std::tuple { 0.3, 0.31, 1 },
                                                   std::tuple { 0.8, 5.0, 1 }, std::tuple { 0.0, 1.0, 2 } })
        {
            float mn = 9, mx = 9, refMin = 8, refMax = 8;
            thumb.getApproximateMinMax (start, end, channel, mn, mx);
            reference.getApproximateMinMax (start, end, channel, refMin, refMax);
            EXPECT_EQ (mn, refMin) << start;
            EXPECT_EQ (mx, refMax) << start;
        }

        const auto length = thumb.getTotalLength();

        // Whole length, a middle stretch, past the end, and zoomed in below one block per
        // pixel (drawn from the audio itself while a source is there).
        for (const auto& [start, end] : { std::pair { 0.0, length }, std::pair { 0.2, 0.5 },
                                          std::pair { 0.7, length + 0.3 }, std::pair { 0.1, 0.1 + 280.0 / rate } })
        {
            EXPECT_EQ (countDifferentPixels (draw (thumb, start, end), draw (reference, start, end)), 0) << start;
            EXPECT_EQ (countDifferentPixels (draw (thumb, start, end, true), draw (reference, start, end, true)), 0) << start;
        }
    }
}

// Drawing (zoomed out from the levels, zoomed in from the audio) and the quick getters run on
// this thread while the cache's thread is still reading; the result is what an undisturbed
// read gives. Meant for the ThreadSanitizer build as much as for the plain one.
TEST_F (ThumbnailTest, DrawsAndAnswersWhileLoadingInBackground)
{
    const auto wav = makeWav (makeAudio (spb * 256 * 12 + 45));

    juce::AudioThumbnail reference (spb, formats, referenceCache);
    ASSERT_TRUE (reference.setSource (new MemorySource (wav, 91)));
    ASSERT_TRUE (waitUntilLoaded (reference));

    VeltrinAudioThumbnail thumb (spb, formats, cache);
    ASSERT_TRUE (thumb.setSource (new MemorySource (wav, 92)));

    for (int rounds = 0; rounds < 2000 && ! thumb.isFullyLoaded(); ++rounds)
    {
        const auto length = thumb.getTotalLength();
        EXPECT_GT (length, 0.0);
        EXPECT_LE (thumb.getNumSamplesFinished(), (juce::int64) (length * rate) + spb);
        thumb.setPlayhead (length * 0.5, 150);
        draw (thumb, 0.0, length, true);
        draw (thumb, length * 0.5, length * 0.5 + 280.0 / rate);
        thumb.getApproximatePeak();
    }

    ASSERT_TRUE (waitUntilLoaded (thumb));
    EXPECT_EQ (saved (thumb), saved (reference));
}

TEST_F (ThumbnailTest, LoadsFrameworkStreamsAndRejectsDamagedOnesUnchanged)
{
    juce::AudioThumbnail reference (spb, formats, referenceCache);
    feed (reference, makeAudio (spb * 20 + 7));
    const auto good = saved (reference);

    VeltrinAudioThumbnail thumb (256, formats, cache);
    {
        juce::MemoryInputStream in (good, false);
        ASSERT_TRUE (thumb.loadFrom (in));
    }
    EXPECT_EQ (saved (thumb), good);
    EXPECT_TRUE (thumb.isFullyLoaded());
    EXPECT_DOUBLE_EQ (thumb.getTotalLength(), reference.getTotalLength());

    const auto withInt = [&] (int offset, juce::int32 value)
    {
        auto copy = good;
        const auto v = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value); // fields are little-endian
        std::memcpy (static_cast<char*> (copy.getData()) + offset, &v, 4);
        return copy;
    };

    const auto truncated = [&] (size_t size) { return juce::MemoryBlock (good.getData(), size); };

    const std::vector<std::pair<const char*, juce::MemoryBlock>> damaged {
        { "other magic", [&] { auto copy = good; copy[0] = 'J'; return copy; }() },
        { "empty", juce::MemoryBlock() },
        { "magic only", truncated (4) },
        { "short header", truncated (30) },
        { "short levels", truncated (good.getSize() - 1) },
        { "zero samples per block", withInt (4, 0) },
        { "negative block count", withInt (24, -5) },
        { "block count beyond data", withInt (24, 1 << 30) },
        { "huge channel count", withInt (28, 1 << 30) },
        { "negative rate", withInt (32, -44100) },
    };

    for (const auto& [name, bytes] : damaged)
    {
        SCOPED_TRACE (name);
        juce::MemoryInputStream in (bytes, false);
        EXPECT_FALSE (thumb.loadFrom (in));
        EXPECT_EQ (saved (thumb), good);
    }
}

TEST_F (ThumbnailTest, SilenceDrawsAHairline)
{
    VeltrinAudioThumbnail thumb (spb, formats, cache);
    juce::AudioBuffer<float> silence (1, spb * 280);
    silence.clear();
    feed (thumb, silence);

    const auto image = draw (thumb, 0.0, spb * 280 / rate);
    const auto ink = editortest::inkBounds (image, juce::Colours::black);

    // Area (10, 10, 280, 100): every column is inked, in a band about one pixel high at
    // the middle (60).
    EXPECT_EQ (ink.getX(), 10);
    EXPECT_EQ (ink.getRight(), 290);
    EXPECT_GE (ink.getY(), 58);
    EXPECT_LE (ink.getBottom(), 62);

    for (int x = 10; x < 290; x += 31)
        EXPECT_GT (image.getPixelAt (x, 59).getBrightness(), 0.5f) << x;
}

TEST_F (ThumbnailTest, PlayheadDrawsInsideTheRangeOnly)
{
    // A 1 kHz tone at half scale: every block spans -0.5 .. 0.5, so the waveform fills the
    // middle half of the area (rows about 35 .. 85).
    juce::AudioBuffer<float> tone (1, spb * 280);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.5f * std::sin (juce::MathConstants<float>::twoPi * 1000.0f * (float) i / (float) rate));

    VeltrinAudioThumbnail thumb (spb, formats, cache);
    feed (thumb, tone);
    const auto end = thumb.getTotalLength();

    const juce::Colour orange (0xffe97e5b), shade (0xff1a1a1a), wave (juce::Colours::white), back (juce::Colours::black);

    struct Case { const char* name; double time; int x; bool shown; };
    const Case cases[] {
        { "inside", 0.4, 150, true },
        { "at the end", end, 150, true },
        { "before the start", -0.01, 150, false },
        { "after the end", end + 0.01, 150, false },
        { "no pixel", 0.4, -1, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        thumb.setPlayhead (c.time, c.x);
        const auto image = draw (thumb, 0.0, end);

        if (c.shown)
        {
            // The bar covers x - 2 .. x - 1; inside the waveform the last 6 columns are dark.
            EXPECT_TRUE (editortest::colourNear (image.getPixelAt (148, 20), orange));
            EXPECT_TRUE (editortest::colourNear (image.getPixelAt (149, 100), orange));
            EXPECT_TRUE (editortest::colourNear (image.getPixelAt (149, 60), shade));
            EXPECT_TRUE (editortest::colourNear (image.getPixelAt (144, 60), shade));
            EXPECT_TRUE (editortest::colourNear (image.getPixelAt (144, 20), back));
            EXPECT_TRUE (editortest::colourNear (image.getPixelAt (143, 60), wave));
            EXPECT_TRUE (editortest::colourNear (image.getPixelAt (150, 60), wave));
        }
        else
        {
            for (int x = 140; x < 152; ++x)
            {
                EXPECT_TRUE (editortest::colourNear (image.getPixelAt (x, 60), wave)) << x;
                EXPECT_TRUE (editortest::colourNear (image.getPixelAt (x, 20), back)) << x;
            }
        }
    }
}

// A source whose thumbnail the cache holds complete is drawn at once and never opened; a
// cache entry that is not a thumbnail is ignored and the source is read.
TEST_F (ThumbnailTest, CompleteCacheEntryDrawsWithoutReading)
{
    const auto audio = makeAudio (spb * 280 + 3);
    const auto wav = makeWav (audio);

    juce::AudioThumbnail stored (spb, formats, referenceCache);
    feed (stored, audio);
    cache.storeThumb (stored, 500);

    // The same cache, written out with the entry's stream damaged, under another hash.
    juce::AudioThumbnailCache damagedCache (4);
    {
        juce::MemoryOutputStream out;
        damagedCache.storeThumb (stored, 600);
        damagedCache.writeToStream (out);
        auto bytes = out.getMemoryBlock();
        bytes[24] = 'x'; // magic, count, hash and length come first
        juce::MemoryInputStream in (bytes, false);
        ASSERT_TRUE (damagedCache.readFromStream (in));
    }

    struct Case { juce::AudioThumbnailCache* cache; juce::int64 hash; bool opened; };

    for (const auto& c : { Case { &cache, 500, false }, Case { &damagedCache, 600, true } })
    {
        SCOPED_TRACE (c.hash);
        std::atomic<int> opens { 0 };
        VeltrinAudioThumbnail thumb (spb, formats, *c.cache);
        ASSERT_TRUE (thumb.setSource (new MemorySource (wav, c.hash, &opens)));

        if (! c.opened)
        {
            EXPECT_TRUE (thumb.isFullyLoaded());
            EXPECT_EQ (saved (thumb), saved (stored));
            EXPECT_FALSE (editortest::inkBounds (draw (thumb, 0.0, thumb.getTotalLength()), juce::Colours::black).isEmpty());
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            EXPECT_EQ (opens.load(), 0);
        }
        else
        {
            EXPECT_GT (opens.load(), 0);
            EXPECT_TRUE (waitUntilLoaded (thumb));
        }

        // The writer feed counts the final partial block whole; the reader stops at the end.
        EXPECT_DOUBLE_EQ (thumb.getTotalLength(), c.opened ? audio.getNumSamples() / rate : stored.getTotalLength());
    }
}
} // namespace
