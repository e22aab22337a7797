#include "EffectsUiTestSupport.h"
#include "support/TestSupport.h"

namespace fxuitest
{
std::unique_ptr<VeltrinCutwynAudioProcessor> makeProcessor()
{
    auto p = std::make_unique<VeltrinCutwynAudioProcessor>();
    p->standaloneMode = false;
    p->getPluginState().setContentFolder (testsupport::makeTempFolder ("content"));
    return p;
}

juce::MouseEvent mouseAt (juce::Component& target, int x, int y, int downX, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return juce::MouseEvent (source, juce::Point<float> ((float) x, (float) y), {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &target, &target, now, juce::Point<float> ((float) downX, (float) y), now, 1, dragged);
}

void setPlain (VeltrinCutwynAudioProcessor& p, const juce::String& id, float plainValue)
{
    p.getPluginState().getParameter (id)->setPlainValueNotifyingHost (plainValue);
    settle();
}

float plain (VeltrinCutwynAudioProcessor& p, const juce::String& id)
{
    return p.getPluginState().getParameter (id)->getPlainValue();
}

void settle()
{
    testsupport::runMessageLoop (30);
}

} // namespace fxuitest
