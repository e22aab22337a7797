/*
 * Finds onsets in a sample's audio on a single pool thread and writes them back to the sample as
 * slice points in seconds; a separate, synchronous routine estimates one average pitch. A request
 * passes from start() through pending to runJob(), and its result returns through an async update
 * to handleAsyncUpdate(). The lock guards this exchange, while target, analysing and the sample's
 * busy flag are changed outside it and never by the worker. Each start or cancel raises
 * generation, and a result is accepted only if it still carries the current number.
 */
#include "AudioAnalyser.h"
#include "engine/PoolShutdown.h"
#include "engine/sample/Sample.h"
#include <aubio/aubio.h>

namespace
{
    // Owns the aubio objects of one detection run.
    struct OnsetObjects
    {
        // The pointers start null so that an early return, such as when aubio rejects the method,
        // frees only what was created.
        aubio_onset_t* onset = nullptr;
        fvec_t* input = nullptr;
        fvec_t* output = nullptr;

        ~OnsetObjects()
        {
            if (onset != nullptr)  del_aubio_onset (onset);
            if (input != nullptr)  del_fvec (input);
            if (output != nullptr) del_fvec (output);
        }
    };

    // Owns the aubio objects of one pitch run, released on every way out of detectPitch().
    struct PitchObjects
    {
        aubio_pitch_t* pitch = nullptr;
        fvec_t* input = nullptr;
        fvec_t* output = nullptr;

        ~PitchObjects()
        {
            if (pitch != nullptr)  del_aubio_pitch (pitch);
            if (input != nullptr)  del_fvec (input);
            if (output != nullptr) del_fvec (output);
        }
    };
}

//==============================================================================
AudioAnalyser::AudioAnalyser()
    : juce::ThreadPoolJob ("Slicing Thread")
{
}

// Raising the generation makes a detection in progress stop at its next hop, and clearing runAgain
// keeps the job from starting another round.
AudioAnalyser::~AudioAnalyser()
{
    {
        const juce::ScopedLock sl (lock);
        ++generation;
        requestedGeneration = generation;
        runAgain = false;
    }

    // Asks a running job to stop and waits for it before anything else goes.
    endThreadPool (pool);
    // Comes after the pool has ended, since a job still running could post another update after
    // this call.
    cancelPendingUpdate();
    settle();
}

juce::ThreadPool& AudioAnalyser::getPool()
{
    if (pool == nullptr)
        pool = std::make_unique<juce::ThreadPool> (1);

    return *pool;
}

void AudioAnalyser::start (Sample& sample, const AnalysisSettings& settings)
{
    auto audio = sample.getAudio();

    if (audio == nullptr)
    {
        cancel();
        return;
    }

    // settle() clears only the current target, so a sample being replaced must lose its busy flag
    // here or it would keep it.
    if (target.get() != &sample)
        if (auto* previous = target.get())
            previous->busy = false;

    target = &sample;
    analysing = true;
    sample.busy = true;

    bool queue = false;

    {
        const juce::ScopedLock sl (lock);
        ++generation;
        requestedGeneration = generation;
        pending = { std::move (audio), settings, generation };
        hasResult = false;
        result = {};

        if (jobActive)
        {
            // The running job stops early and takes this request before it leaves the pool.
            runAgain = true;
        }
        else
        {
            jobActive = true;
            queue = true;
        }
    }

    if (queue)
    {
        auto& p = getPool();

        // The previous run has decided to end; it may not have left the pool yet.
        while (p.contains (this))
            p.waitForJobToFinish (this, 100);

        p.addJob (this, false);
    }
}

// Returns without waiting for the worker. A running detection notices the new generation and its
// result is dropped; jobActive stays set until the job really ends, so a start() in the meantime
// hands its request to that job.
void AudioAnalyser::cancel()
{
    {
        const juce::ScopedLock sl (lock);
        ++generation;
        requestedGeneration = generation;
        pending = {};
        runAgain = false;
        hasResult = false;
        result = {};
    }

    settle();
}

void AudioAnalyser::settle()
{
    if (auto* s = target.get())
        s->busy = false;

    target = nullptr;
    analysing = false;
}

// Detection runs outside the lock on a copy of the request. For example, if start() raises the
// generation from 5 to 6 during a run, the run for 5 stops, stores nothing, finds runAgain set and
// loops to take request 6.
juce::ThreadPoolJob::JobStatus AudioAnalyser::runJob()
{
    // Stays true over later rounds even if start() has since cleared the stored result; the update
    // then finds nothing to deliver and returns.
    bool post = false;

    for (;;)
    {
        Request request;

        {
            const juce::ScopedLock sl (lock);
            request = pending;
            // Cleared under the same lock as the copy, so a request arriving afterwards sets it
            // again and is not missed.
            runAgain = false;
        }

        Result run;
        run.generation = request.generation;
        run.audio = request.audio;

        if (request.audio != nullptr)
        {
            const int wanted = request.generation;
            run.outcome = detectOnsets (request.audio->getBuffer(), request.audio->getSampleRate(),
                                        request.settings, run.points,
                                        [this, wanted] { return shouldExit() || requestedGeneration.load() != wanted; });
        }

        {
            const juce::ScopedLock sl (lock);

            // Checked again because the generation may have changed after the last hop, when
            // detection no longer polls for a stop.
            if (run.outcome != Outcome::stopped && run.generation == generation)
            {
                result = std::move (run);
                hasResult = true;
                post = true;
            }

            // The test of runAgain and the clearing of jobActive share one lock, so start() either
            // reaches this loop or sees the job as idle and queues it anew.
            if (! (runAgain && ! shouldExit()))
            {
                // Only the message thread writes into the sample. Posted before the job
                // counts as done, so that nobody sees it idle with its result unsent.
                if (post)
                    triggerAsyncUpdate();

                jobActive = false;
                break;
            }
        }
    }

    return jobHasFinished;
}

// Reports the worker rather than the request: after cancel() it can still be true while the job
// winds down.
bool AudioAnalyser::isWorkerBusy() const
{
    const juce::ScopedLock sl (lock);
    return jobActive;
}

void AudioAnalyser::handleAsyncUpdate()
{
    Result r;

    {
        const juce::ScopedLock sl (lock);

        // Returns without settle(), as a newer start() may own the target and its busy flag by
        // now.
        if (! hasResult || result.generation != generation)
            return;

        r = std::move (result);
        result = {};
        hasResult = false;
    }

    // A refused run leaves the slice points alone but still reaches settle(), which ends the busy
    // state.
    auto* sample = target.get();

    // A sample that has since taken other audio (a new load, a state) keeps its points.
    if (sample != nullptr && sample->getAudio() == r.audio
        && (r.outcome == Outcome::onsets || r.outcome == Outcome::noOnsets))
    {
        juce::Array<double, juce::CriticalSection> points;
        points.addArray (r.points);
        sample->replaceSlicePoints (points);
    }

    settle();
}

//==============================================================================
float AudioAnalyser::compressionFor (const juce::String& method)
{
    // Methods not listed yield -1, which detectOnsets() takes as leaving aubio's own compression
    // setting unchanged.
    if (method == "mkl")                          return 8.0f;
    if (method == "hfc" || method == "complex")   return 6.0f;
    if (method == "specflux")                     return 4.0f;
    if (method == "specdiff" || method == "energy") return 2.0f;
    if (method == "phase")                        return 1.0f;
    return -1.0f;
}

void AudioAnalyser::mixDownHop (const juce::AudioBuffer<float>& audio, int pos, float* dest, int size)
{
    // Clearing first pads the last, partial hop with silence.
    juce::FloatVectorOperations::clear (dest, size);

    const int channels = audio.getNumChannels();
    const int n = juce::jmin (size, audio.getNumSamples() - pos);

    if (channels <= 0 || n <= 0)
        return;

    // Twice the channel average: mono is scaled by 2, stereo channels by 1 each, four channels by
    // 0.5 each.
    const float gain = (1.0f / (float) channels) * 2.0f;

    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::addWithMultiply (dest, audio.getReadPointer (ch, pos), gain, n);
}

// On success, points holds each slice start followed by one closing point, so three onsets give
// four points. It stays empty when the run is refused or stopped.
AudioAnalyser::Outcome AudioAnalyser::detectOnsets (const juce::AudioBuffer<float>& audio, double sampleRate,
                                                    const AnalysisSettings& settings, juce::Array<double>& points,
                                                    const std::function<bool()>& shouldStop)
{
    points.clearQuick();

    const int rate = (int) sampleRate;
    const int hop = settings.hopSize;

    if (settings.method.isEmpty() || rate <= 0 || hop <= 0 || settings.bufferSize < hop)
        return Outcome::refused;

    OnsetObjects o;
    o.onset = new_aubio_onset (settings.method.toRawUTF8(), (uint_t) settings.bufferSize, (uint_t) hop, (uint_t) rate);

    if (o.onset == nullptr)
        return Outcome::refused;

    aubio_onset_set_threshold (o.onset, (smpl_t) settings.threshold);
    aubio_onset_set_minioi_s (o.onset, (smpl_t) minimumOnsetIntervalSeconds);

    const float lambda = compressionFor (settings.method);

    if (lambda >= 0.0f)
        aubio_onset_set_compression (o.onset, (smpl_t) lambda);

    o.input = new_fvec ((uint_t) hop);
    o.output = new_fvec (1);

    const int frames = audio.getNumSamples();
    juce::Array<double> onsets;

    for (int pos = 0; pos < frames; pos += hop)
    {
        if (shouldStop && shouldStop())
            return Outcome::stopped;

        mixDownHop (audio, pos, o.input->data, hop);
        aubio_onset_do (o.onset, o.input, o.output);

        if (o.output->data[0] >= onsetOutputThreshold)
        {
            // Aubio's frame counter is unsigned; an onset reported before its own delay
            // would wrap around, and it lies at the start.
            const int frame = juce::jlimit (0, juce::jmax (0, frames - 1), (int) (juce::int32) aubio_onset_get_last (o.onset));
            // A wrapped counter of 4294967196 reads as -100 and is limited to 0. Dividing by the
            // rate gives seconds: frame 22050 at 44100 Hz becomes 0.5.
            onsets.add ((double) frame / (double) rate);
        }
    }

    // Without onsets the whole audio becomes one slice, from 0 to its full length.
    if (onsets.isEmpty())
    {
        points.add (0.0);
        points.add ((double) frames / (double) rate);
        return Outcome::noOnsets;
    }

    // Each onset starts a slice; beyond the per-slice records the latest onsets are
    // dropped, so the last slice runs on to the end.
    if (onsets.size() > Sample::numSliceSettings)
        onsets.removeRange (Sample::numSliceSettings, onsets.size() - Sample::numSliceSettings);

    points.addArray (onsets);
    // Onsets are limited to the last frame, so this closing point never lies before one of them.
    points.add ((double) (frames - 1) / (double) rate);
    return Outcome::onsets;
}

// Returns the rounded mean of the per-hop estimates in the unit chosen by the settings, or 0 if
// nothing usable is found. Unlike onset detection, it takes the sample rate from the settings. It
// runs to the end on the calling thread, with no stop check.
int AudioAnalyser::detectPitch (const juce::AudioBuffer<float>& audio, const AnalysisSettings& settings)
{
    const int hop = settings.hopSize;

    if (audio.getNumChannels() <= 0 || audio.getNumSamples() <= 0 || hop <= 0
        || settings.bufferSize < hop || settings.sampleRate <= 0 || settings.method.isEmpty())
        return 0;

    PitchObjects p;
    p.pitch = new_aubio_pitch (settings.method.toRawUTF8(), (uint_t) settings.bufferSize, (uint_t) hop,
                               (uint_t) settings.sampleRate);

    if (p.pitch == nullptr)
        return 0;

    aubio_pitch_set_unit (p.pitch, settings.pitchUnit.toRawUTF8());
    p.output = new_fvec (1);
    p.input = new_fvec ((uint_t) hop);

    const int frames = audio.getNumSamples();
    int count = 0;
    double sum = 0.0;

    for (int pos = 0; pos < frames; pos += hop)
    {
        mixDownHop (audio, pos, p.input->data, hop);
        aubio_pitch_do (p.pitch, p.input, p.output);

        const float f = p.output->data[0];

        // Hops with an estimate of zero or less are left out of the mean. Estimates of 440.4, 0
        // and 441.6 are summed as 440 + 442 over a count of 2, giving 441.
        if (f > 0.0f && aubio_pitch_get_confidence (p.pitch) >= 0.0f)
        {
            ++count;
            sum += juce::roundToIntAccurate ((double) f);
        }
    }

    return count > 0 ? juce::roundToIntAccurate (sum / count) : 0;
}
