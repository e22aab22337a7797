#pragma once

// The standalone program's messages about its audio device: the JACK server that it plays
// through stopped, or a start found no output to play into.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace veltrin
{

// The menu path to the device settings, as one word: the alert's text never breaks a line
// inside it (non-breaking spaces), so no line starts with "> Audio/MIDI Settings".
inline juce::String audioSettingsMenuPath()
{
    return TRANS ("Options > Audio/MIDI Settings").replace (" ", juce::String::charToString (0x00a0));
}

enum class AudioDeviceMessage
{
    // The JACK server that the program plays through stopped.
    deviceStopped,
    // A start without a chosen device found no output: no sound card on a JACK server and none
    // in ALSA. The next start looks again.
    noOutput
};

inline juce::String getTitle (AudioDeviceMessage message)
{
    return message == AudioDeviceMessage::deviceStopped ? TRANS ("Audio device stopped") : TRANS ("No audio output");
}

inline juce::String getText (AudioDeviceMessage message, const juce::String& productName)
{
    const auto text = message == AudioDeviceMessage::deviceStopped
                        ? TRANS ("The JACK server stopped, and with it the sound of <name>. "
                                 "The sound comes back as soon as the server runs again; "
                                 "<menu> chooses another device.")
                        : TRANS ("<name> found no audio output: no sound card on a JACK server, and no output "
                                 "device in ALSA. It plays nothing until <menu> chooses a device; the next "
                                 "start looks for an output again.");

    return text.replace ("<name>", productName).replace ("<menu>", audioSettingsMenuPath());
}

// Made by the look-and-feel of the component it shows over (the editor's content, which the
// message takes the scale of), or by the default one without such a component; not shown yet.
inline std::unique_ptr<juce::AlertWindow> createAudioDeviceAlert (AudioDeviceMessage message, const juce::String& productName,
                                                                  juce::Component* parent)
{
    auto& lf = parent != nullptr ? parent->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();

    return std::unique_ptr<juce::AlertWindow> (lf.createAlertWindow (getTitle (message), getText (message, productName),
                                                                     TRANS ("OK"), {}, {}, juce::MessageBoxIconType::WarningIcon,
                                                                     1, parent));
}

} // namespace veltrin
