/*
 * Paints the interface's pictures in code, each under a name and at a fixed pixel size. A table
 * built on the first lookup pairs every name with its size and a painter; get finds the entry,
 * returns the picture from JUCE's image cache if it is there, and otherwise paints it and puts it
 * in the cache. Knobs, meters and selectors are strips: one tall or wide picture holding a frame
 * per position, cut up by integer division. Buttons and tabs come in sets of three pictures, which
 * getToggleImages fetches by suffix. A name the table does not hold gives a null image or an empty
 * rectangle.
 */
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

    // The panels, tab row and grid sit at fixed pixels that suit the 2776 x 1768 entry in the
    // table; w and h only stretch the backdrop, top bar and browser column. A new size there
    // therefore needs new numbers here too.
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
        // At a height of 1768 this field runs from 150 to 1668, which leaves 100 pixels of the
        // column free below it.
        g.fillRect (22, 150, 490, h - 250);
        g.setColour (accent.withAlpha (0.6f));
        g.fillRect (531, 0, 2, h);

        // Slicer panel and sequencer pages.
        const auto drawPanel = [&g] (juce::Rectangle<float> r)
        {
            g.setColour (panel);
            g.fillRoundedRectangle (r, 10.0f);
            g.setColour (panelLine);
            // A 2 pixel stroke reaches 1 pixel to each side of its path, so the path is drawn in
            // by 1 to keep the outline on the filled shape.
            g.drawRoundedRectangle (r.reduced (1.0f), 10.0f, 2.0f);
        };

        drawPanel ({ 549.0f, 96.0f, 2212.0f, 470.0f });
        drawPanel ({ 540.0f, 660.0f, 2228.0f, 1094.0f });

        // Tab row above the pages.
        g.setColour (window);
        g.fillRoundedRectangle (540.0f, 584.0f, 2228.0f, 70.0f, 8.0f);

        // A faint bar grid in the slicer panel.
        g.setColour (panelLine.withAlpha (0.5f));
        // Lines fall at 600, 728 and so on up to 2648, the last step below 2740, so all of them
        // stay inside the slicer panel, which ends at 2761.
        for (int x = 600; x < 2740; x += 128)
            g.fillRect (x, 130, 1, 400);

        g.setColour (accent.withAlpha (0.35f));
        // The grid lines run from 130 to 530, so this line crosses them at their middle.
        g.fillRect (600, 330, 2120, 2);
    }

    void paintLogo (juce::Graphics& g, int w, int h)
    {
        // A loop cut into slices, then the product's name.
        g.setColour (accent);
        const float mid = (float) h * 0.5f;

        for (int i = 0; i < 6; ++i)
        {
            // Bars 3 pixels wide at a pitch of 5: the last one covers 28 to 31, clear of the
            // divider at 34.
            const float x = 3.0f + (float) i * 5.0f;
            // Half the bar's height, measured from the middle line. At a height of 35 the bars are
            // in turn about 26 and 16 pixels tall.
            const float amp = (i % 2 == 0 ? 0.75f : 0.45f) * mid;
            g.fillRoundedRectangle (x, mid - amp, 3.0f, amp * 2.0f, 1.5f);
        }

        g.fillRect (34, 4, 1, h - 8);

        g.setColour (juce::Colour (0xffbec0c3));
        g.setFont (juce::Font (MorvaskLookAndFeel::getEmbeddedTypeface()).withHeight (20.0f).withExtraKerningFactor (0.05f));
        // The text starts right of the divider and may be squeezed to 80 percent of its width
        // before it is cut short.
        g.drawFittedText ("CUTWYN", juce::Rectangle<int> (40, 0, w - 41, h), juce::Justification::centredLeft, 1, 0.8f);
    }

    // One knob frame per step of the travel: a dark body with a ring, the value arc in
    // the accent colour from the lowest position, and a pointer.
    void paintKnobStrip (juce::Graphics& g, int w, int h, int frames)
    {
        // Integer division: a height that is not a multiple of the frame count leaves blank rows
        // at the bottom of the strip, and a reader that divides the height in another way would
        // drift from frame to frame.
        const int frameHeight = h / frames;
        // JUCE measures these angles clockwise from twelve o'clock. The travel starts at 225
        // degrees, lower left, and ends at 495, which is 135 a full turn later, lower right.
        // Keeping the end above the start lets the angle grow evenly through the top, reached at
        // half travel.
        const float start = juce::MathConstants<float>::pi * 1.25f;
        const float end = juce::MathConstants<float>::pi * 2.75f;

        for (int i = 0; i < frames; ++i)
        {
            // Dividing by one less than the count puts the first frame at 0 and the last at
            // exactly 1; five frames would give 0, 0.25, 0.5, 0.75 and 1. A strip needs at least
            // two frames, or this divides zero by zero.
            const float proportion = (float) i / (float) (frames - 1);
            const auto frame = juce::Rectangle<float> (0.0f, (float) (i * frameHeight), (float) w, (float) frameHeight);
            // The ring is 4 pixels in from the frame's nearer edges. Its stroke reaches 1.5 pixels
            // outwards, so it does not run into the next frame of the strip.
            const float size = juce::jmin (frame.getWidth(), frame.getHeight()) - 8.0f;
            const auto body = frame.withSizeKeepingCentre (size, size);
            const auto centre = body.getCentre();
            const float radius = size * 0.5f;
            const float angle = start + proportion * (end - start);

            juce::Path track;
            track.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, start, end, true);
            g.setColour (panelLine);
            g.strokePath (track, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

            // At the lowest position the arc would have no length, so that frame shows the bare
            // track.
            if (i > 0)
            {
                juce::Path value;
                value.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, start, angle, true);
                g.setColour (accent);
                g.strokePath (value, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            }

            // The body stops 6 pixels inside the ring's centre line, so a gap stays visible
            // between the two.
            const auto inner = body.reduced (6.0f);
            g.setGradientFill (juce::ColourGradient (raised.brighter (0.3f), inner.getX(), inner.getY(),
                                                     base, inner.getRight(), inner.getBottom(), false));
            g.fillEllipse (inner);
            g.setColour (window);
            g.drawEllipse (inner, 1.0f);

            // The point is found with the same angle convention as the arc, so the pointer aims at
            // the end of the lit part. It runs from 30 percent of the body's radius to 3 pixels
            // short of its edge.
            const auto tip = centre.getPointOnCircumference (inner.getWidth() * 0.5f - 3.0f, angle);
            const auto from = centre.getPointOnCircumference (inner.getWidth() * 0.15f, angle);
            g.setColour (juce::Colour (0xffd3d3d3));
            g.drawLine ({ from, tip }, 2.5f);
        }
    }

    // Supplies the frame count so that the painter fits the three-argument signature the table
    // stores; the mixer and page knob strips do the same with their own counts.
    void paintSmallKnobStrip (juce::Graphics& g, int w, int h)
    {
        paintKnobStrip (g, w, h, Artwork::smallKnobFrames);
    }

    void paintMixerKnobStrip (juce::Graphics& g, int w, int h)
    {
        paintKnobStrip (g, w, h, Artwork::mixerKnobFrames);
    }

    // A horizontal bar per frame: a dark groove filled in the accent colour from the left,
    // with a light handle at the end of the fill.
    void paintThresholdStrip (juce::Graphics& g, int w, int h)
    {
        // The frame count must divide the strip's height in the table, and must be at least two
        // for the share below.
        const int frames = Artwork::thresholdFrames;
        const int frameHeight = h / frames;

        for (int i = 0; i < frames; ++i)
        {
            const float proportion = (float) i / (float) (frames - 1);
            const auto frame = juce::Rectangle<float> (0.0f, (float) (i * frameHeight), (float) w, (float) frameHeight);
            // The vertical inset always leaves a groove 10 pixels high in the middle of the frame,
            // whatever the frame's height.
            const auto groove = frame.reduced (8.0f, (float) frameHeight * 0.5f - 5.0f);

            g.setColour (window);
            g.fillRoundedRectangle (groove, 5.0f);
            g.setColour (panelLine);
            g.drawRoundedRectangle (groove, 5.0f, 1.0f);

            // Never narrower than the groove is high, so that the rounded ends keep their shape.
            // With a 223 pixel groove, shares of 0, 0.5 and 1 give 10, 111.5 and 223 pixels;
            // frames below about 4.5 percent look the same.
            const float fillWidth = juce::jmax (10.0f, groove.getWidth() * proportion);
            g.setColour (accent);
            g.fillRoundedRectangle (groove.withWidth (fillWidth), 5.0f);

            // The handle straddles the end of the fill. At full travel it passes the groove by 1
            // pixel, within the 8 pixel margin.
            const float handleX = groove.getX() + fillWidth - 5.0f;
            g.setColour (juce::Colour (0xffd3d3d3));
            g.fillRoundedRectangle (handleX, frame.getY() + 6.0f, 6.0f, frame.getHeight() - 12.0f, 3.0f);
        }
    }

    void paintPageKnobStrip (juce::Graphics& g, int w, int h)
    {
        paintKnobStrip (g, w, h, Artwork::pageKnobFrames);
    }

    // A row of position cells per frame, the frame's own position lit in the accent
    // colour; the captions name the positions.
    void paintSelectorStrip (juce::Graphics& g, int w, int h, const juce::StringArray& captions)
    {
        // The captions set both the number of frames and the number of cells in each, so the list
        // must not be empty: the next line divides by its size. Three captions on a width of 474
        // give frames of 158 pixels.
        const int frames = captions.size();
        const int frameWidth = w / frames;
        const auto font = juce::Font (MorvaskLookAndFeel::getEmbeddedTypeface()).withHeight ((float) h * 0.36f);

        for (int i = 0; i < frames; ++i)
        {
            const auto frame = juce::Rectangle<float> ((float) (i * frameWidth), 0.0f, (float) frameWidth, (float) h).reduced (2.0f, 8.0f);
            g.setColour (window);
            g.fillRoundedRectangle (frame, 6.0f);
            g.setColour (panelLine);
            g.drawRoundedRectangle (frame, 6.0f, 1.5f);

            // The cells share what is left inside a 4 pixel border. A 158 pixel frame is 154 after
            // its inset, so three cells get (154 - 8) / 3, about 48.7 pixels each, less 1.5 on
            // either side as a gap.
            const float cellWidth = (frame.getWidth() - 8.0f) / (float) frames;

            for (int j = 0; j < frames; ++j)
            {
                const auto cell = juce::Rectangle<float> (frame.getX() + 4.0f + (float) j * cellWidth, frame.getY() + 4.0f,
                                                          cellWidth, frame.getHeight() - 8.0f).reduced (1.5f, 0.0f);
                // Frame i shows position i chosen, so exactly one cell is lit in each frame.
                const bool lit = i == j;
                g.setColour (lit ? accent : raised);
                g.fillRoundedRectangle (cell, 4.0f);
                // The ink turns dark on the lit cell, because the light grey would hardly show on
                // the accent colour.
                g.setColour (lit ? window : juce::Colour (0xffbec0c3));
                g.setFont (font);
                g.drawFittedText (captions[j], cell.toNearestInt(), juce::Justification::centred, 1, 0.7f);
            }
        }
    }

    // A vertical groove per frame, filled in the given colour from the top as far as the
    // frame's share of the travel.
    void paintMeterStrip (juce::Graphics& g, int w, int h, juce::Colour fill)
    {
        // These frames lie side by side, unlike those of the knob strips, so the count has to
        // divide the width.
        const int frames = Artwork::meterFrames;
        const int frameWidth = w / frames;

        for (int i = 0; i < frames; ++i)
        {
            const float proportion = (float) i / (float) (frames - 1);
            const auto groove = juce::Rectangle<float> ((float) (i * frameWidth), 0.0f, (float) frameWidth, (float) h).reduced (8.0f, 4.0f);

            g.setColour (window);
            g.fillRoundedRectangle (groove, 4.0f);
            g.setColour (panelLine);
            g.drawRoundedRectangle (groove, 4.0f, 1.5f);

            // The first frame stands for an empty meter and keeps only its groove.
            if (i > 0)
            {
                g.setColour (fill);
                // withHeight keeps the top edge in place, so the fill grows downwards. At a height
                // of 139 the groove is 131 and its inside 125, so half travel fills 62.5 pixels.
                g.fillRoundedRectangle (groove.reduced (3.0f).withHeight ((groove.getHeight() - 6.0f) * proportion), 3.0f);
            }
        }
    }

    // Rules under the title and above the credits, and a sliced loop in the top left; the
    // rest stays transparent.
    void paintSettingsBackground (juce::Graphics& g, int w, int h)
    {
        // Nothing fills the background first: the picture starts out transparent, and whatever is
        // not drawn here lets the component underneath show through.
        g.setColour (accent.withAlpha (0.5f));
        g.fillRect (w / 4, 66, w / 2, 2);
        g.setColour (panelLine);
        g.fillRect (40, 570, w - 80, 2);

        g.setColour (accent.withAlpha (0.35f));
        const float mid = 40.0f;

        for (int i = 0; i < 12; ++i)
        {
            // Half heights of 17.6, 11 and 6.6 pixels repeat along the row. Around the middle at
            // 40 the tallest bar ends at 57.6, above the rule at 66.
            const float amp = (i % 3 == 0 ? 0.8f : (i % 3 == 1 ? 0.5f : 0.3f)) * 22.0f;
            g.fillRoundedRectangle (30.0f + (float) i * 8.0f, mid - amp, 4.0f, amp * 2.0f, 2.0f);
        }

        // All of it is placed from the top edge; the height is taken only to fit the common
        // painter signature.
        juce::ignoreUnused (h);
    }

    // The three pictures of a button set. makeEntries ties each value to a name suffix, and
    // getToggleImages asks for the same suffixes.
    enum class ToggleLook { on, off, over };

    // A rounded caption button: filled with the accent when on, dark when off, lifted
    // under the mouse.
    void paintToggle (juce::Graphics& g, int w, int h, const char* caption, ToggleLook look, juce::Colour onColour = accent)
    {
        const auto area = juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h).reduced (2.0f);
        // onColour counts only for the on look, so a button with a colour of its own looks like
        // the others when off or under the mouse.
        const auto fill = look == ToggleLook::on ? onColour : (look == ToggleLook::over ? raised.brighter (0.25f) : raised);

        g.setColour (fill);
        g.fillRoundedRectangle (area, 6.0f);
        g.setColour (look == ToggleLook::on ? onColour.brighter (0.3f) : panelLine.brighter (0.2f));
        g.drawRoundedRectangle (area, 6.0f, 1.5f);

        g.setColour (look == ToggleLook::on ? window : juce::Colour (0xffbec0c3));
        g.setFont (juce::Font (MorvaskLookAndFeel::getEmbeddedTypeface()).withHeight ((float) h * 0.5f));
        // A caption too long for one line takes two.
        g.drawFittedText (caption, area.toNearestInt().reduced (6, 0), juce::Justification::centred, 2, 0.8f);
    }

    // The sequencer area's row: dark rounded keys, the orange of the drop outline for "on".
    const juce::Colour rowOrange (0xffe97e5b);
    // Fills and inks for the row keys, kept apart from the accent palette used by paintToggle.
    // rowOrange also colours the side-chain meter and the slice roll's footer line.
    const juce::Colour rowDark (0xff1f2026);
    const juce::Colour rowSlate (0xff3a3d47);
    const juce::Colour rowCaption (0xffb9bbbe);
    const juce::Colour rowMuted (0xff8a8c90);

    struct RowLook { juce::Colour fill, ink; };

    // On and over share the dark fill and differ only in their ink; off is the lighter slate key.
    // Off leaves the switch and uses the return below it, so the function has a result for every
    // value.
    RowLook rowLook (ToggleLook look)
    {
        switch (look)
        {
            case ToggleLook::on:   return { rowDark, rowOrange };
            case ToggleLook::over: return { rowDark, rowMuted };
            case ToggleLook::off:  break;
        }

        return { rowSlate, rowCaption };
    }

    // Draws the empty key and returns its area, so that the caller can centre a caption or symbol
    // on the key itself and not on the whole picture.
    juce::Rectangle<float> paintRowKey (juce::Graphics& g, int w, int h, juce::Colour fill)
    {
        const auto area = juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h).reduced (2.0f);
        g.setColour (fill);
        g.fillRoundedRectangle (area, 7.0f);
        g.setColour (window);
        g.drawRoundedRectangle (area, 7.0f, 1.5f);
        return area;
    }

    void paintRowTab (juce::Graphics& g, int w, int h, const char* caption, ToggleLook look)
    {
        const auto colours = rowLook (look);
        const auto area = paintRowKey (g, w, h, colours.fill);
        g.setColour (colours.ink);
        g.setFont (juce::Font (MorvaskLookAndFeel::getEmbeddedTypeface()).withHeight ((float) h * 0.42f)
                       .withExtraKerningFactor (0.06f));
        // Upper case is applied here, so the table can hold captions in normal spelling. A caption
        // stays on one line and may shrink to 70 percent of its width.
        g.drawFittedText (juce::String (caption).toUpperCase(), area.toNearestInt().reduced (8, 0),
                          juce::Justification::centred, 1, 0.7f);
    }

    enum class RowSymbol { play, stop, speaker };

    void paintRowSymbol (juce::Graphics& g, int w, int h, RowSymbol symbol, ToggleLook look)
    {
        const auto colours = rowLook (look);
        const auto area = paintRowKey (g, w, h, colours.fill);
        // A square, sized from the key's height alone, so symbols match on keys of slightly
        // different width. A 58 pixel picture has a 54 pixel key and a symbol box of about 22.7.
        const auto box = area.withSizeKeepingCentre (area.getHeight() * 0.42f, area.getHeight() * 0.42f);
        g.setColour (colours.ink);
        juce::Path p;

        switch (symbol)
        {
            case RowSymbol::play:
                // The upright edge starts a tenth of the box in from the left, which makes the
                // triangle narrower than the box while its tip touches the right side.
                p.addTriangle (box.getX() + box.getWidth() * 0.1f, box.getY(), box.getX() + box.getWidth() * 0.1f, box.getBottom(),
                               box.getRight(), box.getCentreY());
                g.fillPath (p);
                break;

            case RowSymbol::stop:
                g.fillRoundedRectangle (box.reduced (box.getWidth() * 0.05f), 2.0f);
                break;

            case RowSymbol::speaker:
            {
                // Body and cone on the left, two sound waves on the right.
                const float x = box.getX() - box.getWidth() * 0.15f, y = box.getY(), s = box.getWidth();
                // All points are shares of the box side s. The outer wave reaches 0.6 + 0.45 =
                // 1.05 of it from x, so starting 0.15 to the left of the box keeps the wave inside
                // on the right.
                p.startNewSubPath (x, y + s * 0.35f);
                p.lineTo (x + s * 0.25f, y + s * 0.35f);
                p.lineTo (x + s * 0.55f, y + s * 0.05f);
                p.lineTo (x + s * 0.55f, y + s * 0.95f);
                p.lineTo (x + s * 0.25f, y + s * 0.65f);
                p.lineTo (x, y + s * 0.65f);
                p.closeSubPath();
                g.fillPath (p);

                for (const float r : { 0.25f, 0.45f })
                {
                    juce::Path wave;
                    // From 45 to 135 degrees clockwise from the top, so both waves open to the
                    // right around the cone's mouth.
                    wave.addCentredArc (x + s * 0.6f, y + s * 0.5f, s * r, s * r, 0.0f,
                                        juce::MathConstants<float>::pi * 0.25f, juce::MathConstants<float>::pi * 0.75f, true);
                    g.strokePath (wave, juce::PathStrokeType (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
                }
                break;
            }
        }
    }

    void paintRoutingBox (juce::Graphics& g, int w, int h)
    {
        // The same slate as a key in its off look, without caption or symbol.
        paintRowKey (g, w, h, rowSlate);
    }

    // The slice roll's page: a dark field, lighter towards the top bar, with the footer
    // band along the bottom edge.
    void paintSliceRollBackground (juce::Graphics& g, int w, int h)
    {
        // The fade is laid out over 140 pixels, but the field drawn next covers everything from 78
        // down, so the bar is seen to go just over half of the way to the darker colour.
        g.setGradientFill (juce::ColourGradient (panel, 0.0f, 0.0f, base, 0.0f, 140.0f, false));
        g.fillAll();
        g.setColour (window);
        g.fillRect (0, 78, w, h - 78);

        g.setColour (panelLine);
        // Drawn before the footer, so the footer band covers the frame along the lowest 44 rows.
        g.drawRect (0, 0, w, h, 2);

        // The footer under the lanes (the roll leaves 12 pixels for it).
        const int footer = h - 44;
        g.setColour (panel);
        g.fillRect (0, footer, w, h - footer);
        g.setColour (rowOrange.withAlpha (0.6f));
        g.fillRect (0, footer, w, 2);
    }

    // The drum, bass and playlist pages: the top bar, the track column and the section
    // under it on the left, the roll's field on the right.
    void paintSequencerPageBackground (juce::Graphics& g, int w, int h)
    {
        // The coordinates on the left are fixed for the table's 2242 x 1110 size; only the lower
        // panel and the outer lines follow w and h. The height must stay well above 954, or the
        // lower panel has no room.
        g.fillAll (window);
        g.setGradientFill (juce::ColourGradient (panel, 0.0f, 0.0f, base, 0.0f, 90.0f, false));
        g.fillRect (0, 0, w, 90);

        const auto drawPanel = [&g] (juce::Rectangle<float> r)
        {
            g.setColour (base);
            g.fillRoundedRectangle (r, 8.0f);
            g.setColour (panelLine);
            g.drawRoundedRectangle (r.reduced (1.0f), 8.0f, 1.5f);
        };

        drawPanel ({ 4.0f, 88.0f, 544.0f, 862.0f });
        // Starts where the upper panel ends, at 88 + 862 = 950, and stops 4 pixels above the
        // bottom edge.
        drawPanel ({ 4.0f, 950.0f, 544.0f, (float) h - 954.0f });

        g.setColour (accent.withAlpha (0.35f));
        g.fillRect (60, 990, 150, 2);

        g.setColour (panelLine);
        g.drawRect (0, 0, w, h, 2);
        // Just right of the panels, which end at 548; the roll's field begins after it.
        g.fillRect (550, 0, 2, h);
    }

    // One picture of the table. The painter is given the same width and height as the image it
    // draws on, and may leave parts of it transparent.
    struct Entry
    {
        juce::String name;
        int width, height;
        std::function<void (juce::Graphics&, int, int)> paint;
    };

    std::vector<Entry> makeEntries()
    {
        // Sizes are those of the whole sheet, not of one frame. When a frame count or a list of
        // captions changes, the matching size has to change with it: 720 holds four positions of
        // 180 pixels, and a fifth would shrink each to 144.
        std::vector<Entry> list {
            { Artwork::mainBackground, 2776, 1768, paintMainBackground },
            { Artwork::logo, 128, 35, paintLogo },
            { Artwork::smallKnobStrip, 60, 6912, paintSmallKnobStrip },
            { Artwork::mixerKnobStrip, 52, 6656, paintMixerKnobStrip },
            { Artwork::thresholdStrip, 239, 5248, paintThresholdStrip },
            { Artwork::sliceRollBackground, 2242, 1110, paintSliceRollBackground },
            { Artwork::drumRoutingBox, 58, 58, paintRoutingBox },
            { Artwork::bassRoutingBox, 59, 58, paintRoutingBox },
            { Artwork::pageKnobStrip, 90, 11520, paintPageKnobStrip },
            { Artwork::stretchSelectorStrip, 474, 74,
              [] (juce::Graphics& g, int w, int h) { paintSelectorStrip (g, w, h, { "0.5x", "1x", "2x" }); } },
            { Artwork::routingSelectorStrip, 720, 74,
              [] (juce::Graphics& g, int w, int h) { paintSelectorStrip (g, w, h, { "--", "1", "2", "3" }); } },
            { Artwork::meterStrip, 4600, 139, [] (juce::Graphics& g, int w, int h) { paintMeterStrip (g, w, h, accent); } },
            { Artwork::sideChainMeterStrip, 4600, 139,
              [] (juce::Graphics& g, int w, int h) { paintMeterStrip (g, w, h, rowOrange); } },
            { Artwork::settingsBackground, 1353, 761, paintSettingsBackground },
            { Artwork::sequencerPageBackground, 2242, 1110, paintSequencerPageBackground },
            { Artwork::sampleBrowserBackground, 531, 95, [] (juce::Graphics& g, int w, int h)
              {
                  g.fillAll (juce::Colour (0xff1b1b20));
                  g.setColour (juce::Colour (0xff2a2a32));
                  g.drawRect (0, 0, w, h, 2);
              } },
        };

        // Adds three entries to the list, one per look, with the look's suffix joined to the name.
        // The painter is copied into each stored function, because these run long after this call
        // has returned.
        const auto addSet = [&list] (const char* name, int width, int height, auto paintLook)
        {
            for (const auto& [suffix, look] : { std::pair { "On", ToggleLook::on },
                                                std::pair { "Off", ToggleLook::off },
                                                std::pair { "Over", ToggleLook::over } })
            {
                // A plain copy, because a structured binding cannot be captured by a lambda before
                // C++20.
                const auto l = look;
                list.push_back ({ juce::String (name) + suffix, width, height,
                                  [paintLook, l] (juce::Graphics& g, int w, int h) { paintLook (g, w, h, l); } });
            }
        };

        struct RowTab { const char* name; const char* caption; int width, height; };

        for (const auto& tab : { RowTab { Artwork::mainEditorTab, "Main Editor", 349, 57 },
                                 RowTab { Artwork::sliceSequencerTab, "Slice Sequencer", 289, 58 },
                                 RowTab { Artwork::drumSequencerTab, "Drum Sequencer", 229, 58 },
                                 RowTab { Artwork::bassSequencerTab, "Bass Sequencer", 229, 58 },
                                 RowTab { Artwork::playlistTab, "Playlist", 289, 58 },
                                 RowTab { Artwork::patternModeButton, "Pattern", 111, 58 },
                                 RowTab { Artwork::songModeButton, "Song", 111, 58 } })
        {
            // The loop's temporary list is gone by the time the picture is painted, so the lambda
            // keeps the pointer to the literal, which lasts for the whole run, and no reference to
            // tab.
            const auto caption = tab.caption;
            addSet (tab.name, tab.width, tab.height,
                    [caption] (juce::Graphics& g, int w, int h, ToggleLook l) { paintRowTab (g, w, h, caption, l); });
        }

        struct RowButton { const char* name; RowSymbol symbol; int width, height; };

        // Each button carries its own size, as these differ by a pixel here and there; the three
        // mute buttons share one symbol.
        for (const auto& button : { RowButton { Artwork::playButton, RowSymbol::play, 58, 58 },
                                    RowButton { Artwork::stopButton, RowSymbol::stop, 57, 58 },
                                    RowButton { Artwork::sliceMuteButton, RowSymbol::speaker, 59, 58 },
                                    RowButton { Artwork::drumMuteButton, RowSymbol::speaker, 59, 57 },
                                    RowButton { Artwork::bassMuteButton, RowSymbol::speaker, 59, 58 } })
        {
            const auto symbol = button.symbol;
            addSet (button.name, button.width, button.height,
                    [symbol] (juce::Graphics& g, int w, int h, ToggleLook l) { paintRowSymbol (g, w, h, symbol, l); });
        }

        struct ToggleSet { const char* name; const char* caption; int width, height; };

        // paintToggle draws captions as they are written, unlike paintRowTab, so the two browser
        // tabs are spelled in capitals here.
        for (const auto& set : { ToggleSet { Artwork::cropButton, "Crop", 153, 41 },
                                 ToggleSet { Artwork::playToEndButton, "Play To End", 153, 41 },
                                 ToggleSet { Artwork::syncButton, "Sync BPM", 153, 41 },
                                 ToggleSet { Artwork::presetsTab, "PRESETS", 244, 41 },
                                 ToggleSet { Artwork::samplesTab, "SAMPLES", 244, 41 },
                                 ToggleSet { Artwork::settingsButton, "Settings...", 152, 52 },
                                 ToggleSet { Artwork::createBankButton, "Create Bank", 120, 62 },
                                 ToggleSet { Artwork::savePresetButton, "Save...", 120, 62 },
                                 ToggleSet { Artwork::initPresetButton, "Init", 114, 62 },
                                 ToggleSet { Artwork::previousButton, "<", 49, 62 },
                                 ToggleSet { Artwork::nextButton, ">", 56, 62 },
                                 ToggleSet { Artwork::loopButton, "Loop", 153, 58 },
                                 ToggleSet { Artwork::closeFoldersButton, "Close Folders", 153, 58 },
                                 ToggleSet { Artwork::reverseButton, "Reverse", 154, 58 },
                                 ToggleSet { Artwork::preserveFormantsButton, "Preserve Formants", 154, 58 },
                                 ToggleSet { Artwork::sliceLoopButton, "Loop", 153, 45 },
                                 ToggleSet { Artwork::sliceReverseButton, "Reverse", 153, 45 },
                                 ToggleSet { Artwork::velocityLaneSwitch, "Velocity", 100, 40 },
                                 ToggleSet { Artwork::panningLaneSwitch, "Panning", 100, 40 },
                                 ToggleSet { Artwork::sideChainSwitch, "SC", 50, 40 } })
        {
            const auto caption = set.caption;
            addSet (set.name, set.width, set.height,
                    [caption] (juce::Graphics& g, int w, int h, ToggleLook l) { paintToggle (g, w, h, caption, l); });
        }

        // A track's mute switch turns red when on.
        addSet (Artwork::trackMuteSwitch, 50, 40, [] (juce::Graphics& g, int w, int h, ToggleLook l)
        {
            paintToggle (g, w, h, "M", l, juce::Colour (0xffe95b5b));
        });

        return list;
    }

    // Returns the first entry whose name matches exactly, including case, so a second entry under
    // the same name would never be reached. The pointer stays good because the table does not
    // change once built; null means there is no such picture.
    const Entry* find (const juce::String& name)
    {
        // Built on the first lookup, and C++ makes that initialisation happen once even if several
        // threads arrive together.
        static const std::vector<Entry> entries = makeEntries();

        for (auto& e : entries)
            if (name == e.name)
                return &e;

        return nullptr;
    }
}

// For a set called tab this asks for tabOn, tabOff and tabOver, the names addSet made. The results
// fill the struct in that order, so its members have to keep it. An unknown set gives three null
// images.
Artwork::ToggleImages Artwork::getToggleImages (const juce::String& set)
{
    return { get (set + "On"), get (set + "Off"), get (set + "Over") };
}

// JUCE's image cache is shared by everything in the process that uses it, so the prefix keeps
// these keys apart from hashes of the bare names. The name is not looked up, so an unknown one
// gets a hash as well.
juce::int64 Artwork::getHashCode (const juce::String& name)
{
    return (juce::String ("veltrin.artwork.") + name).hashCode64();
}

// Reads the size from the table without painting anything. For a strip it is the size of the whole
// sheet, with the origin at zero.
juce::Rectangle<int> Artwork::getSize (const juce::String& name)
{
    if (auto* e = find (name))
        return { e->width, e->height };

    return {};
}

// The image returned shares its pixels with the cached one, so a caller must not draw into it
// without making a copy first.
juce::Image Artwork::get (const juce::String& name)
{
    const auto* e = find (name);

    if (e == nullptr)
        return {};

    const auto hash = getHashCode (name);
    // The cache may drop a picture that nobody has used for a while. That costs only time, since
    // the next request paints it again from the same table entry.
    auto image = juce::ImageCache::getFromHashCode (hash);

    if (image.isValid())
        return image;

    // Painted in software so the pixels do not depend on a graphics driver.
    image = juce::Image (juce::Image::ARGB, e->width, e->height, true, juce::SoftwareImageType());
    {
        // The inner block ends the Graphics object before the image is cached and handed out, so
        // all drawing is finished by then. The image was created cleared, which the painters that
        // leave gaps rely on.
        juce::Graphics g (image);
        e->paint (g, e->width, e->height);
    }

    // Stored under the hash looked up above, so the next call for this name finds it and skips the
    // painting.
    juce::ImageCache::addImageToCache (image, hash);
    return image;
}
