#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// What a file holds, told apart by what survives a remount or a copy of its folder: its
// size and a 64-bit hash of its bytes, written "<size>:<16 hex digits>". Device and inode
// numbers and times do not survive (a FAT or exFAT volume numbers its files anew at each
// mount, a USB disk comes back under another device, those file systems keep coarse
// times, a copy gets new ones), so they never say whether a file is the one a save made.
//
// Not for the audio thread: it reads files.
namespace FileContent
{
    // The content of the open file, or empty when it cannot be read whole.
    juce::String of (int descriptor);

    // The content of an entry of an open folder: empty when nothing is there, "?" when it
    // is no plain file or cannot be read.
    juce::String at (int folder, const juce::String& name);

    // The same for a path.
    juce::String ofFile (const juce::File& file);

    // Whether text is written as a content is.
    bool isContent (const juce::String& text);

    // The size a content names.
    juce::int64 sizeOf (const juce::String& content);

    // Whether two entries of an open folder are plain files with the same bytes (the same
    // file under two names, or a copy).
    bool sameBytes (int folder, const juce::String& a, const juce::String& b);

    // The name of the root element of an entry of an open folder that starts as an XML
    // document does (a preset's "PluginState", a loop's sample); empty for any other file.
    juce::String xmlRootAt (int folder, const juce::String& name);
}

} // namespace veltrin
