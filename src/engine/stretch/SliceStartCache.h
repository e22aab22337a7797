#pragma once

#include <JuceHeader.h>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/sample/Sample.h"
#include "engine/voices/SlicerPlayer.h"
#include "engine/stretch/ZTXStretch.h"

// The first frames of every slice as a voice's real-time stretcher would play them, rendered
// ahead by a worker thread.
//
// A note on the real-time path pays for its stretcher's whole start (several input blocks) in
// the block it starts in. When the cache holds the slice's start for exactly the voice's
// settings (the key: the player's state after the slice start, the stretch values, the audio
// buffer and the slice points), the voice plays those frames and catches its own stretcher up
// over the following blocks instead. Both stretchers start from a settled reset, which makes
// the run depend only on its settings and input, so the output is the same.
// Any other case (settings changed since, worker not done yet) finds nothing and the voice
// starts its stretcher in full as before.
//
// The entries are published whole as immutable, reference-counted objects behind one atomic
// snapshot pointer. Every published snapshot and entry is also kept by the worker, which frees
// them (on its own thread) once nothing can reach them, so that a voice never drops the last
// reference on the audio thread.
//
// Threads: find(), makeKey() and settingsChanged() are for any thread and never allocate or
// lock; the rest runs on the message thread (construction, clients) and the worker.
class SliceStartCache : public Sample::Listener,
                        private juce::Thread
{
public:
    // Frames of each slice's start that are rendered ahead (1.5 s at 44.1 kHz: a voice catches
    // its stretcher up over them at about a running note's pace, and a note that ends within
    // them costs its voice no stretching at all), fewer where the loop has so many slices that
    // all entries together would hold more than startFramesBudget frames (32 MB), but at least
    // minStartFrames. The budget bounds what the cache holds at any moment, also while it
    // renders the slices again after a change (sounding notes keep what they play on top).
    static constexpr int startFrames = 65536;
    static constexpr int startFramesBudget = 64 * startFrames;
    static constexpr int minStartFrames = 8192;
    static int startFramesFor (int numSlices) noexcept;
    static constexpr int maxSlices = Sample::numSliceSettings;

    // What the worker needs of a voice: the voice sets up a player and a freshly reset
    // stretcher exactly as it would for the note at its current settings.
    struct Client
    {
        virtual ~Client() = default;
        // True when such a note goes through the stretcher (only those are rendered).
        virtual bool prepareNoteStart (SlicerPlayer& player, ZTXStretch& stretcher, int note,
                                       bool stretchedAudioAvailable) const = 0;
        virtual double getOutputRate() const = 0;
    };

    struct Key
    {
        SlicerPlayer::StartState player;
        double timeRatio = 1.0, pitchFactor = 1.0, formantFactor = 1.0, outputRate = 0.0;
        bool formantCorrection = false;
        int slicesGeneration = 0;

        bool operator== (const Key& o) const noexcept
        {
            return player == o.player && timeRatio == o.timeRatio && pitchFactor == o.pitchFactor
                && formantFactor == o.formantFactor && outputRate == o.outputRate
                && formantCorrection == o.formantCorrection && slicesGeneration == o.slicesGeneration;
        }
    };

    struct Entry : public juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<Entry>;

        Key key;
        juce::AudioBuffer<float> audio;
        int numFrames = 0;
        // The stretcher ended within these frames: they are the whole note.
        bool endsWithin = false;
        // Keeps the buffer the key names alive, so that its address is never reused meanwhile.
        SampleAudio::Ptr source;
    };

    explicit SliceStartCache (Sample& sample);
    ~SliceStartCache() override;

    void addClient (const Client* client);
    void removeClient (const Client* client);

    // Something a slice start depends on may have changed: check every slice again soon.
    void settingsChanged() noexcept { dirty = true; }

    // The key of what the player (right after its slice start) and the stretcher would render.
    Key makeKey (const SlicerPlayer& player, const ZTXStretch& stretcher) const noexcept;

    // The entry of the slice when it was rendered for exactly this key, else null.
    Entry::Ptr find (int slice, const Key& key) const noexcept;

    // Waits until every slice has been checked against the settings of this moment (and
    // rendered where needed); false on timeout. For tests and tools.
    bool waitUntilCurrent (int timeoutMilliseconds);
    int getNumRenders() const noexcept { return renders.load(); }
    // Frames of all entries the cache holds now, and the most it has held at once (entries a
    // sounding note still plays included).
    juce::int64 getFramesHeld() const noexcept      { return framesHeld.load(); }
    juce::int64 getMostFramesHeld() const noexcept  { return mostFramesHeld.load(); }
    // While bypassed, find() finds nothing and voices start their stretchers in full from the
    // same settled reset as the cache does: the reference that precomputed starts must match.
    void setBypassed (bool shouldBypass) noexcept { bypassed = shouldBypass; }
    bool isBypassed() const noexcept { return bypassed.load(); }

    // For tests: called on the worker before each block of an entry it renders, with a way to
    // ask whether the worker has been asked to end.
    using RenderBlockHook = void (*) (const std::function<bool()>& exitRequested);
    static inline std::atomic<RenderBlockHook> renderBlockHook { nullptr };

    // Sample::Listener
    void sampleChanged (Sample&) override          { settingsChanged(); }
    void slicesChanged (Sample&) override          { ++slicesGeneration; settingsChanged(); }
    void baseNoteChanged (Sample&) override        { settingsChanged(); }

private:
    struct Snapshot : public juce::ReferenceCountedObject
    {
        using Ptr = juce::ReferenceCountedObjectPtr<Snapshot>;
        std::array<Entry::Ptr, maxSlices> entries;
    };

    void run() override;
    // One pass over the slices; false when a change interrupted it.
    bool refresh();
    // Sets up the worker's player and stretcher for slice k's note and makes its key.
    enum class Prepared { ready, skip, stop };
    Prepared prepareSlice (int k, int note, bool stretchedAvailable, Key& key);
    void countHeld (int moreFrames);
    // Null where the worker was asked to end meanwhile.
    Entry::Ptr render (const Key& key, const SampleAudio::Ptr& source, int frames);
    void publish (Snapshot::Ptr snapshot);
    void collectGarbage();

    Sample& sample;

    std::atomic<Snapshot*> current { nullptr };
    mutable std::atomic<int> readers { 0 };

    // Worker only: everything published, and the worker's own player and stretcher.
    std::vector<Snapshot::Ptr> snapshots;
    std::vector<Entry::Ptr> entries;
    SlicerPlayer player;
    ZTXStretch stretcher { player };

    std::mutex clientLock;
    std::vector<const Client*> clients;

    std::atomic<bool> dirty { true };
    std::atomic<int> slicesGeneration { 0 };
    std::atomic<int> requested { 0 }, completed { -1 };
    std::atomic<int> renders { 0 };
    std::atomic<juce::int64> framesHeld { 0 }, mostFramesHeld { 0 };
    std::atomic<bool> bypassed { false };

    JUCE_DECLARE_NON_COPYABLE (SliceStartCache)
};
