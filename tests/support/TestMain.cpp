#include <gtest/gtest.h>
#include <JuceHeader.h>

namespace testsupport
{
void setUpTemporaryHome();
void removeTemporaryHome();
}

int main (int argc, char** argv)
{
    // Before anything asks JUCE for a special location.
    testsupport::setUpTemporaryHome();
    ::testing::InitGoogleTest (&argc, argv);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    testsupport::removeTemporaryHome();
    return result;
}
