#pragma once

#include <JuceHeader.h>

// What the zip job tells the editor, on the message thread.
struct ZipListener
{
    virtual ~ZipListener() = default;
    // notes: each preset the export left out, with the reason, and what it kept of a crash
    // (ZipThread::exportBank).
    virtual void bankZipSaved (juce::File zipFile, const juce::StringArray& notes) = 0;
    // The dropped zip and the bank folder it made (the zip's name need not be the bank's);
    // notes: each name the install changed and each entry it left out, with the reason.
    virtual void bankZipInstalled (juce::File zipFile, juce::File bankFolder, const juce::StringArray& notes) = 0;
    // A zip that could not be written or installed (nothing was changed).
    virtual void bankZipFailed (juce::File, const juce::String& /*reason*/) {}
};

// Packs a bank folder into a zip file, or installs a dropped zip as a bank, on its own
// worker ("Zip Thread"). Installing never writes outside the destination folder and never
// replaces an existing bank; it unpacks into a hidden folder there and moves each bank into
// place only once it is whole, so a crash at any instant leaves no half bank listed; the
// next look at the library completes a zip of several banks that a crash cut short
// between its banks, and the retry of that install then succeeds.
// Exporting replaces the old zip only once the new one is whole.
// A job asked to exit stops writing within one chunk and leaves nothing behind; the owner
// waits for it to end, however long, so no job outlives it.
class ZipThread : public juce::ThreadPoolJob,
                  private juce::AsyncUpdater
{
public:
    ZipThread();
    ~ZipThread() override;

    void setCreateProgress (std::atomic<double>* value) noexcept { progress = value; }
    void setListener (ZipListener* l) noexcept { listener = l; }

    // Message thread. False (and nothing started) while a job still runs.
    bool start (const juce::String& path, bool extract, const juce::String& folder);
    bool isBusy() const;

    JobStatus runJob() override;

    // The work itself, usable without the worker; false with a reason on failure. Both stop
    // early (and fail) once shouldStop answers true.
    // Each folder of the bank is read as a load reads a preset: one that cannot be read whole
    // is left out, and the rest goes; notes, when given, receive each folder left out with
    // the reason, and what the reads kept of a crash (which goes into the zip too). A bank
    // of which nothing can be read fails.
    static juce::Result exportBank (const juce::File& bankFolder, const juce::File& zipFile, std::atomic<double>* progress,
                                    const std::function<bool()>& shouldStop = {}, juce::StringArray* notes = nullptr);
    // installedBanks, when given, receives the names of the bank folders made. Each name is
    // checked as a save checks a typed one: a name a drive refuses, or one that the
    // library's drive takes for another of the zip, lands under a legal name of its own; a
    // preset whose name leaves no room for its loop's, and every entry that could reach
    // out of the library or does not belong in it, is left out. notes, when given, receive
    // each of those with the reason, one line each.
    static juce::Result installBank (const juce::File& zipFile, const juce::File& presetBanks,
                                     juce::StringArray* installedBanks = nullptr,
                                     const std::function<bool()>& shouldStop = {},
                                     juce::StringArray* notes = nullptr);

    static constexpr juce::int64 maxUnpackedBytes = (juce::int64) 4 << 30;
    static constexpr int maxEntries = 100000;

private:
    void handleAsyncUpdate() override;

    juce::File source, destination, resultFile, installedBank;
    juce::StringArray notes;
    bool extractMode = false;
    juce::Result outcome = juce::Result::ok();
    std::atomic<double>* progress = nullptr;
    ZipListener* listener = nullptr;
    juce::ThreadPool pool { 1 };
};
