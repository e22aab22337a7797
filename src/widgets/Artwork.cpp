#include "Artwork.h"
#include "VeltrinLookAndFeels.h"

namespace
{
    // Product palette.
    const juce::Colour accent (0xff73e6cd);
    const juce::Colour window (0xff141414);
    const juce::Colour base (0xff1b1c21);
    const juce::Colour column (0xff202126);
    const juce::Colour panel (0xff27282f);
    const juce::Colour panelLine (0xff37373e);
    const juce::Colour raised (0xff2b2c33);

    void paintMainBackground (juce::Graphics& g, int w, int h)
    {
        g.fillAll (base);

        // Top bar over the editing area.
        g.setGradientFill (juce::ColourGradient (raised, 0.0f, 0.0f, base, 0.0f, 90.0f, false));
        g.fillRect (533, 0, w - 533, 90);

        // Browser column on the left, with an accent edge.
        g.setColour (column);
        g.fillRect (0, 0, 533, h);
        g.setColour (window);
        g.fillRect (22, 150, 490, h - 250);
        g.setColour (accent.withAlpha (0.6f));
        g.fillRect (531, 0, 2, h);

        // Slicer panel and sequencer pages.
        const auto drawPanel = [&g] (juce::Rectangle<float> r)
        {
            g.setColour (panel);
            g.fillRoundedRectangle (r, 10.0f);
            g.setColour (panelLine);
            g.drawRoundedRectangle (r.reduced (1.0f), 10.0f, 2.0f);
        };

        drawPanel ({ 549.0f, 96.0f, 2212.0f, 470.0f });
        drawPanel ({ 540.0f, 660.0f, 2228.0f, 1094.0f });

        // Tab row above the pages.
        g.setColour (window);
        g.fillRoundedRectangle (540.0f, 584.0f, 2228.0f, 70.0f, 8.0f);

        // A faint bar grid in the slicer panel.
        g.setColour (panelLine.withAlpha (0.5f));
        for (int x = 600; x < 2740; x += 128)
            g.fillRect (x, 130, 1, 400);

        g.setColour (accent.withAlpha (0.35f));
        g.fillRect (600, 330, 2120, 2);
    }

    void paintLogo (juce::Graphics& g, int w, int h)
    {
        // A loop cut into slices, then the product's name.
        g.setColour (accent);
        const float mid = (float) h * 0.5f;

        for (int i = 0; i < 6; ++i)
        {
            const float x = 3.0f + (float) i * 5.0f;
            const float amp = (i % 2 == 0 ? 0.75f : 0.45f) * mid;
            g.fillRoundedRectangle (x, mid - amp, 3.0f, amp * 2.0f, 1.5f);
        }

        g.fillRect (34, 4, 1, h - 8);

        g.setColour (juce::Colour (0xffbec0c3));
        g.setFont (juce::Font (MorvaskLookAndFeel::getEmbeddedTypeface()).withHeight (20.0f).withExtraKerningFactor (0.05f));
        g.drawFittedText ("CUTWYN", juce::Rectangle<int> (40, 0, w - 41, h), juce::Justification::centredLeft, 1, 0.8f);
    }

    struct Entry
    {
        const char* name;
        int width, height;
        void (*paint) (juce::Graphics&, int, int);
    };

    const Entry entries[] = {
        { Artwork::mainBackground, 2776, 1768, paintMainBackground },
        { Artwork::logo, 128, 35, paintLogo },
    };

    const Entry* find (const juce::String& name)
    {
        for (auto& e : entries)
            if (name == e.name)
                return &e;

        return nullptr;
    }
}

juce::int64 Artwork::getHashCode (const juce::String& name)
{
    return (juce::String ("veltrin.artwork.") + name).hashCode64();
}

juce::Rectangle<int> Artwork::getSize (const juce::String& name)
{
    if (auto* e = find (name))
        return { e->width, e->height };

    return {};
}

juce::Image Artwork::get (const juce::String& name)
{
    const auto* e = find (name);

    if (e == nullptr)
        return {};

    const auto hash = getHashCode (name);
    auto image = juce::ImageCache::getFromHashCode (hash);

    if (image.isValid())
        return image;

    // Painted in software so the pixels do not depend on a graphics driver.
    image = juce::Image (juce::Image::ARGB, e->width, e->height, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        e->paint (g, e->width, e->height);
    }

    juce::ImageCache::addImageToCache (image, hash);
    return image;
}
