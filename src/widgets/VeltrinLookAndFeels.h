#pragma once

#include <JuceHeader.h>

namespace veltrin { class PluginState; }

// The framework's default look-and-feel. Every look-and-feel that the plug-in state
// holds knows that state, so that drawing code can reach its properties.
class veltrinDefaultLookAndFeel : public juce::LookAndFeel_V4
{
public:
    veltrinDefaultLookAndFeel();

    void setPluginState (veltrin::PluginState* s) noexcept { pluginState = s; }
    veltrin::PluginState* getPluginState() const noexcept { return pluginState; }

protected:
    veltrin::PluginState* pluginState = nullptr;
};

// The product's look-and-feel.
class MorvaskLookAndFeel : public veltrinDefaultLookAndFeel
{
public:
    MorvaskLookAndFeel();
};
