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
