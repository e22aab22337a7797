/*
 * Decides which files the sample tree shows, and makes the copy that is handed out when a row is
 * dragged to another program.
 */
#include "SampleFileFilter.h"
#include "core/DragOutFolder.h"
#include "storage/WholeFileWriter.h"

namespace veltrin
{

juce::String SampleFileFilter::extensionOf (const juce::File& file)
{
    const auto name = file.getFileName();
    // The last dot counts: "Kick.v2.wav" gives ".wav", not ".v2.wav".
    const auto dot = name.lastIndexOfChar ('.');
    return dot < 0 ? juce::String() : name.substring (dot);
}

bool SampleFileFilter::hasAudioExtension (const juce::File& file)
{
    const auto extension = extensionOf (file);

    for (auto* audio : { ".wav", ".flac", ".aiff", ".ogg", ".mp3" })
        if (extension == audio)
            return true;

    return false;
}

juce::File SampleFileFilter::dragOutCopy (const juce::File& libraryFile)
{
    if (libraryFile == juce::File() || ! libraryFile.existsAsFile())
        return {};

    const auto folder = DragOutFolder::get();

    if (folder == juce::File())
        return {};

    // A file that lies there already would otherwise be copied onto itself.
    if (libraryFile.getParentDirectory() == folder)
        return libraryFile;

    const auto target = DragOutFolder::getFile (libraryFile.getFileName());

    if (target == juce::File() || target.isDirectory())
        return {};

    return WholeFileWriter::copyFile (libraryFile, target).wasOk() ? target : juce::File();
}

} // namespace veltrin
