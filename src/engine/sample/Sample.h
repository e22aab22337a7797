#pragma once
// engine/sample: the sample model (audio, slices, base note), its loading, stored form and exports.

#include <JuceHeader.h>
#include <array>
#include <atomic>
#include "engine/sample/RootNoteDetector.h"
#include "engine/sample/SampleAudio.h"
#include "engine/sample/SampleLoadJob.h"
#include "engine/slicing/SliceMode.h"
#include "engine/slicing/SliceSettings.h"

// The engine's model of one piece of audio: the audio as read and as offline-stretched,
// its rate, length, loop points, tempo, root note, key and scale and, for the loop, the
// slice points and the per-slice settings. The processor owns every sample for its
// whole life; other objects read a sample directly and hear of changes through
// Sample::Listener.
//
// Audio is published whole as an immutable, reference-counted SampleAudio. The audio is
// exchanged only inside a suspension of the owning processor (no block runs meanwhile).
// The stretched audio is exchanged by the offline stretcher at any time: readers take a
// reference without a lock (acquireStretchedAudio) and hold it while they read. A replaced
// buffer waits in a release pool until no reader holds it and is then freed off the audio
// thread, so a reader's reference is never the last one.
//
// The slice points are kept under the slice-point lock for their writers, and every change
// also publishes them whole as an immutable copy that the audio thread reads without a lock
// (copySlicePoints); a slice-point edit therefore never suspends processing.
//
// Threads: the message thread loads, clears, crops and edits; the sample's load worker
// decodes files; analysis and stretch workers read the audio through getAudio(); the
// audio thread reads audioForAudioThread(), acquireStretchedAudio(), copySlicePoints() and
// the atomic fields.
class Sample : public juce::AsyncUpdater
{
public:
    static constexpr int numSliceSettings = 128;
    // At most 128 slices: the start marker, 127 inner boundaries and the end marker.
    static constexpr int maxSlicePoints = numSliceSettings + 1;
    static constexpr double maxSeconds = 120.0;
    // Rates above this are refused as input (no real audio is faster; FLAC stores it).
    static constexpr double maxSampleRate = 384000.0;

    struct Listener
    {
        virtual ~Listener() = default;
        // A load was requested; the listener hears sampleChanged when it ends.
        virtual void sampleLoadStarted (Sample&) {}
        virtual void sampleChanged (Sample&) = 0;
        virtual void slicesChanged (Sample&) {}
        virtual void baseNoteChanged (Sample&) {}
        virtual void selectedSliceChanged (Sample&) {}
        virtual void rootNoteDetected (Sample&) {}
        // A requested load failed; the sample keeps what it held. sampleChanged follows.
        virtual void sampleLoadFailed (Sample&, const juce::String& /*reason*/) {}
    };

    // Reads the sample as an 8-bit mono WAV stream (the waveform thumbnails use it).
    class SampleInputSource : public juce::InputSource
    {
    public:
        explicit SampleInputSource (Sample& s) : sample (s) {}
        juce::InputStream* createInputStream() override;
        juce::InputStream* createInputStreamFor (const juce::String& relatedItemPath) override;
        juce::int64 hashCode() const override;

    private:
        Sample& sample;
    };

    // What became of the last load request, for the editor and the analysis tool.
    using TempoSource = SampleTempoSource;

    struct LoadReport
    {
        juce::File file;
        bool finished = false, succeeded = false;
        juce::String error;
        int framesRead = 0, trimStart = 0;
        TempoSource tempoSource = TempoSource::unchanged;
    };

    explicit Sample (bool sliced = false);
    ~Sample() override;

    //==============================================================================
    // Wiring (message thread, while the processor is built).
    void setProcessor (juce::AudioProcessor* owningProcessor);
    juce::AudioProcessor* getProcessor() const noexcept { return processor; }
    void setSliceMode (SliceMode* mode);
    SliceMode* getSliceMode() const noexcept { return sliceMode; }
    void setRootNoteDetector (RootNoteDetector* detector) noexcept { rootNoteDetector = detector; }
    RootNoteDetector* getRootNoteDetector() const noexcept { return rootNoteDetector; }
    void setDetectTempo (bool shouldDetect) noexcept { detectTempo = shouldDetect; }
    void markAsLoopSample() noexcept { isLoopSample = true; }

    //==============================================================================
    // Listeners are told newest first, on the thread of the change; a listener may remove
    // itself or another during a call. The list is locked while it is told, so a listener
    // must not wait for a thread that adds or removes listeners of this sample.
    void addListener (Listener* listener);
    void removeListener (Listener* listener);
    int getNumListeners() const { return listeners.size(); }

    //==============================================================================
    // Audio.
    bool hasAudio() const;
    // A reference to the current audio (null when empty); any thread but the audio thread.
    SampleAudio::Ptr getAudio() const;
    SampleAudio::Ptr getStretchedAudio() const;
    // For the audio thread, inside a block: the audio changes only while no block runs.
    // Copy the pointer to keep the buffer beyond the block.
    const SampleAudio::Ptr& audioForAudioThread() const noexcept { return audio; }
    // A reference to the current stretched audio, taken without a lock or an allocation
    // (any thread, the audio thread included); dropping it there never frees the buffer.
    SampleAudio::Ptr acquireStretchedAudio() const noexcept;
    bool hasStretchedAudio() const noexcept { return publishedStretched.load() != nullptr; }
    // The offline stretcher's result, replacing the stretched audio whole (any thread but
    // the audio thread); readers keep the buffer they took.
    void setStretchedAudio (SampleAudio::Ptr newStretchedAudio);

    void loadFile (const juce::File& file);
    // The same load, read and taken in on the calling thread before it returns (a state load
    // that brings in what it names, whatever the message thread does); listeners hear
    // sampleLoadStarted and sampleChanged there. Not the audio thread's work in general.
    void loadFileHere (const juce::File& file);
    // With opened, the bytes come from it (the file as it was opened, whatever has become
    // of it since); file then names them in the report.
    void loadXmlFile (const juce::File& file, bool rescaleSlices, std::shared_ptr<juce::InputSource> opened = {});
    LoadReport getLastLoadReport() const;

    void clear();
    bool crop();
    // Takes a buffer as the new audio at the given rate (message thread), e.g. a slice of
    // the loop dropped onto a pad; loads in flight are abandoned. Listeners hear
    // sampleChanged. False, and nothing changes, for an empty buffer or an unusable rate.
    bool replaceAudio (juce::AudioBuffer<float>&& newAudio, double rate);
    // One slice of the stretched audio with short fades; null when there is none.
    std::unique_ptr<juce::AudioBuffer<float>> createSliceBuffer (int slice) const;
    juce::File writeSliceToTempFile (int slice) const;
    juce::File writeAudioToTempFile() const;
    std::unique_ptr<juce::InputStream> createInMemoryWav() const;

    //==============================================================================
    // Slice points, in seconds: entry 0 is the start marker, the last entry the end
    // marker. Any thread but the audio thread; each access takes the slice-point lock,
    // which is held only for the list operation itself.
    int getNumSlicePoints() const;
    int getNumSlices() const;
    double getSlicePoint (int index) const;
    juce::Array<double> getSlicePoints() const;
    double getSlicePointInSamples (int index) const;
    // False when refused: not a finite number, or a 129th slice.
    bool addSlicePoint (double seconds);
    // Resets the active range to every slice, or keeps the given one (limited to the new list).
    void replaceSlicePoints (juce::Array<double, juce::CriticalSection>& points, int keepFirstActive = -1,
                             int keepLastActive = -1);
    bool setSlicePoint (int index, double seconds);
    void clearSlicePoints();
    void setSlicePointsFromString (const juce::String& text);
    void sendSlicesChanged();

    // The slice points as last published, with the active range and the base note of the same
    // moment (a note start sees all of them as one): a fixed-size copy that the audio thread
    // takes without a lock or an allocation. Each publish has a generation of its own.
    struct SlicePointSet
    {
        int count = 0;
        std::array<double, maxSlicePoints> seconds {};
        int firstActiveSlice = 0, lastActiveSlice = 0, baseNote = 0;
        juce::uint32 generation = 0;

        // The entry, or 0 for an index outside the list (as getSlicePoint answers).
        double get (int index) const noexcept
        {
            return juce::isPositiveAndBelow (index, count) ? seconds[(size_t) index] : 0.0;
        }
    };

    // Any thread, no lock, no allocation.
    void copySlicePoints (SlicePointSet& target) const noexcept;

    void applySliceMode();
    void applySliceThreshold (float threshold);
    void refreshSliceMode();

    // The record for a slice position, null when there is none (unsliced, or 128 and above).
    SliceSettings* getSliceSettings (int index) const noexcept;

    //==============================================================================
    void setBaseNote (int note);
    void sendBaseNoteChanged();
    void setSelectedSlice (int index);
    void sendRootNoteDetected();

    //==============================================================================
    // Sample XML.
    std::unique_ptr<juce::XmlElement> createXml() const;
    // False when the element holds no audio that can be read; the sample then keeps
    // everything it held and, with notify set, reports a failed load (a missing element
    // is no load and reports nothing).
    bool loadFromXml (const juce::XmlElement* element, bool notify, bool rescaleSlices);
    juce::String createSliceDataString() const;
    void setSliceDataFromString (const juce::String& text);

    void handleAsyncUpdate() override;

    // Counts the changes that listeners hear of through sampleChanged (new audio, or none, and
    // failed loads); any thread. A change that is told twice (a listener told at once by the
    // thread that made it, and then on the message thread with everybody else) is one count.
    juce::uint32 getChangeCount() const noexcept { return changeCount.load(); }

    //==============================================================================
    std::atomic<double> playPosition { 0.0 };
    std::atomic<int> playingSlice { -1 };
    std::atomic<double> targetBpm { 120.0 };
    std::atomic<double> pitch { 0.0 };
    std::atomic<double> speed { 1.0 };
    std::atomic<double> formant { 1.0 };
    std::atomic<bool> formantCorrection { true };
    std::atomic<bool> followBpm { false };
    const bool sliced;
    juce::String name;          // registered identifier; tag of the XML element
    juce::String fileName;      // message thread
    std::atomic<int> loopStart { 0 }, loopEnd { 0 };
    std::atomic<int> length { 0 };
    std::atomic<double> fileBpm { 120.0 };
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<double> timeRatio { 1.0 };
    std::atomic<double> rootNote { 60.0 };
    std::atomic<int> baseNote { 0 };
    std::atomic<int> firstActiveSlice { 0 }, lastActiveSlice { 0 };
    std::atomic<bool> storeAsWav { false };
    juce::String key { "---" }, scale { "---" };   // message thread
    std::array<std::atomic<juce::int64>, 128> noteStartOffsets {};
    std::atomic<bool> detectTempo { false };
    std::atomic<bool> busy { false };
    std::atomic<bool> isLoopSample { false };
    std::atomic<int> selectedSlice { 0 };

    //==============================================================================
    // Decoding without touching the sample, usable on any thread.
    struct XmlContent
    {
        SampleAudio::Ptr audio;
        juce::String fileName, key, scale;
        int loopStart = 0, loopEnd = 0;
        double rootNote = 60.0, bpm = 120.0;
        TempoSource tempoSource = TempoSource::stored;
        bool hasSlicePointText = false;
        juce::Array<double> slicePoints;
        int firstActiveSlice = 0, lastActiveSlice = 0;
        juce::String sliceData;
    };

    // Reads a sample element (bounded, checked); false when it holds no readable audio.
    bool decodeXml (const juce::XmlElement& element, XmlContent& content,
                    const std::function<bool()>& shouldStop = {}) const;
    // Takes decoded content in, inside a suspension (message thread).
    void applyXmlContent (XmlContent& content, bool rescaleSlices);
    // The second half of loadFromXml, for an element decoded beforehand (decodeXml, which
    // answered `decoded`): a state load decodes every sample before it keeps the audio
    // thread out, and then only takes the results in.
    bool takeDecodedXml (bool decoded, XmlContent& content, bool notify, bool rescaleSlices);

private:
    // At most the start marker, maxPoints - 2 inner boundaries and the end marker.
    static void keepAtMost (juce::Array<double>& points, int maxPoints);

    friend class SampleFileJob;
    friend class SampleLoadJob;
    friend class XMLSampleLoadJob;

    // Completions of the load jobs (message thread).
    void applyFileLoad (SampleLoadJob::Result& result);
    void applyXmlFileLoad (const juce::File& file, XmlContent& content, bool rescaleSlices);
    void applyFailedLoad (const juce::File& file, const juce::String& reason);
    // Every request counts up; a finished load of an older request is dropped.
    int getLoadGeneration() const noexcept { return loadGeneration.load(); }

    class ReleasePool;

    void publishAudio (SampleAudio::Ptr newAudio);
    // Under the slice-point lock, after every change of the list.
    void publishSlicePoints();
    void retire (SampleAudio::Ptr old);
    juce::ThreadPool& getLoadPool();
    // The common start of a load: the notice, the pending report, superseded requests.
    // The load's generation, or -1 when there is no such file (and none was opened).
    int beginLoad (const juce::File& file, bool opened = false);
    void queueJob (juce::ThreadPoolJob& job);
    void callListeners (const std::function<void (Listener&)>& fn);
    void postSlicesChanged();
    void setLastLoadReport (const LoadReport& report);

    juce::AudioProcessor* processor = nullptr;
    SliceMode* sliceMode = nullptr;
    RootNoteDetector* rootNoteDetector = nullptr;

    mutable juce::SpinLock audioPointerLock;   // guards the exchange of the two pointers
    SampleAudio::Ptr audio, stretchedAudio;
    // The stretched audio for lock-free readers: the pointer that stretchedAudio holds, and
    // the number of readers between loading it and taking their reference (the release pool
    // frees nothing while there are any).
    std::atomic<SampleAudio*> publishedStretched { nullptr };
    mutable std::atomic<int> stretchedReaders { 0 };
    std::unique_ptr<ReleasePool> releasePool;

    juce::OwnedArray<SliceSettings> sliceSettings;
    juce::Array<double, juce::CriticalSection> slicePoints;
    // The published copy of the slice points and its readers (a replaced copy is freed
    // once no reader is inside copySlicePoints).
    std::atomic<SlicePointSet*> publishedPoints { nullptr };
    juce::uint32 publishedGeneration = 0;   // under the slice-point lock
    mutable std::atomic<int> pointReaders { 0 };
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;

    std::atomic<int> loadGeneration { 0 };
    std::atomic<juce::uint32> changeCount { 0 };
    mutable juce::CriticalSection reportLock;
    LoadReport lastLoadReport;

    std::unique_ptr<juce::ThreadPool> loadPool;
    SampleLoadJob loadJob;
    XMLSampleLoadJob xmlLoadJob;

    JUCE_DECLARE_WEAK_REFERENCEABLE (Sample)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Sample)
};
