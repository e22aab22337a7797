/*
 * Builds artificial mouse events and compares colours channel by channel for the grid tests.
 */
#include "GridTestSupport.h"

namespace gridtest
{
juce::MouseEvent mouse (juce::Component& c, juce::Point<int> pos, juce::ModifierKeys mods,
                        juce::Point<int> downPos, bool dragged)
{
    // One time serves as both event time and press time, so the event shows no delay since the
    // press.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), pos.toFloat(), mods, 1.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, now, downPos.toFloat(), now, 1, dragged);
}

::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // Alpha counts like the other channels: with a tolerance of 1, 100 against 101 passes and 100
    // against 102 fails.
    const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };
    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
        && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is not "
                                         << expected.toDisplayString (true);
}
} // namespace gridtest
