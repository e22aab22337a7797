/*
 * Checks the pictures that Artwork hands out by name: their sizes, their life in JUCE's image
 * cache, the on, off and hover sets of the buttons, and the order of the frames in the film
 * strips. Pictures are compared pixel by pixel or by counting pixels near a fill colour, so no
 * reference files are needed. The tests share the pixel comparison and otherwise stand alone.
 */
#include "EditorTestSupport.h"
#include "widgets/Artwork.h"

namespace
{
// Two null images have equal, empty bounds and so count as the same here. The toggle test
// therefore asserts validity before it compares.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    // Pictures of different sizes differ, and equal bounds keep each x and y below inside both
    // images.
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}
} // namespace

TEST (Artwork, PicturesHaveTheirSizesAndRepaintIdentically)
{
    struct Case { const char* name; int w, h; };

    // The strips' lengths are frame size times frame count: 52 x 6656 holds 128 frames of 52
    // pixels, and 4600 x 139 holds 100 frames 46 pixels wide.
    for (const auto& c : { Case { Artwork::mainBackground, 2776, 1768 }, Case { Artwork::logo, 128, 35 },
                           Case { Artwork::mixerKnobStrip, 52, 6656 }, Case { Artwork::thresholdStrip, 239, 5248 },
                           Case { Artwork::sliceRollBackground, 2242, 1110 }, Case { Artwork::drumRoutingBox, 58, 58 },
                           Case { Artwork::bassRoutingBox, 59, 58 },
                           Case { Artwork::pageKnobStrip, 90, 11520 }, Case { Artwork::stretchSelectorStrip, 474, 74 },
                           Case { Artwork::routingSelectorStrip, 720, 74 }, Case { Artwork::meterStrip, 4600, 139 },
                           Case { Artwork::sideChainMeterStrip, 4600, 139 },
                           Case { Artwork::settingsBackground, 1353, 761 },
                           Case { Artwork::sequencerPageBackground, 2242, 1110 } })
    {
        // A juce::Image is a shared handle to its pixels. The deep copy keeps a first painting to
        // compare with later, and it leaves no reference on the cached picture, which would stop
        // the cache from dropping it.
        const auto first = Artwork::get (c.name).createCopy();
        ASSERT_TRUE (first.isValid()) << c.name;
        EXPECT_EQ (first.getWidth(), c.w) << c.name;
        EXPECT_EQ (first.getHeight(), c.h) << c.name;
        EXPECT_EQ (Artwork::getSize (c.name), juce::Rectangle<int> (c.w, c.h));

        // Taken from the image cache while it holds the picture...
        {
            // The inner block ends this handle's life before the cache is emptied: JUCE releases
            // only those pictures that nobody else holds. Comparing two juce::Image objects tests
            // whether they share the same pixel data, so equality here means one picture and not
            // two alike.
            const auto cached = Artwork::get (c.name);
            EXPECT_EQ (cached, juce::ImageCache::getFromHashCode (Artwork::getHashCode (c.name)));
            EXPECT_EQ (Artwork::get (c.name), cached);
        }

        // ...and painted again to the same pixels once the cache has dropped it.
        juce::ImageCache::setCacheTimeout (0);
        juce::ImageCache::releaseUnusedImages();
        // Without this check a picture still in the cache would be handed out again, and the
        // comparison below would prove nothing about repainting.
        EXPECT_FALSE (juce::ImageCache::getFromHashCode (Artwork::getHashCode (c.name)).isValid());

        const auto repainted = Artwork::get (c.name);
        EXPECT_TRUE (samePixels (first, repainted)) << c.name;
    }

    // An unknown name gives a null image and an empty size instead of a failure, so a misspelt
    // name shows up as an invalid picture.
    EXPECT_FALSE (Artwork::get ("no such picture").isValid());
    EXPECT_TRUE (Artwork::getSize ("no such picture").isEmpty());
}

TEST (Artwork, ToggleSetsHaveThreeDistinctPicturesOfOneSize)
{
    struct Case { const char* set; int w, h; };

    for (const auto& c : { Case { Artwork::cropButton, 153, 41 }, Case { Artwork::playToEndButton, 153, 41 },
                           Case { Artwork::syncButton, 153, 41 }, Case { Artwork::presetsTab, 244, 41 },
                           Case { Artwork::samplesTab, 244, 41 }, Case { Artwork::settingsButton, 152, 52 },
                           Case { Artwork::mainEditorTab, 349, 57 }, Case { Artwork::sliceSequencerTab, 289, 58 },
                           Case { Artwork::drumSequencerTab, 229, 58 }, Case { Artwork::bassSequencerTab, 229, 58 },
                           Case { Artwork::playlistTab, 289, 58 }, Case { Artwork::patternModeButton, 111, 58 },
                           Case { Artwork::songModeButton, 111, 58 }, Case { Artwork::playButton, 58, 58 },
                           Case { Artwork::stopButton, 57, 58 }, Case { Artwork::sliceMuteButton, 59, 58 },
                           Case { Artwork::drumMuteButton, 59, 57 }, Case { Artwork::bassMuteButton, 59, 58 },
                           Case { Artwork::loopButton, 153, 58 }, Case { Artwork::reverseButton, 154, 58 },
                           Case { Artwork::preserveFormantsButton, 154, 58 }, Case { Artwork::sliceLoopButton, 153, 45 },
                           Case { Artwork::sliceReverseButton, 153, 45 }, Case { Artwork::velocityLaneSwitch, 100, 40 },
                           Case { Artwork::panningLaneSwitch, 100, 40 }, Case { Artwork::sideChainSwitch, 50, 40 },
                           Case { Artwork::trackMuteSwitch, 50, 40 }, Case { Artwork::createBankButton, 120, 62 },
                           Case { Artwork::savePresetButton, 120, 62 }, Case { Artwork::initPresetButton, 114, 62 },
                           Case { Artwork::previousButton, 49, 62 }, Case { Artwork::nextButton, 56, 62 } })
    {
        // A set is asked for by its base name. The single pictures carry a suffix, as the size
        // query with "On" further down shows.
        const auto images = Artwork::getToggleImages (c.set);

        for (const auto& image : { images.on, images.off, images.over })
        {
            // This must be an assertion that stops the test: the pixel comparisons after the loop
            // would take two null images for equal.
            ASSERT_TRUE (image.isValid()) << c.set;
            EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (c.w, c.h)) << c.set;
        }

        // On, off and hover look different from each other.
        EXPECT_FALSE (samePixels (images.on, images.off)) << c.set;
        EXPECT_FALSE (samePixels (images.off, images.over)) << c.set;
        EXPECT_EQ (Artwork::getSize (juce::String (c.set) + "On"), juce::Rectangle<int> (c.w, c.h));
    }

    EXPECT_FALSE (Artwork::getToggleImages ("noSuchSet").on.isValid());
}

TEST (Artwork, StripFramesRunFromMinimumToMaximum)
{
    // Later frames of the knobs, bars and meters hold more accent colour than earlier ones
    // (each step of the travel shows).
    const auto frameArea = [] (const juce::Image& strip, int frames, bool vertical, int frame)
    {
        // Multiplying before dividing gives the frame's offset: frame 3 of the 6656 pixel high
        // strip starts at 3 * 6656 / 128 = 156, which is three frames of 52.
        return vertical ? juce::Rectangle<int> (0, frame * strip.getHeight() / frames, strip.getWidth(), strip.getHeight() / frames)
                        : juce::Rectangle<int> (frame * strip.getWidth() / frames, 0, strip.getWidth() / frames, strip.getHeight());
    };

    // The accent (or other fill) pixels of an area: their number and the mean of their x positions.
    const auto accentPixels = [] (const juce::Image& strip, juce::Rectangle<int> area, juce::Colour fill = juce::Colour (0xff73e6cd))
    {
        int n = 0;
        double sumX = 0.0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (editortest::colourNear (strip.getPixelAt (x, y), fill, 40))
                {
                    ++n;
                    // The position is measured from the frame's own left edge, so means from
                    // different frames can be compared.
                    sumX += x - area.getX();
                }

        // An area without a matching pixel gives a mean of 0.0 and avoids a division by zero. The
        // count has to be checked as well to tell this from a light at the left edge.
        return std::pair { n, n > 0 ? sumX / n : 0.0 };
    };

    // The fill defaults to the accent colour, and the side chain meter is the one strip in the
    // list that names another.
    struct Case { const char* name; int frames; bool vertical; juce::uint32 fill = 0xff73e6cd; };

    for (const auto& c : { Case { Artwork::mixerKnobStrip, 128, true }, Case { Artwork::thresholdStrip, 128, true },
                           Case { Artwork::pageKnobStrip, 128, true }, Case { Artwork::meterStrip, 100, false },
                           Case { Artwork::sideChainMeterStrip, 100, false, 0xffe97e5b } })
    {
        const auto strip = Artwork::get (c.name);
        const auto at = [&] (int frame)
        {
            return accentPixels (strip, frameArea (strip, c.frames, c.vertical, frame), juce::Colour (c.fill)).first;
        };
        EXPECT_LT (at (0), at (c.frames - 1)) << c.name;
        // The inner frames are compared too, 32 with 96 of 128 and 25 with 75 of 100, so a strip
        // that is right at its two ends alone does not pass.
        EXPECT_LT (at (c.frames / 4), at (c.frames * 3 / 4)) << c.name;
    }

    // The selectors light one position per frame, further right in each later frame.
    for (const auto& [name, frames] : { std::pair { Artwork::stretchSelectorStrip, 3 }, std::pair { Artwork::routingSelectorStrip, 4 } })
    {
        const auto strip = Artwork::get (name);
        // Any mean is at least 0, so the first frame passes the comparison and sets the mark for
        // the next one.
        double lastX = -1.0;

        for (int frame = 0; frame < frames; ++frame)
        {
            const auto [n, meanX] = accentPixels (strip, frameArea (strip, frames, false, frame));
            // More than 100 pixels are asked for, so a few stray pixels of a similar colour do not
            // pass for a lit position.
            EXPECT_GT (n, 100) << name << " " << frame;
            EXPECT_GT (meanX, lastX) << name << " " << frame;
            lastX = meanX;
        }
    }
}
