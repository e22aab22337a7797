#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// The names the preset library's banks, presets and their files may have: what a save
// takes where a user types a name, and what an install or a copy from elsewhere is held
// to. A preset lies in <bank>/<name>/ as <name> with the preset's extension, its loop
// <name>.cutwynLoop and its beat starter <name>.cutwynBeat beside it.
//
// Any thread; no file work.
namespace PresetNames
{
    constexpr const char* loopExtension = ".cutwynLoop";
    constexpr const char* beatStarterExtension = ".cutwynBeat";

    // Whether a name can be one file or folder name as it is, on every drive the library
    // may go to: not empty, no dot at its end (nor dots alone: FAT and exFAT drop them),
    // no separator, no leading '~' (a home folder to juce::File), no surrounding spaces, no
    // character that a file system refuses (: * ? " < > | and control characters), at most
    // 255 bytes.
    bool isLegal (const juce::String& name);

    // Whether a name can name a preset: a legal name that still leaves a legal file name
    // with the longest extension of its files (its loop's, its beat starter's, or the
    // preset's own extension, with its dot, where that is longer).
    bool isLegalPresetName (const juce::String& name, const juce::String& presetExtension = {});

    // A name made fit to be one file or folder name (the refused characters left out, dots
    // and spaces at its end dropped, a name too long cut before its extension): empty when
    // nothing usable is left.
    juce::String legal (const juce::String& name);
}

} // namespace veltrin
