/*
 * Feeds known sine blocks into a level meter and checks what its display component reports and
 * paints. A meter update passes peaks to the component, which turns them into decibels, a bar
 * length from 0 to 1 and a held peak marker. Updates are triggered by hand, so the hold and fall
 * can be counted one by one. The last test covers registration, since a meter calls its listeners
 * and must not keep one that is gone.
 */
#include "WidgetTestSupport.h"
#include "widgets/AccurateLevelMeterComponent.h"

using namespace widgettest;

namespace
{
// Feeds one full block (and the sample that completes it) and runs one meter update.
void feedBlock (veltrin::LevelMeter& meter, float amplitude)
{
    std::vector<float> l (veltrin::LevelMeter::blockSize + 1), r (l.size());
    for (size_t i = 0; i < l.size(); ++i)
    {
        // One sine period is 64 samples, so sample 16 hits the crest and the peak equals the
        // amplitude. The right channel at half of it sits 6.02 dB lower.
        l[i] = amplitude * std::sin ((float) i * juce::MathConstants<float>::twoPi / 64.0f);
        r[i] = 0.5f * l[i];
    }
    meter.pushSamples (l.data(), r.data(), (int) l.size());
    // A failed assertion leaves just this helper: the update below is skipped, but the calling
    // test goes on.
    ASSERT_TRUE (meter.isReady());
    meter.timerCallback();
}

struct Fixture
{
    Fixture()
    {
        meter.setRefreshRate (20);
        component.setVertical (false);
        component.setBounds (0, 0, 300, 20);
        component.setLevelMeter (meter);
    }

    // The meter is declared first and so destroyed last, which lets the component unregister from
    // a living meter.
    veltrin::LevelMeter meter { "Out" };
    AccurateLevelMeterComponent component;
};

const juce::Colour background (0xff171717), marker (0xffd3d3d3);
}

TEST (AccurateLevelMeter, SilenceShowsEmptyBarsAtTheFloor)
{
    Fixture f;
    EXPECT_EQ (f.component.getHoldLength(), 30);
    EXPECT_TRUE (f.component.isOpaque());
    feedBlock (f.meter, 0.0f);

    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_FLOAT_EQ (f.component.getLevelDb (ch), -96.0f);
        EXPECT_FLOAT_EQ (f.component.getLevel (ch), 0.0f);
    }

    const auto image = paint (f.component);
    // The two bars are stacked in the 20 px height: y = 5 lies in the left channel's and y = 15 in
    // the right's.
    for (int x : { 10, 150, 290 })
        for (int y : { 5, 15 })
            EXPECT_TRUE (colourNear (image.getPixelAt (x, y), background)) << x << "," << y;
    EXPECT_TRUE (colourNear (image.getPixelAt (1, 5), marker)) << "hold marker at the left end";
}

TEST (AccurateLevelMeter, LevelsMapDecibelsOntoTheBar)
{
    Fixture f;
    struct Case { float in; float db; float level; };
    // The bar length is (dB + 96) / 96, so -20 dB gives 76/96. Input 4.0 is about +12 dB and is
    // held at 0, 1e-8 is -160 dB and is held at -96, and a NaN counts as silence.
    for (auto c : { Case { 1.0f, 0.0f, 1.0f }, Case { 0.1f, -20.0f, 76.0f / 96.0f }, Case { 1.0e-3f, -60.0f, 36.0f / 96.0f },
                    Case { 1.0e-8f, -96.0f, 0.0f }, Case { 4.0f, 0.0f, 1.0f },
                    Case { std::numeric_limits<float>::quiet_NaN(), -96.0f, 0.0f } })
    {
        f.component.peakLevelsChanged (c.in, c.in);
        EXPECT_NEAR (f.component.getLevelDb (0), c.db, 1e-3f) << c.in;
        EXPECT_NEAR (f.component.getLevel (1), c.level, 1e-4f) << c.in;
    }
}

TEST (AccurateLevelMeter, FullScaleSineFillsTheBarWithTheGradient)
{
    Fixture f;
    feedBlock (f.meter, 1.0f);
    EXPECT_NEAR (f.component.getLevel (0), 1.0f, 1e-3f);
    EXPECT_NEAR (f.component.getLevelDb (1), -6.02f, 0.05f);

    const auto image = paint (f.component);
    // The left bar runs to the right end, reddish there and turquoise in the middle.
    const auto end = image.getPixelAt (295, 5);
    EXPECT_GT (end.getRed(), 180);
    EXPECT_LT (end.getGreen(), 120);
    const auto middle = image.getPixelAt (170, 5);
    EXPECT_TRUE (colourNear (middle, background.overlaidWith (juce::Colour (0xcc73e6cd)), 6));
    // The right bar (half amplitude, -6 dB) stops at 90/96 of the width.
    EXPECT_FALSE (colourNear (image.getPixelAt (270, 15), background));
    EXPECT_TRUE (colourNear (image.getPixelAt (285, 15), background));
}

TEST (AccurateLevelMeter, HoldStaysThirtyUpdatesThenFalls)
{
    Fixture f;
    feedBlock (f.meter, 0.1f);   // -20 dB: the marker sits at 76/96 of the width
    const float held = f.component.getDisplayedHold (0);
    EXPECT_NEAR (held, 76.0f / 96.0f, 1e-3f);

    // The loud block was update 1, so this loop covers updates 2 to 29 with silence.
    for (int update = 2; update < 30; ++update)
    {
        feedBlock (f.meter, 0.0f);
        ASSERT_FLOAT_EQ (f.component.getDisplayedHold (0), held) << update;
    }

    const auto image = paint (f.component);
    // 76/96 of 300 px is 237.5, so x = 239 hits the marker and x = 230 lies just before it.
    EXPECT_TRUE (colourNear (image.getPixelAt (239, 5), marker));
    EXPECT_TRUE (colourNear (image.getPixelAt (230, 5), background)) << "the bar itself is empty";

    feedBlock (f.meter, 0.0f);   // the 30th update ends the hold
    // The fall shrinks to 0.368 in 0.3 s, which is 6 updates at a rate of 20, so one update
    // multiplies by about 0.846: 0.792 falls to 0.670, then 0.567.
    const float coefficient = std::exp (std::log (0.368f) / (20.0f * 0.3f));
    EXPECT_NEAR (f.component.getDisplayedHold (0), held * coefficient, 1e-4f);
    feedBlock (f.meter, 0.0f);
    EXPECT_NEAR (f.component.getDisplayedHold (0), held * coefficient * coefficient, 1e-4f);
}

TEST (AccurateLevelMeter, UnregistersWhenDestroyed)
{
    veltrin::LevelMeter meter ("Out");
    meter.setRefreshRate (20);
    {
        AccurateLevelMeterComponent component;
        component.setLevelMeter (meter);
        component.setLevelMeter (meter);
        EXPECT_EQ (meter.getNumListeners(), 1) << "no second registration";

        // Moving to another meter leaves the first.
        veltrin::LevelMeter other ("Other");
        component.setLevelMeter (other);
        EXPECT_EQ (meter.getNumListeners(), 0);
        EXPECT_EQ (other.getNumListeners(), 1);
        // The second meter is declared after the component and so dies first; moving back leaves
        // it without a listener by then.
        component.setLevelMeter (meter);
        EXPECT_EQ (other.getNumListeners(), 0);
    }
    EXPECT_EQ (meter.getNumListeners(), 0);
    feedBlock (meter, 1.0f);   // reaches no destroyed listener
}
