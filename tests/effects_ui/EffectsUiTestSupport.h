#pragma once

#include <gtest/gtest.h>
#include <JuceHeader.h>
#include "support/TestSupport.h"
#include "support/ProcessorSupport.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "effects_ui/EffectRacksGUI.h"

namespace fxuitest
{
// A processor in plug-in mode whose content folder is a fresh temporary folder.
using testsupport::makeProcessor;

// A mouse event on `target` at a position relative to it, no button held, pressed at (downX, y).
inline juce::MouseEvent mouseAt (juce::Component& target, int x, int y, int downX, bool dragged)
{
    return testsupport::mouseEvent (target, juce::Point<int> (x, y).toFloat(), {}, 1,
                                    juce::Point<int> (downX, y).toFloat(), dragged);
}

// Sets a parameter the way a host or a preset does and lets the controls follow.
void setPlain (VeltrinCutwynAudioProcessor& p, const juce::String& id, float plain);
float plain (VeltrinCutwynAudioProcessor& p, const juce::String& id);

// Lets the asynchronous control notices arrive.
void settle();

using testsupport::paint;
using testsupport::writePng;
} // namespace fxuitest
