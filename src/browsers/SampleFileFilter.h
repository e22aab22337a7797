#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// What the sample browser's folder tree shows: every folder, and the files whose name
// ends in one of the audio extensions, compared exactly (".WAV" is not taken). Names
// come from juce::File, so a '.' in a folder's name never counts as the file's extension.
class SampleFileFilter : public juce::FileFilter
{
public:
    SampleFileFilter() : juce::FileFilter ("Audio Files") {}

    bool isFileSuitable (const juce::File& file) const override { return hasAudioExtension (file); }
    bool isDirectorySuitable (const juce::File&) const override { return true; }

    // The text from the last '.' of the file's name, or empty when its name has none.
    static juce::String extensionOf (const juce::File& file);
    static bool hasAudioExtension (const juce::File& file);

    // A file of the sample library handed to another program when a row is dragged out
    // of the window: a copy of it in the private drag-out folder (the library file keeps
    // its place and bytes), or the file itself when it already lies there. An empty File
    // for a folder, a missing file or a copy that failed.
    static juce::File dragOutCopy (const juce::File& libraryFile);
};

} // namespace veltrin
