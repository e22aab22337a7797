#pragma once

#include <JuceHeader.h>
#include <utility>

namespace veltrin
{
// Runs fn with the component on the message thread: at once when called there, otherwise
// posted (in the order of the calls) and run only if the component still exists. For
// notices that a host may send from a thread of its own, such as a restored state; never
// from the audio thread, since posting allocates.
template <typename ComponentType, typename Function>
void callOnMessageThread (ComponentType& component, Function&& fn)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        fn (component);
        return;
    }

    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ComponentType> (&component),
                                      fn = std::forward<Function> (fn)]() mutable
                                     {
                                         if (auto* c = safe.getComponent())
                                             fn (*c);
                                     });
}
} // namespace veltrin
