/*
 * Works out the colour expected where one is laid over another.
 */
#include "WidgetTestSupport.h"

namespace widgettest
{
juce::Colour over (juce::Colour under, juce::Colour overlay)
{
    return under.overlaidWith (overlay);
}
} // namespace widgettest
