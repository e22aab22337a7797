// The standalone program's "Audio device stopped" message, made over the editor's content as the
// program makes it and drawn at the scale it shows at (the editor's), at 100 and 200 %: the
// warning triangle lies whole inside the box, and the text is as large as the editor's labels.
// Its lines, and those of the "No audio output" message, keep the menu path to the settings
// whole on one.

#include "editions/DeviceStoppedAlert.h"
#include "widgets/TymoAudioProcessorEditor.h"
#include "widgets/VeltrinLookAndFeels.h"
#include "editor/EditorTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct Box
{
    int left = std::numeric_limits<int>::max(), top = std::numeric_limits<int>::max(), right = -1, bottom = -1;

    bool isEmpty() const noexcept { return right < 0; }
    void add (int x, int y) noexcept
    {
        left = juce::jmin (left, x);
        top = juce::jmin (top, y);
        right = juce::jmax (right, x);
        bottom = juce::jmax (bottom, y);
    }
};

// The instrument's look, keeping the lines of the alert text it draws.
struct LinesKept : MorvaskLookAndFeel
{
    void drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& area,
                       juce::TextLayout& layout) override
    {
        lines.clear();

        for (int i = 0; i < layout.getNumLines(); ++i)
            lines.push_back (layout.getLine (i).stringRange);

        MorvaskLookAndFeel::drawAlertBox (g, alert, area, layout);
    }

    std::vector<juce::Range<int>> lines;
};

// The editor's window and its content, the design space shown at the editor's scale.
struct EditorContent
{
    explicit EditorContent (float scale)
    {
        content.setBounds (0, 0, 2776, 1768);
        content.setTransform (juce::AffineTransform::scale (scale));
        window.addAndMakeVisible (content);
    }

    juce::Component window, content;
};

// The warning colour over the box's grey: red well above green and blue.
bool isIcon (juce::Colour c) noexcept
{
    return c.getRed() > juce::jmax (c.getGreen(), c.getBlue()) + 50;
}

// The text: light, not red.
bool isText (juce::Colour c) noexcept
{
    return c.getBrightness() > 0.6f && ! isIcon (c);
}
} // namespace

TEST (DeviceStoppedAlert, IsDrawnWholeInsideItsBoxWithTextAsLargeAsTheEditorsLabels)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "an alert window needs a display (the test command provides a virtual one)";

    // The instrument's look, the default one while its editor is open, as it is in the program.
    MorvaskLookAndFeel look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);

    for (const int percent : { 100, 200 })
    {
        SCOPED_TRACE (juce::String (percent) + " %");
        const float scale = (float) veltrin::TymoAudioProcessorEditor::defaultScale * (float) percent / 100.0f;

        EditorContent editor (scale);
        auto alert = veltrin::createAudioDeviceAlert (veltrin::AudioDeviceMessage::deviceStopped, "Veltrin Cutwyn", &editor.content);
        ASSERT_NE (alert, nullptr);
        EXPECT_FLOAT_EQ (static_cast<juce::Component&> (*alert).getDesktopScaleFactor()
                         / juce::Desktop::getInstance().getGlobalScaleFactor(), scale);

        // As the window shows it: its design-space size times its scale, in screen pixels.
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) alert->getWidth() * scale),
                           juce::roundToInt ((float) alert->getHeight() * scale), true);
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            alert->paintEntireComponent (g, true);
        }
        testsupport::writePng (image, "device_stopped_alert_" + juce::String (percent));

        int buttonTop = alert->getHeight();
        for (auto* child : alert->getChildren())
            if (dynamic_cast<juce::TextButton*> (child) != nullptr)
                buttonTop = juce::jmin (buttonTop, child->getY());
        const int textBottom = juce::roundToInt ((float) buttonTop * scale);

        Box icon;
        std::vector<bool> textRows ((size_t) image.getHeight(), false);
        int textRight = -1;

        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);

                if (isIcon (c))
                    icon.add (x, y);
                else if (y < textBottom && isText (c))
                {
                    textRows[(size_t) y] = true;
                    textRight = juce::jmax (textRight, x);
                }
            }
        }

        // The triangle is all there: clear of the box's edges, which would clip it, and as tall
        // as it is wide (the column beside the text holds it whole).
        const int margin = juce::roundToInt (4.0f * scale);
        ASSERT_FALSE (icon.isEmpty()) << "no warning triangle";
        EXPECT_GE (icon.left, margin);
        EXPECT_GE (icon.top, margin);
        EXPECT_LE (icon.right, image.getWidth() - 1 - margin);
        EXPECT_LE (icon.bottom, textBottom);
        EXPECT_NEAR (icon.bottom - icon.top, icon.right - icon.left, 3.0f * scale + 2.0f);

        // The text's lines: each band of rows with text starts one line height below the one
        // before (two for the empty line after the title).
        std::vector<int> bandTops;
        for (int y = 0; y < textBottom; ++y)
            if (textRows[(size_t) y] && (y == 0 || ! textRows[(size_t) y - 1]))
                bandTops.push_back (y);

        ASSERT_GE (bandTops.size(), 3u) << "the title and at least two lines of text";
        int lineHeight = image.getHeight();
        for (size_t i = 1; i < bandTops.size(); ++i)
            lineHeight = juce::jmin (lineHeight, bandTops[i] - bandTops[i - 1]);

        const float labelHeight = MorvaskLookAndFeel::labelFontHeight * scale;
        EXPECT_GE ((float) lineHeight, 0.9f * labelHeight) << "the labels' text is " << labelHeight << " pixels high";
        EXPECT_LE ((float) lineHeight, 1.3f * labelHeight) << "the labels' text is " << labelHeight << " pixels high";
        EXPECT_LT (textRight, image.getWidth() - margin) << "the text reaches the box's right edge";

    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST (DeviceStoppedAlert, TheMenuPathToTheSettingsStaysWholeOnOneLineOfEitherMessage)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "an alert window needs a display (the test command provides a virtual one)";

    LinesKept look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);

    const std::pair<const char*, veltrin::AudioDeviceMessage> messages[] {
        { "device stopped", veltrin::AudioDeviceMessage::deviceStopped },
        { "no output", veltrin::AudioDeviceMessage::noOutput },
    };

    for (const auto& [what, message] : messages)
    {
        for (const int percent : { 100, 150, 200 })
        {
            SCOPED_TRACE (juce::String (what) + ", " + juce::String (percent) + " %");
            EditorContent editor ((float) veltrin::TymoAudioProcessorEditor::defaultScale * (float) percent / 100.0f);
            auto alert = veltrin::createAudioDeviceAlert (message, "Veltrin Cutwyn", &editor.content);
            ASSERT_NE (alert, nullptr);

            juce::Image image (juce::Image::ARGB, alert->getWidth(), alert->getHeight(), true);
            {
                juce::Graphics g (image);
                alert->paintEntireComponent (g, true);
            }

            // The alert lays out its title, an empty line and the message.
            const auto text = alert->getName() + "\n\n" + veltrin::getText (message, "Veltrin Cutwyn");
            const int from = text.indexOf ("Options"), to = text.indexOf (from, "Settings") + (int) std::strlen ("Settings");
            ASSERT_GT (from, 0);
            ASSERT_GT (to, from);
            ASSERT_GE (look.lines.size(), 3u);

            const auto line = std::find_if (look.lines.begin(), look.lines.end(), [from] (juce::Range<int> r) { return r.contains (from); });
            ASSERT_NE (line, look.lines.end());
            EXPECT_GE (line->getEnd(), to) << "the line \"" << text.substring (line->getStart(), line->getEnd()).trim()
                                           << "\" breaks the menu path";
        }
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
