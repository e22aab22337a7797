#include "EditorTestSupport.h"
#include "support/TestSupport.h"

namespace
{
// JUCE installs its lenient X error handlers (and thread support) only when the X
// connection opens inside a standalone application, that is while createInstance is
// set. The connection opens here, once, with createInstance set just for that moment,
// so the processors made later still take the plug-in path.
class XConnectionEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (! editortest::hasDisplay())
            return;

        const auto previous = juce::JUCEApplicationBase::createInstance;
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        juce::Desktop::getInstance().getDisplays();
        juce::JUCEApplicationBase::createInstance = previous;
    }
};

[[maybe_unused]] auto* const xEnvironment = ::testing::AddGlobalTestEnvironment (new XConnectionEnvironment());
}

namespace editortest
{
bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Colour background, int tolerance)
{
    int minX = image.getWidth(), minY = image.getHeight(), maxX = -1, maxY = -1;

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            if (! colourNear (image.getPixelAt (x, y), background, tolerance))
            {
                minX = juce::jmin (minX, x);
                minY = juce::jmin (minY, y);
                maxX = juce::jmax (maxX, x);
                maxY = juce::jmax (maxY, y);
            }
        }
    }

    if (maxX < 0)
        return {};

    return { minX, minY, maxX - minX + 1, maxY - minY + 1 };
}

juce::File screenshotFolder()
{
    // The test programs live in <build>/tests.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
               .getParentDirectory().getParentDirectory().getChildFile ("screenshots");
}

void expectSliderMovesParameter (veltrin::PluginState& state, const juce::String& id, juce::Slider& control)
{
    auto* param = state.getParameter (id);
    ASSERT_NE (param, state.getDummyParameter()) << id;
    param->setValueNotifyingHost (0.0f);
    control.setValue (control.proportionOfLengthToValue (0.9), juce::sendNotificationSync);
    EXPECT_GT (param->getValue(), 0.5f) << id;
}

} // namespace editortest
