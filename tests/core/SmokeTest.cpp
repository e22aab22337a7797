/*
 * Shows that the test program builds and starts with GoogleTest and JUCE.
 */
#include <gtest/gtest.h>
#include <JuceHeader.h>
TEST(Smoke, Builds) { EXPECT_EQ(1, 1); }
