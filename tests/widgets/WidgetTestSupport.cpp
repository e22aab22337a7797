#include "WidgetTestSupport.h"

namespace widgettest
{
juce::MouseEvent mouse (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods, int clicks,
                        juce::Point<float> downPosition, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, 1.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, now, downPosition, now, clicks, dragged);
}

::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
        && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is not near "
                                         << expected.toDisplayString (true);
}

juce::Colour over (juce::Colour under, juce::Colour overlay)
{
    return under.overlaidWith (overlay);
}
} // namespace widgettest
