#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// Data carried by controls that may take part in drags inside the editor: the component
// that represents the control and two flags its drag code reads.
struct DragComponent
{
    DragComponent (juce::Component* ownerComponent, bool first, bool second) noexcept
        : dragOwner (ownerComponent), dragFlag1 (first), dragFlag2 (second) {}
    virtual ~DragComponent() = default;

    juce::Component* dragOwner = nullptr;
    bool dragFlag1 = false;
    bool dragFlag2 = false;
};

} // namespace veltrin
