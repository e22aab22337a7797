// Markers and the Start-End region are dragged on the message thread while a host renders
// slice notes: the two threads take the callback lock and the slice points in one order.

#include "ConcurrencyTestSupport.h"
#include "editor/SampleDisplay.h"

using namespace concurrencytest;

using testsupport::mouseAt;

TEST (MarkerDrag, DraggingMarkersAndTheRegionWhileSlicesPlayNeverDeadlocks)
{
    auto processor = makeProcessor();
    ASSERT_TRUE (loadLoop (*processor, writeLoopFile ("drag 120BPM.wav")));
    auto& loop = processor->loopSample;

    juce::Array<double, juce::CriticalSection> points;
    points.addArray (juce::Array<double> { 0.25, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5 });
    loop.replaceSlicePoints (points);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::Slider zoom;
    zoom.setRange (0.0, 1.0);
    SampleDisplay display (formats, zoom);
    display.setSize (2212, 446);
    display.setSample (&loop);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return display.showsAudio(); }, 10000));

    HostRenderThread render (*processor, 32, 512, SliceNotes (loop.baseNote.load()));
    render.start();
    ASSERT_TRUE (render.waitForBlocks (10));

    {
        const Watchdog watchdog ("Dragging markers while slices play", 60);
        constexpr int waveY = 200, regionY = 15;
        juce::Random random (7);

        for (int round = 0; round < 150; ++round)
        {
            // A slice marker dragged back and forth, then the whole region.
            const int marker = display.timeToX (loop.getSlicePoint (3));
            display.mouseDown (mouseAt (display, marker, waveY));

            for (int step = 1; step <= 6; ++step)
                display.mouseDrag (mouseAt (display, marker + (step % 2 == 0 ? -1 : 1) * random.nextInt (40), waveY));

            display.mouseUp (mouseAt (display, marker, waveY));

            const int inside = display.timeToX (loop.getSlicePoint (2));
            display.mouseDown (mouseAt (display, inside, regionY));

            for (int step = 1; step <= 6; ++step)
                display.mouseDrag (mouseAt (display, inside + (step % 2 == 0 ? -20 : 20), regionY));

            display.mouseUp (mouseAt (display, inside, regionY));
            testsupport::runMessageLoop (1);
        }

        // The render thread is still going.
        EXPECT_TRUE (render.waitForBlocks (10));
    }

    render.stop();
    EXPECT_GT (render.getSummary().blocks, 20);
    EXPECT_EQ (render.getSummary().nonFiniteSamples, 0);
    EXPECT_EQ (loop.getNumSlicePoints(), 8);

    // Afterwards a note still sounds: the drags left the processor playing and the slices
    // playable.
    EXPECT_TRUE (aNoteStillSounds (*processor));
}
