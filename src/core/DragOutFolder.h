#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// The one folder that files dragged out of the editor are written to (slices, stems,
// samples, MIDI patterns): a folder of this user's own under the temporary directory,
// readable by nobody else and never a symbolic link, so another user of the machine can
// neither read the files nor slip a link in their place. Names that come from presets
// or states are made plain file names before they become paths.
namespace DragOutFolder
{
    // The folder, created when missing; an empty File when it cannot be made or what is
    // there is not a folder owned by this user (it is then left alone).
    juce::File get();

    // The file of that name in the folder, the name made a legal file name; an empty File
    // when no usable name is left or the folder is not usable.
    juce::File getFile (const juce::String& name);

    // A file in the folder that does not exist yet, its name ending in suffix (made legal).
    juce::File createUniqueFile (const juce::String& suffix);

    // Removes the files in the folder last changed before now - maxAge; returns how many.
    int removeOldFiles (juce::RelativeTime maxAge = juce::RelativeTime::days (1));
}

} // namespace veltrin
