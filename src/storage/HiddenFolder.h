#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// A folder put together out of sight beside the place it is to go: a new preset's folder
// (WholeFileSet::createFolder), the banks of a zip or a library copy (BankStaging), what is
// kept of a crash (KeptFiles). Its name is hidden, of the kind temporary files get with an
// ending of its own (WholeFileWriter::isScratchName), so listings pass it by and nothing
// travels in it. Its maker holds it locked (flock) for as long as the folder is being
// filled, and the lock ends with the process, however it ends: one that nobody holds is
// what a crash left.
//
// Not for the audio thread: it does file work.
namespace HiddenFolder
{
    // Makes one in parent and answers it open and locked (the caller closes the descriptor
    // to let go), or -1 and the reason. A folder that another look removed between its
    // making and its locking is given up for another name.
    int make (const juce::File& parent, const char* ending, juce::File& made, juce::Result& reason);

    // Removes the hidden folder of that name in the open parent, with all it holds,
    // unless someone holds it. first, when given, deals with the folder while it is held
    // for the removal, and answers whether the removal goes on. True when it went.
    bool removeIfUnheld (int parent, const juce::File& parentFile, const juce::String& name,
                         const std::function<bool (const juce::File&)>& first = {});
}

} // namespace veltrin
