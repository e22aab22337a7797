#include <gtest/gtest.h>
#include <JuceHeader.h>
#include "HangWatchdog.h"

namespace testsupport
{
void setUpTemporaryHome();
void removeTemporaryHome();
}

namespace
{
// Every test starts in a HOME of its own, also when one program runs several tests: what
// one test leaves there (a content folder, the drag-out folder, settings) never reaches
// the next. The image cache's timeout, which a test may change, goes back to JUCE's
// default, and pictures a test drew are let go.
class FreshHomePerTest : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo&) override
    {
        testsupport::removeTemporaryHome();
        testsupport::setUpTemporaryHome();
    }

    void OnTestEnd (const ::testing::TestInfo&) override
    {
        juce::ImageCache::setCacheTimeout (defaultImageCacheTimeoutMs);
        juce::ImageCache::releaseUnusedImages();
    }

    static constexpr int defaultImageCacheTimeoutMs = 5000;
};
}

int main (int argc, char** argv)
{
    // Before anything asks JUCE for a special location.
    testsupport::setUpTemporaryHome();
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append (new FreshHomePerTest());
    const testsupport::HangWatchdog watchdog;

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    testsupport::removeTemporaryHome();
    return result;
}
