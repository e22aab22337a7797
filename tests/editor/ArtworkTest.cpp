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

    for (const auto& c : { Case { Artwork::mainBackground, 2776, 1768 }, Case { Artwork::logo, 128, 35 } })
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
