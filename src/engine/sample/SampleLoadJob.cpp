/*
 * Loads sample files on a worker thread and hands the results to the sample on the message thread.
 * A request stores a file and a generation under the lock; the run reads that file without the
 * lock, starts over if the generation has changed meanwhile, and otherwise leaves the outcome for
 * an async update. There it is applied only if its generation is still the sample's current one.
 * Both kinds of load share this cycle: one decodes and trims an audio file and finds its tempo,
 * the other decodes an XML document.
 */
#include "SampleLoadJob.h"
#include "engine/sample/Sample.h"
#include "engine/sample/TempoEstimator.h"
#include "engine/sample/TextNumbers.h"

namespace
{
    // Frames read between two checks for a stop, so a long file can be abandoned within one chunk.
    constexpr int readChunkFrames = 1 << 16;

    // -96 dB, compared in single precision.
    const float silenceThreshold = (float) std::pow (10.0, -96.0 * 0.05);

    // Level of the mono mix, not of the louder channel: 0.5 and 0.1 give 0.3, and channels that
    // cancel count as silence.
    float frameLevel (const float* left, const float* right, int i) noexcept
    {
        return std::abs ((left[i] + right[i]) * 0.5f);
    }

    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file, juce::AudioFormatManager& formats)
    {
        // The extension decides exactly and case-sensitively: ".corvelx" files hold FLAC data.
        if (file.getFileExtension() == ".corvelx")
        {
            auto stream = std::make_unique<juce::FileInputStream> (file);

            if (! stream->openedOk())
                return {};

            juce::FlacAudioFormat flac;
            return std::unique_ptr<juce::AudioFormatReader> (flac.createReaderFor (stream.release(), true));
        }

        if (! file.existsAsFile())
            return {};

        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file));
    }
}

//==============================================================================
double tempoFromFileName (const juce::String& fullPath)
{
    if (fullPath.isEmpty())
        return 0.0;

    const auto file = juce::File::isAbsolutePath (fullPath) ? juce::File (fullPath)
                                                           : juce::File::getCurrentWorkingDirectory().getChildFile (fullPath);
    const auto name = file.getFileNameWithoutExtension();
    const int p = name.lastIndexOf ("BPM");

    if (p < 0)
        return 0.0;

    // Separators go first, so that "Loop_120 BPM" becomes "Loop120" and its digits stand at the
    // end. The search above takes the last "BPM" and minds the case.
    const auto prefix = name.substring (0, p).removeCharacters (" _-");
    const auto value = textnumbers::trailingDigits (prefix);
    return value < 0 ? 0.0 : (double) value;
}

//==============================================================================
SampleFileJob::SampleFileJob (const juce::String& name, Sample& owner)
    : juce::ThreadPoolJob (name), sample (owner)
{
}

SampleFileJob::~SampleFileJob()
{
    cancelPendingUpdate();
}

// The caller must hold the lock. True means a run is in progress and will compare generations
// before it ends, so it picks this request up by itself unless it is told to exit; false means no
// run is in progress to do so.
bool SampleFileJob::storeRequest (const juce::File& file, int generation)
{
    requestedFile = file;
    requestedGeneration = generation;
    return inRun;
}

juce::File SampleFileJob::getFile() const
{
    const juce::ScopedLock sl (lock);
    return requestedFile;
}

// Cancelling only stops a queued update; a run in progress can still store an outcome later, which
// the generation check in handleAsyncUpdate then has to turn away.
void SampleFileJob::discardResult()
{
    cancelPendingUpdate();
    const juce::ScopedLock sl (lock);
    finished.reset();
}

juce::ThreadPoolJob::JobStatus SampleFileJob::runJob()
{
    {
        const juce::ScopedLock sl (lock);
        inRun = true;
    }

    for (;;)
    {
        juce::File file;
        int generation = 0;

        {
            const juce::ScopedLock sl (lock);
            file = requestedFile;
            generation = requestedGeneration;
        }

        // Read without the lock, so that a new request, or getFile, does not wait for a decode.
        auto outcome = read (file);
        outcome->file = file;
        outcome->generation = generation;

        // Held from the generation check until inRun is cleared: a request either comes before the
        // check and is read in this run, or finds inRun false. Without that, one arriving in
        // between would be taken by nobody.
        const juce::ScopedLock sl (lock);

        if (shouldExit())
        {
            inRun = false;
            return jobHasFinished;
        }

        // A request that came while this one ran replaces it; read the newer file now.
        if (requestedGeneration != generation)
            continue;

        finished = std::move (outcome);
        inRun = false;
        break;
    }

    triggerAsyncUpdate();
    return jobHasFinished;
}

// Runs on the message thread. The outcome is moved out under the lock and applied without it; it
// is null if discardResult came first.
void SampleFileJob::handleAsyncUpdate()
{
    std::unique_ptr<Outcome> outcome;

    {
        const juce::ScopedLock sl (lock);
        outcome = std::move (finished);
    }

    // A newer request of the sample (a load of either kind, or a clear) supersedes this one.
    if (outcome == nullptr || outcome->generation != sample.getLoadGeneration())
        return;

    takeIn (*outcome);
}

//==============================================================================
SampleLoadJob::SampleLoadJob (Sample& owner)
    : SampleFileJob ("SampleLoadJob", owner)
{
    formatManager.registerBasicFormats();
}

bool SampleLoadJob::request (const juce::File& file, int generation)
{
    const juce::ScopedLock sl (lock);
    return storeRequest (file, generation);
}

std::unique_ptr<SampleFileJob::Outcome> SampleLoadJob::read (const juce::File& file)
{
    return std::make_unique<Result> (decode (file, formatManager, sample.detectTempo.load(),
                                             [this] { return shouldExit(); }));
}

void SampleLoadJob::takeIn (Outcome& outcome)
{
    auto& result = static_cast<Result&> (outcome);

    if (result.succeeded)
        sample.applyFileLoad (result);
    else
        sample.applyFailedLoad (result.file, result.error);
}

//==============================================================================
SampleLoadJob::TrimRange SampleLoadJob::findTrimRange (const juce::AudioBuffer<float>& audio, int numFrames)
{
    numFrames = juce::jmin (numFrames, audio.getNumSamples());

    if (numFrames <= 0 || audio.getNumChannels() < 1)
        return {};

    const float* left = audio.getReadPointer (0);
    const float* right = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0);

    int first = -1;

    for (int i = 0; i < numFrames; ++i)
    {
        if (frameLevel (left, right, i) >= silenceThreshold)
        {
            first = i;
            break;
        }
    }

    // Silent throughout: everything is kept.
    if (first < 0)
        return { 0, numFrames };

    int last = first;

    // Scans back from the end and stops short of first, so a single loud frame gives last == first
    // and a length of 1. With sound in frames 100 to 899 the range is { 100, 800 }.
    for (int i = numFrames - 1; i > first; --i)
    {
        if (frameLevel (left, right, i) >= silenceThreshold)
        {
            last = i;
            break;
        }
    }

    // The last frame at or above the threshold is kept with the rest.
    return { first, last - first + 1 };
}

double SampleLoadJob::estimateTempo (const juce::AudioBuffer<float>& audio, int numFrames, double rate,
                                     const std::function<bool()>& shouldStop)
{
    numFrames = juce::jmin (numFrames, audio.getNumSamples());

    if (numFrames <= 0 || audio.getNumChannels() < 1)
        return 0.0;

    // One estimate, by a fresh estimator, of the mono mix: two calls on one estimator would
    // continue the first's frames (the join then looks like a period), and a mean of two
    // estimates an octave apart is neither. A silent channel is left out of the mix.
    const bool stereo = audio.getNumChannels() > 1;
    // With one channel, leftSilent is false and rightSilent is true, which picks channel 0. If
    // both channels of a stereo buffer are silent, channel 1 is taken, which is silence either
    // way.
    const bool leftSilent = stereo && audio.getMagnitude (0, 0, numFrames) < silenceThreshold;
    const bool rightSilent = ! stereo || audio.getMagnitude (1, 0, numFrames) < silenceThreshold;
    std::vector<float> mono ((size_t) numFrames);

    if (leftSilent || rightSilent)
    {
        const float* source = audio.getReadPointer (leftSilent ? 1 : 0);
        std::copy (source, source + numFrames, mono.begin());
    }
    else
    {
        const float* left = audio.getReadPointer (0);
        const float* right = audio.getReadPointer (1);

        for (int i = 0; i < numFrames; ++i)
            mono[(size_t) i] = 0.5f * (left[i] + right[i]);
    }

    TempoEstimator estimator ((float) rate);
    const double t = estimator.estimateTempo (mono.data(), numFrames, shouldStop);

    if (! std::isfinite (t) || t <= 0.0)
        return 0.0;

    return (double) juce::roundToInt (t);
}

SampleLoadJob::Result SampleLoadJob::decode (const juce::File& file, juce::AudioFormatManager& formats,
                                             bool detectTempo, const std::function<bool()>& shouldStop)
{
    Result r;
    r.file = file;

    const auto fail = [&r] (const juce::String& why) -> Result&
    {
        r.succeeded = false;
        r.error = why;
        r.audio = nullptr;
        return r;
    };

    auto reader = openReader (file, formats);

    if (reader == nullptr)
        return fail ("The file could not be read as audio.");

    double rate = reader->sampleRate;

    if (rate == 0.0)
        rate = 44100.0;

    // Checked before the cap is computed: a NaN or a huge rate would not fit the conversion to int
    // below.
    if (! std::isfinite (rate) || rate < 1.0 || rate > Sample::maxSampleRate)
        return fail ("The file's sample rate is not supported.");

    if (reader->numChannels < 1 || reader->lengthInSamples <= 0)
        return fail ("The file holds no audio.");

    const int cap = (int) (rate * Sample::maxSeconds);
    // Longer files are cut at the cap. The comparison is made in 64 bits because a file's length
    // may not fit an int.
    const int frames = (int) juce::jmin ((juce::int64) cap, reader->lengthInSamples);

    juce::AudioBuffer<float> buffer;

    try
    {
        buffer.setSize (2, frames);
    }
    catch (const std::bad_alloc&)
    {
        return fail ("There is not enough memory to load the file.");
    }

    buffer.clear();

    // 150000 frames are read as 65536, 65536 and 18928. A mono file fills both channels of the
    // buffer.
    for (int start = 0; start < frames; start += readChunkFrames)
    {
        if (shouldStop && shouldStop())
            return fail ("The load was stopped.");

        const int n = juce::jmin (readChunkFrames, frames - start);

        if (! reader->read (&buffer, start, n, start, true, true))
            return fail ("The file could not be read as audio.");
    }

    // Comes before the trim and the tempo estimate: an infinity would count as sound and hold the
    // trim there, and a NaN would fail each comparison.
    SampleAudio::replaceNonFinite (buffer);
    const auto trim = findTrimRange (buffer, frames);
    const int newLength = juce::jmin (cap, trim.length);

    if (newLength <= 0)
        return fail ("The file holds no audio.");

    if (trim.start != 0 || newLength != frames)
    {
        juce::AudioBuffer<float> trimmed (2, newLength);

        for (int ch = 0; ch < 2; ++ch)
            trimmed.copyFrom (ch, 0, buffer, ch, trim.start, newLength);

        buffer = std::move (trimmed);
    }

    // Loop points refer to the file as read, before trimming; they are kept inside the audio.
    const auto& meta = reader->metadataValues;
    const int lastFrame = newLength - 1;
    // Without loop metadata the loop spans the kept audio, 0 to lastFrame. Limiting in 64 bits
    // comes before the narrowing, so a huge number cannot wrap.
    r.loopStart = (int) juce::jlimit ((juce::int64) 0, (juce::int64) lastFrame,
                                      textnumbers::leadingInteger (meta.getValue ("Loop0Start", "0")));
    r.loopEnd = (int) juce::jlimit ((juce::int64) 0, (juce::int64) lastFrame,
                                    textnumbers::leadingInteger (meta.getValue ("Loop0End", juce::String (lastFrame))));

    r.sampleRate = rate;
    r.fileName = file.getFileNameWithoutExtension();
    r.framesRead = frames;
    r.trimStart = trim.start;

    // Closes the file before the tempo estimate; meta refers into the reader and must not be used
    // after this.
    reader.reset();

    if (detectTempo)
    {
        const double t = tempoFromFileName (file.getFullPathName());

        // A name's tempo counts only between 0 and 200, both excluded: "Loop 240BPM" goes to the
        // estimator. An estimate of zero sets the source to targetTempo.
        if (t > 0.0 && t < 200.0)
        {
            r.bpm = t;
            r.tempoSource = SampleTempoSource::fileName;
        }
        else
        {
            r.bpm = estimateTempo (buffer, newLength, rate, shouldStop);
            r.tempoSource = r.bpm > 0.0 ? SampleTempoSource::estimator : SampleTempoSource::targetTempo;
        }
    }

    r.audio = new SampleAudio (std::move (buffer), rate);
    r.succeeded = true;
    return r;
}

//==============================================================================
struct XMLSampleLoadJob::Result : public Outcome
{
    Sample::XmlContent content;
};

XMLSampleLoadJob::XMLSampleLoadJob (Sample& owner)
    : SampleFileJob ("XMLSampleLoadJob", owner)
{
}

// Flag, source, file and generation change under one lock, so a run cannot see the new generation
// with the old source.
bool XMLSampleLoadJob::request (const juce::File& file, bool rescale, int generation, std::shared_ptr<juce::InputSource> opened)
{
    const juce::ScopedLock sl (lock);
    rescaleSlices = rescale;
    requestedSource = std::move (opened);
    return storeRequest (file, generation);
}

// Gives the flag of the latest request. takeIn can use it because an outcome of an older
// generation has been turned away before.
bool XMLSampleLoadJob::getRescaleSlices() const
{
    const juce::ScopedLock sl (lock);
    return rescaleSlices;
}

std::unique_ptr<SampleFileJob::Outcome> XMLSampleLoadJob::read (const juce::File& file)
{
    auto result = std::make_unique<Result>();
    std::shared_ptr<juce::InputSource> source;

    {
        // A newer request may have come since the run took the file: its source goes with
        // it, and this read's outcome is dropped anyway.
        const juce::ScopedLock sl (lock);
        source = requestedSource;
    }

    std::unique_ptr<juce::InputStream> in (source != nullptr ? source->createInputStream()
                                                              : file.existsAsFile() ? file.createInputStream().release() : nullptr);

    {
        // Read once: the source (an open file) is let go.
        const juce::ScopedLock sl (lock);

        // Cleared only while it is still this read's source: a newer request's source must stay
        // for the next pass of the run.
        if (requestedSource == source)
            requestedSource = nullptr;
    }

    if (in == nullptr)
    {
        result->error = "The file does not exist.";
    }
    else if (in->getTotalLength() > maxFileBytes)
    {
        result->error = "The file is too large.";
    }
    else
    {
        // The whole stream goes into memory as text, hence the size check before it.
        juce::XmlDocument document (in->readEntireStreamAsString());
        auto element = document.getDocumentElement();

        if (element == nullptr)
            result->error = "The file is not a sample file.";
        else if (sample.decodeXml (*element, result->content, [this] { return shouldExit(); }))
            result->succeeded = true;
        else
            result->error = "The file holds no audio that can be read.";
    }

    return result;
}

void XMLSampleLoadJob::takeIn (Outcome& outcome)
{
    auto& result = static_cast<Result&> (outcome);

    if (result.succeeded)
        sample.applyXmlFileLoad (result.file, result.content, getRescaleSlices());
    else
        sample.applyFailedLoad (result.file, result.error);
}
