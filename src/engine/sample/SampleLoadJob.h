#pragma once

#include <JuceHeader.h>
#include <functional>
#include "engine/sample/SampleAudio.h"

class Sample;

// How the tempo of a sample was found by its last load.
enum class SampleTempoSource { unchanged, fileName, estimator, targetTempo, stored };

// The tempo written in a file name: the number just before the last "BPM" of the name
// without folder and extension (spaces, underscores and dashes ignored); 0 when none.
double tempoFromFileName (const juce::String& fullPath);

// A job on a sample's worker that reads the newest of its requests: a request made while a
// run reads starts the read again with it, so only the last request's outcome is kept, and
// the message thread takes that in when no newer load of the sample superseded it.
class SampleFileJob : public juce::ThreadPoolJob,
                      private juce::AsyncUpdater
{
public:
    // What a read gives; the jobs add their own fields.
    struct Outcome
    {
        virtual ~Outcome() = default;

        int generation = 0;
        juce::File file;
        bool succeeded = false;
        juce::String error;
    };

    ~SampleFileJob() override;

    juce::File getFile() const;
    JobStatus runJob() override;
    // Drops a finished outcome that has not been taken in yet.
    void discardResult();

protected:
    SampleFileJob (const juce::String& name, Sample& owner);

    // Stores a request; true when a run in progress will read it (nothing to queue).
    // The caller holds `lock`, so fields of its own can go with the request.
    bool storeRequest (const juce::File& file, int generation);

    // The worker: reads a file (shouldExit() may end it early; the outcome is then dropped).
    virtual std::unique_ptr<Outcome> read (const juce::File& file) = 0;
    // The message thread: the newest outcome, for the sample's current load.
    virtual void takeIn (Outcome& outcome) = 0;

    Sample& sample;
    mutable juce::CriticalSection lock;

private:
    void handleAsyncUpdate() override;

    juce::File requestedFile;
    int requestedGeneration = 0;
    bool inRun = false;
    std::unique_ptr<Outcome> finished;

    JUCE_DECLARE_NON_COPYABLE (SampleFileJob)
};

// Reads an audio file for a sample on the sample's worker: at most 120 seconds, trimmed
// of silence at both ends, with its loop points and, for the loop, its tempo. The file
// is decoded completely before anything of the sample changes; the message thread then
// takes the result in (or, when nothing could be read, keeps the old audio).
class SampleLoadJob : public SampleFileJob
{
public:
    explicit SampleLoadJob (Sample& owner);

    struct Result : public Outcome
    {
        SampleAudio::Ptr audio;
        double sampleRate = 44100.0;
        juce::String fileName;
        int loopStart = 0, loopEnd = 0;
        int framesRead = 0, trimStart = 0;
        double bpm = 0.0;   // 0: take the target tempo (only with tempo detection)
        SampleTempoSource tempoSource = SampleTempoSource::unchanged;
    };

    // Stores a request; true when a run in progress will read it (nothing to queue).
    bool request (const juce::File& file, int generation);
    void setProcessor (juce::AudioProcessor* p) noexcept { processor = p; }
    juce::AudioProcessor* getProcessor() const noexcept { return processor; }
    // The readers the job uses (JUCE's basic formats, WAV first).
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }

    // The decoding steps, usable without a sample.
    static Result decode (const juce::File& file, juce::AudioFormatManager& formats, bool detectTempo,
                          const std::function<bool()>& shouldStop);
    // The estimate of the mono mix (or of the one channel that is not silent), rounded
    // (0: none found).
    static double estimateTempo (const juce::AudioBuffer<float>& audio, int numFrames, double sampleRate,
                                 const std::function<bool()>& shouldStop = {});
    // Frames kept by the silence trim: first .. last frame at or above -96 dB.
    struct TrimRange { int start = 0, length = 0; };
    static TrimRange findTrimRange (const juce::AudioBuffer<float>& audio, int numFrames);

private:
    std::unique_ptr<Outcome> read (const juce::File& file) override;
    void takeIn (Outcome& outcome) override;

    juce::AudioProcessor* processor = nullptr;
    juce::AudioFormatManager formatManager;

    JUCE_DECLARE_NON_COPYABLE (SampleLoadJob)
};

// Reads a file holding one sample XML element (the loop's side file) on the sample's
// worker, or the bytes of a source opened for it; the message thread takes the decoded
// content in.
class XMLSampleLoadJob : public SampleFileJob
{
public:
    explicit XMLSampleLoadJob (Sample& owner);

    // Side files larger than this are refused before they are read.
    static constexpr juce::int64 maxFileBytes = (juce::int64) 1024 * 1024 * 1024;

    bool request (const juce::File& file, bool rescaleSlices, int generation,
                  std::shared_ptr<juce::InputSource> opened = {});
    bool getRescaleSlices() const;

private:
    struct Result;
    std::unique_ptr<Outcome> read (const juce::File& file) override;
    void takeIn (Outcome& outcome) override;

    bool rescaleSlices = false;
    std::shared_ptr<juce::InputSource> requestedSource;

    JUCE_DECLARE_NON_COPYABLE (XMLSampleLoadJob)
};
