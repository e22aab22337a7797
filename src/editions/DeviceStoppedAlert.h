#pragma once

// The message of the standalone program when the JACK server that it plays through stops.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace veltrin
{

// Made by the look-and-feel of the component it shows over (the editor's content, which the
// message takes the scale of), or by the default one without such a component; not shown yet.
inline std::unique_ptr<juce::AlertWindow> createDeviceStoppedAlert (const juce::String& productName,
                                                                    juce::Component* parent)
{
    auto& lf = parent != nullptr ? parent->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();
    const auto message = TRANS ("The JACK server stopped, and with it the sound of <name>. "
                                "The sound comes back as soon as the server runs again; "
                                "Options > Audio/MIDI Settings chooses another device.").replace ("<name>", productName);

    return std::unique_ptr<juce::AlertWindow> (lf.createAlertWindow (TRANS ("Audio device stopped"), message, TRANS ("OK"),
                                                                     {}, {}, juce::MessageBoxIconType::WarningIcon,
                                                                     1, parent));
}

} // namespace veltrin
