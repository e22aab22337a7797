#pragma once

#include <JuceHeader.h>
#include <functional>
#include "SampleAudio.h"

class Sample;

// How the tempo of a sample was found by its last load.
enum class SampleTempoSource { unchanged, fileName, estimator, targetTempo, stored };

// The tempo written in a file name: the number just before the last "BPM" of the name
// without folder and extension (spaces, underscores and dashes ignored); 0 when none.
double tempoFromFileName (const juce::String& fullPath);

// Reads an audio file for a sample on the sample's worker: at most 120 seconds, trimmed
// of silence at both ends, with its loop points and, for the loop, its tempo. The file
// is decoded completely before anything of the sample changes; the message thread then
// takes the result in (or, when nothing could be read, keeps the old audio).
class SampleLoadJob : public juce::ThreadPoolJob,
                      private juce::AsyncUpdater
{
public:
    explicit SampleLoadJob (Sample& owner);
    ~SampleLoadJob() override;

    struct Result
    {
        int generation = 0;
        juce::File file;
        bool succeeded = false;
        juce::String error;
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
    juce::File getFile() const;
    void setProcessor (juce::AudioProcessor* p) noexcept { processor = p; }
    juce::AudioProcessor* getProcessor() const noexcept { return processor; }
    // The readers the job uses (JUCE's basic formats, WAV first).
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }

    JobStatus runJob() override;
    // Drops a finished result that has not been taken in yet.
    void discardResult();

    // The decoding steps, usable without a sample.
    static Result decode (const juce::File& file, juce::AudioFormatManager& formats, bool detectTempo,
                          const std::function<bool()>& shouldStop);
    // Mean of the successful estimates of both channels, rounded (0: none found).
    static double estimateTempo (const juce::AudioBuffer<float>& audio, int numFrames, double sampleRate,
                                 const std::function<bool()>& shouldStop = {});
    // Frames kept by the silence trim: first .. last frame at or above -96 dB.
    struct TrimRange { int start = 0, length = 0; };
    static TrimRange findTrimRange (const juce::AudioBuffer<float>& audio, int numFrames);

private:
    void handleAsyncUpdate() override;

    Sample& sample;
    juce::AudioProcessor* processor = nullptr;
    juce::AudioFormatManager formatManager;

    mutable juce::CriticalSection lock;
    juce::File requestedFile;
    int requestedGeneration = 0;
    bool inRun = false;
    std::unique_ptr<Result> finished;

    JUCE_DECLARE_NON_COPYABLE (SampleLoadJob)
};

// Reads a file holding one sample XML element (the loop's side file) on the sample's
// worker; the message thread takes the decoded content in.
class XMLSampleLoadJob : public juce::ThreadPoolJob,
                         private juce::AsyncUpdater
{
public:
    explicit XMLSampleLoadJob (Sample& owner);
    ~XMLSampleLoadJob() override;

    // Side files larger than this are refused before they are read.
    static constexpr juce::int64 maxFileBytes = (juce::int64) 1024 * 1024 * 1024;

    bool request (const juce::File& file, bool rescaleSlices, int generation);
    juce::File getFile() const;
    bool getRescaleSlices() const;

    JobStatus runJob() override;
    void discardResult();

private:
    struct Result;
    void handleAsyncUpdate() override;

    Sample& sample;

    mutable juce::CriticalSection lock;
    juce::File requestedFile;
    bool rescaleSlices = false;
    int requestedGeneration = 0;
    bool inRun = false;
    std::unique_ptr<Result> finished;

    JUCE_DECLARE_NON_COPYABLE (XMLSampleLoadJob)
};
