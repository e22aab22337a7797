#include "EditorTestSupport.h"
#include "widgets/Artwork.h"

namespace
{
bool samePixels (const juce::Image& a, const juce::Image& b)
{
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

    for (const auto& c : { Case { Artwork::mainBackground, 2776, 1768 }, Case { Artwork::logo, 128, 35 },
                           Case { Artwork::mixerKnobStrip, 52, 6656 }, Case { Artwork::thresholdStrip, 239, 5248 },
                           Case { Artwork::sliceRollBackground, 2242, 1110 }, Case { Artwork::drumRoutingBox, 58, 58 },
                           Case { Artwork::bassRoutingBox, 59, 58 } })
    {
        const auto first = Artwork::get (c.name).createCopy();
        ASSERT_TRUE (first.isValid()) << c.name;
        EXPECT_EQ (first.getWidth(), c.w) << c.name;
        EXPECT_EQ (first.getHeight(), c.h) << c.name;
        EXPECT_EQ (Artwork::getSize (c.name), juce::Rectangle<int> (c.w, c.h));

        // Taken from the image cache while it holds the picture...
        {
            const auto cached = Artwork::get (c.name);
            EXPECT_EQ (cached, juce::ImageCache::getFromHashCode (Artwork::getHashCode (c.name)));
            EXPECT_EQ (Artwork::get (c.name), cached);
        }

        // ...and painted again to the same pixels once the cache has dropped it.
        juce::ImageCache::setCacheTimeout (0);
        juce::ImageCache::releaseUnusedImages();
        EXPECT_FALSE (juce::ImageCache::getFromHashCode (Artwork::getHashCode (c.name)).isValid());

        const auto repainted = Artwork::get (c.name);
        EXPECT_TRUE (samePixels (first, repainted)) << c.name;
    }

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
                           Case { Artwork::drumMuteButton, 59, 57 }, Case { Artwork::bassMuteButton, 59, 58 } })
    {
        const auto images = Artwork::getToggleImages (c.set);

        for (const auto& image : { images.on, images.off, images.over })
        {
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
    // Consecutive frames differ (each step of the travel shows), and the first frame of
    // the threshold bar holds less accent colour than the last.
    const auto accentPixels = [] (const juce::Image& strip, int frame, int w, int h)
    {
        int n = 0;

        for (int y = frame * h; y < (frame + 1) * h; ++y)
            for (int x = 0; x < w; ++x)
                if (editortest::colourNear (strip.getPixelAt (x, y), juce::Colour (0xff73e6cd), 40))
                    ++n;

        return n;
    };

    struct Case { const char* name; int w, h; };

    for (const auto& c : { Case { Artwork::mixerKnobStrip, 52, 52 }, Case { Artwork::thresholdStrip, 239, 41 } })
    {
        const auto strip = Artwork::get (c.name);
        EXPECT_LT (accentPixels (strip, 0, c.w, c.h), accentPixels (strip, 127, c.w, c.h)) << c.name;
        EXPECT_LT (accentPixels (strip, 32, c.w, c.h), accentPixels (strip, 96, c.w, c.h)) << c.name;
    }
}
