#pragma once

#include <JuceHeader.h>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace veltrin
{

// Serialises the commits and reads of each folder, across the threads of this process and
// across processes: an exclusive flock on the folder itself, so that no lock file lies
// among the user's files, behind a lock of this process for that folder alone. Folders are
// taken in the order of their paths, so two holders of the same folders never wait for
// each other in a circle. The wait has a bound: past it the lock is not had and the reason
// says so. A folder that cannot be locked against other processes (a file system without
// flock) is still serialised within this one.
//
// A folder that another program kept locked past the bound is remembered until this
// process has it again: a holder that asks not to wait there (a load on the message
// thread, clicked again and again) is refused at once while it stays locked, rather than
// after the bound each time.
//
// Not for the audio thread: it waits.
class FolderLock
{
public:
    enum class Wait { upToTheBound, notWhereFoundHeld };

    FolderLock (const juce::Array<juce::File>& folders, Wait wait = Wait::upToTheBound);
    ~FolderLock();

    const juce::Result& getResult() const noexcept { return result; }

    // The open folder while no other process writes into it, or -1.
    int descriptorOf (const juce::File& folder) const;

    // The folders of files, each once, in the order they are taken.
    static juce::Array<juce::File> foldersOf (const juce::Array<juce::File>& files);

    static constexpr int defaultWaitMilliseconds = 2000;
    // Another bound (for tests); a value below zero brings the default back.
    static void setWaitLimit (int milliseconds);

private:
    struct Held
    {
        juce::File folder;
        std::shared_ptr<std::timed_mutex> inProcess;
        int fd = -1;
        bool flocked = false;
    };

    bool take (const juce::File& folder, std::chrono::steady_clock::time_point deadline, Wait wait);
    void release();

    std::vector<Held> held;
    juce::Result result = juce::Result::ok();

    JUCE_DECLARE_NON_COPYABLE (FolderLock)
};

} // namespace veltrin
