#pragma once

#include <JuceHeader.h>

// What a bounce tells the editor: one interface per bounce kind, so that one editor can
// take all three slots.
struct BounceListener
{
    virtual ~BounceListener() = default;
    virtual void bounceStarted (const juce::String& message) = 0;
    virtual void bounceProgress() {}
    virtual void bounceFinished (bool result, const juce::String& file) = 0;
};

struct BounceListenerDrums
{
    virtual ~BounceListenerDrums() = default;
    virtual void bounceStarted (const juce::String& message) = 0;
    virtual void bounceProgress() {}
    virtual void bounceFinished (bool result, const juce::String& file) = 0;
};

struct BounceListenerBass
{
    virtual ~BounceListenerBass() = default;
    virtual void bounceStarted (const juce::String& message) = 0;
    virtual void bounceProgress() {}
    virtual void bounceFinished (bool result, const juce::String& file) = 0;
};

namespace veltrin
{
// Shows a folder in the system's file manager: "xdg-open" started with an argument
// list, never through a shell, so no name can become a command.
bool revealInFileManager (const juce::File& fileOrFolder);
}
