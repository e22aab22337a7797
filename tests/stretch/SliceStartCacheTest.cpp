#include <gtest/gtest.h>
#include "engine/stretch/SliceStartCache.h"
#include "support/SampleSupport.h"
#include "support/TestSupport.h"

#include <functional>
#include <thread>

// The slice-start cache's worker publishes new entries while "voices" on other threads look
// them up and read them; the entries are what a settled stretcher renders for each slice.
namespace
{
    constexpr double rate = 44100.0;

    // Sets up a note the way a voice does, at a pitch that the test changes under way.
    struct TestClient : public SliceStartCache::Client
    {
        bool prepareNoteStart (SlicerPlayer& player, ZTXStretch& stretcher, int note, bool) const override
        {
            player.useUnstretchedAudio = true;
            player.startSlice (note);
            stretcher.setTimeRatio (0.8);
            stretcher.setPitch (pitch.load());
            stretcher.setFormant (0.0);
            stretcher.setFormantCorrection (true);
            return true;
        }

        double getOutputRate() const override { return rate; }

        std::atomic<double> pitch { 3.0 };
    };

    void setUpSample (Sample& sample)
    {
        const int frames = 4 * 22050;
        auto loop = testsupport::makeHits ({ 0, 22050, 44100, 66150 }, frames, rate, 2, 0.8f, 0.08);
        auto tone = testsupport::makeSine (220.0, rate, frames / rate, 2, 0.2f);

        for (int c = 0; c < 2; ++c)
            loop.addFrom (c, 0, tone, c, 0, frames);

        testsupport::setSampleAudio (sample, std::move (loop), rate);

        juce::Array<double, juce::CriticalSection> points;
        points.addArray (juce::Array<double> { 0.0, 0.5, 1.0, 1.5, 2.0 });
        sample.replaceSlicePoints (points);
    }
}

TEST (SliceStartCache, EntriesChangeHandsSafelyAndMatchASettledStretcher)
{
    Sample sample (true);
    setUpSample (sample);
    const int base = sample.baseNote.load();

    TestClient client;
    auto cache = std::make_shared<SliceStartCache> (sample);
    cache->addClient (&client);
    ASSERT_TRUE (cache->waitUntilCurrent (20000));

    // A voice: looks up every slice over and over, reading the frames of what it finds.
    std::atomic<bool> stop { false };
    std::atomic<int> found { 0 };
    double checksum = 0.0;

    std::thread voice ([&]
    {
        SlicerPlayer player (sample);
        ZTXStretch stretcher (player);
        player.setOutputSampleRate (rate);
        stretcher.prepare (2, 512, rate);

        while (! stop.load())
        {
            for (int k = 0; k < 4; ++k)
            {
                client.prepareNoteStart (player, stretcher, base + k, false);

                if (auto entry = cache->find (k, cache->makeKey (player, stretcher)))
                {
                    ++found;

                    for (int i = 0; i < entry->numFrames; i += 64)
                        checksum += entry->audio.getSample (0, i);
                }
            }
        }
    });

    // Meanwhile the settings change, and the worker renders and publishes again and again.
    for (int round = 0; round < 6; ++round)
    {
        client.pitch = round % 2 == 0 ? -2.0 : 3.0;
        cache->settingsChanged();
        ASSERT_TRUE (cache->waitUntilCurrent (20000));
    }

    stop = true;
    voice.join();
    EXPECT_GT (found.load(), 0);
    EXPECT_TRUE (std::isfinite (checksum));

    // Each entry is exactly what a stretcher of its own renders from a settled reset.
    SlicerPlayer player (sample);
    ZTXStretch stretcher (player);
    player.setOutputSampleRate (rate);
    stretcher.prepare (2, 512, rate);
    juce::AudioBuffer<float> expected (2, SliceStartCache::startFrames);

    for (int k = 0; k < 4; ++k)
    {
        client.prepareNoteStart (player, stretcher, base + k, false);
        auto entry = cache->find (k, cache->makeKey (player, stretcher));
        ASSERT_NE (entry, nullptr) << k;

        stretcher.resetSettled();

        // (A fill gives at most the stretcher's ring.)
        for (int done = 0; done < entry->numFrames; done += 4096)
        {
            const int n = juce::jmin (4096, entry->numFrames - done);
            float* channels[2] { expected.getWritePointer (0, done), expected.getWritePointer (1, done) };
            stretcher.fill (channels, 0, n);
            stretcher.read (channels, n);
        }

        float difference = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < entry->numFrames; ++i)
                difference = juce::jmax (difference, std::abs (entry->audio.getSample (c, i) - expected.getSample (c, i)));

        EXPECT_EQ (difference, 0.0f) << k;
        EXPECT_GT (entry->audio.getMagnitude (0, 0, entry->numFrames), 0.05f) << k;
    }

    // Moved slice points: the slice's start is stale until the worker has rendered it again.
    juce::Array<double, juce::CriticalSection> points;
    points.addArray (juce::Array<double> { 0.0, 0.4, 1.0, 1.5, 2.0 });
    sample.replaceSlicePoints (points);
    client.prepareNoteStart (player, stretcher, base + 1, false);
    EXPECT_EQ (cache->find (1, cache->makeKey (player, stretcher)), nullptr);

    ASSERT_TRUE (cache->waitUntilCurrent (20000));
    client.prepareNoteStart (player, stretcher, base + 1, false);
    EXPECT_NE (cache->find (1, cache->makeKey (player, stretcher)), nullptr);

    cache->removeClient (&client);
}

TEST (SliceStartCache, AllEntriesTogetherStayWithinTheBudget)
{
    for (int slices = 1; slices <= SliceStartCache::maxSlices; ++slices)
    {
        const int frames = SliceStartCache::startFramesFor (slices);
        EXPECT_GE (frames, SliceStartCache::minStartFrames) << slices;
        EXPECT_LE (frames, SliceStartCache::startFrames) << slices;
        EXPECT_LE ((juce::int64) frames * slices, (juce::int64) SliceStartCache::startFramesBudget) << slices;
    }

    // A loop of a few slices gets the full length.
    EXPECT_EQ (SliceStartCache::startFramesFor (33), SliceStartCache::startFrames);
}

TEST (SliceStartCache, RenderingAgainAfterAChangeNeverHoldsTwoSets)
{
    // Every entry goes stale with a new pitch: the new set replaces the old one slice by slice,
    // never on top of it.
    Sample sample (true);
    setUpSample (sample);

    TestClient client;
    auto cache = std::make_shared<SliceStartCache> (sample);
    cache->addClient (&client);
    ASSERT_TRUE (cache->waitUntilCurrent (20000));

    const auto oneSet = cache->getFramesHeld();
    ASSERT_GT (oneSet, 0);
    EXPECT_EQ (cache->getMostFramesHeld(), oneSet);
    const int rendersBefore = cache->getNumRenders();

    for (double pitch : { 5.0, -2.0 })
    {
        client.pitch = pitch;
        cache->settingsChanged();
        ASSERT_TRUE (cache->waitUntilCurrent (20000));
    }

    EXPECT_GT (cache->getNumRenders(), rendersBefore);
    EXPECT_EQ (cache->getFramesHeld(), oneSet);
    EXPECT_LE (cache->getMostFramesHeld(), oneSet);
    cache->removeClient (&client);
}

TEST (SliceStartCache, ItsThreadEndsWithinABlockWhateverItRenders)
{
    // The cache is destroyed while its worker is in the middle of a slice's entry, on a machine
    // that keeps the worker from its core for a while: the worker leaves the entry at the next
    // block it would render, and is never cut off (which would abort the process).
    Sample sample (true);
    setUpSample (sample);
    TestClient client;

    static std::atomic<int> blocksRendered, blocksAfterTheRequest;
    blocksRendered = 0;
    blocksAfterTheRequest = 0;

    SliceStartCache::renderBlockHook = [] (const std::function<bool()>& exitRequested)
    {
        blocksAfterTheRequest += exitRequested() ? 1 : 0;

        // The third block of the first entry: held here until the destruction has asked the
        // worker to end, as a busy machine would hold it.
        if (++blocksRendered == 3)
            while (! exitRequested())
                std::this_thread::yield();
    };

    auto cache = std::make_unique<SliceStartCache> (sample);
    cache->addClient (&client);

    while (blocksRendered.load() < 3)
        std::this_thread::yield();

    cache.reset();
    SliceStartCache::renderBlockHook = nullptr;

    // An entry has 16 blocks at least; the worker rendered none of them after the request.
    EXPECT_EQ (blocksAfterTheRequest.load(), 0);
    EXPECT_EQ (blocksRendered.load(), 3);
}
