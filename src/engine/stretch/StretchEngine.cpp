/*
 * Stretches a whole buffer offline by pulling: renderAll() asks the kit for output block by block,
 * and the kit fetches its input through readInput(), which walks the source by readPosition. The
 * steps run in the order begin(), renderAll(), end(), takeResult(), and render() does them all in
 * one call, turning each way of stopping into an Outcome. They share one set of members, so an
 * engine does one render at a time. end() drops the kit and the input but leaves result and
 * writeIndex, which are still needed afterwards.
 */
#include "StretchEngine.h"

#include <cmath>

double StretchEngine::timeFactorFor (bool followTempo, double fileTempo, double targetTempo, double speed)
{
    // A 120 file at a target of 60 gives 2.0, twice the length; a speed of 0.5 brings that back to
    // 1.0. A target of 0 gives infinity or NaN, which check() refuses.
    const double tempoRatio = followTempo ? fileTempo / targetTempo : 1.0;
    return tempoRatio * speed;
}

double StretchEngine::factorForSemitones (double semitones)
{
    return std::pow (2.0, semitones / 12.0);
}

int StretchEngine::qualityForSettingText (const juce::String& text)
{
    // The match is exact and case-sensitive, so any other spelling falls through to the lowest
    // quality.
    if (text == "Better (Slower)" || text == "Better")
        return ZtxQualityBetter;

    if (text == "Best (Slow)" || text == "Best")
        return ZtxQualityBest;

    return ZtxQualityGood;
}

int StretchEngine::resultFramesFor (juce::int64 frames, double timeFactor)
{
    const double n = (double) frames * timeFactor;

    // Tested before the cast, because converting an out-of-range double to int is undefined. The
    // limit itself is refused, so the extra frame below brings the largest result to exactly
    // maxResultFrames.
    if (! std::isfinite (n) || n < 0.0 || n >= (double) maxResultFrames)
        return -1;

    // The cast drops the fraction: 1000 frames at 1.5 give 1501, and 1001 at 1.5 (1501.5) give
    // 1502.
    return (int) n + 1;
}

juce::Result StretchEngine::check (const Settings& s, juce::int64 frames, double sampleRate)
{
    auto inRange = [] (double v, double lo, double hi) { return std::isfinite (v) && v >= lo && v <= hi; };

    if (s.lambda < ZtxLambdaGeneral || s.lambda > ZtxLambdaMelodic)
        return juce::Result::fail ("Unknown stretch algorithm " + juce::String (s.lambda));

    if (s.quality < ZtxQualityGood || s.quality > ZtxQualityBest)
        return juce::Result::fail ("Unknown offline stretch quality " + juce::String (s.quality));

    if (! inRange (s.timeFactor, minTimeFactor, maxTimeFactor))
        return juce::Result::fail ("Time factor out of range: " + juce::String (s.timeFactor));

    // Four octaves either way, which is -48 to 48 semitones through factorForSemitones().
    if (! inRange (s.pitchFactor, 1.0 / 16.0, 16.0) || ! inRange (s.formantFactor, 1.0 / 16.0, 16.0))
        return juce::Result::fail ("Pitch or formant factor out of range");

    if (! std::isfinite (s.formantCorrection))
        return juce::Result::fail ("Formant correction is not a number");

    if (! inRange (sampleRate, 8000.0, 384000.0))
        return juce::Result::fail ("Unsupported sample rate " + juce::String (sampleRate));

    // Needed as a test of its own, since resultFramesFor() accepts 0 frames and answers 1.
    if (frames <= 0)
        return juce::Result::fail ("No audio to stretch");

    if (resultFramesFor (frames, s.timeFactor) < 0)
        return juce::Result::fail ("The stretched audio would be too long");

    return juce::Result::ok();
}

StretchEngine::StretchEngine()
{
    scratch.clear();
    // These pointers are taken once, so scratch must never be resized or replaced while the engine
    // lives.
    scratchChannels[0] = scratch.getWritePointer (0);
    scratchChannels[1] = scratch.getWritePointer (1);
}

StretchEngine::StretchEngine (const Settings& s) : StretchEngine()
{
    settings = s;
}

StretchEngine::~StretchEngine()
{
    end();
}

juce::Result StretchEngine::begin (const juce::AudioBuffer<float>& source, double sampleRate)
{
    // Runs before the checks, so even a refused begin() ends a render still in progress.
    end();

    if (source.getNumChannels() < 1)
        return juce::Result::fail ("No audio to stretch");

    const auto ok = check (settings, source.getNumSamples(), sampleRate);

    if (ok.failed())
        return ok;

    // The previous result, if still held, goes; the new one is allocated once, here.
    const int frames = resultFramesFor (source.getNumSamples(), settings.timeFactor);
    result = std::make_unique<juce::AudioBuffer<float>> (2, frames);
    // New buffer memory isn't zeroed; if the kit stops early, the unwritten tail has to be
    // silence.
    result->clear();

    // Always two channels, whatever the source has. The kit keeps this engine's address for its
    // callbacks, so it must be destroyed before the engine is.
    kit = ZtxCreate (settings.lambda, settings.quality, 2, (float) std::round (sampleRate), &StretchEngine::readInput, this);

    if (kit == nullptr)
    {
        result.reset();
        return juce::Result::fail ("The time-stretch kit could not be created");
    }

    ZtxReset (1, kit);
    // Set only after the kit is made and reset: until then readInput() sees no input and answers
    // 0, so nothing of the source is consumed early.
    input = &source;
    readPosition = 0;
    writeIndex = 0;
    resultFull = false;
    return juce::Result::ok();
}

StretchEngine::Step StretchEngine::renderAll (const std::function<bool()>& shouldExit)
{
    if (kit == nullptr || result == nullptr)
        return Step::failed;

    // Stops at the first property refused; the kit stays alive until end().
    if (ZtxSetProperty (ZtxPropertyTimeFactor, settings.timeFactor, kit) != ZtxOk
        || ZtxSetProperty (ZtxPropertyPitchFactor, settings.pitchFactor, kit) != ZtxOk
        || ZtxSetProperty (ZtxPropertyFormantFactor, settings.formantFactor, kit) != ZtxOk
        || ZtxSetProperty (ZtxPropertyFormantCorrection, settings.formantCorrection, kit) != ZtxOk)
        return Step::failed;

    const int capacity = result->getNumSamples();

    while (! resultFull)
    {
        // Stopping here keeps the kit and both positions, so another call before end() carries on
        // from writeIndex.
        if (shouldExit && shouldExit())
            return Step::notDone;

        const int got = ZtxProcess (scratchChannels, pullFrames, kit);

        if (got <= 0)
            return Step::done;

        // The result holds (int) (frames x factor) + 1 frames whatever the kit delivers.
        const int n = juce::jmin (got, capacity - writeIndex);

        // Raw copies: the scratch is written through its pointers by the kit.
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy (result->getWritePointer (c, writeIndex), scratchChannels[c], n);

        // With a capacity of 1501 and full pulls, the steps are 512, 512 and 477; the last is cut
        // to fit and ends the loop.
        writeIndex += n;

        if (writeIndex >= capacity)
            resultFull = true;
    }

    return Step::done;
}

void StretchEngine::end()
{
    // The null check lets begin(), render() and the destructor each call end() without knowing
    // whether a kit exists.
    if (kit != nullptr)
    {
        ZtxReset (1, kit);
        ZtxDestroy (kit);
        kit = nullptr;
    }

    input = nullptr;
}

std::unique_ptr<juce::AudioBuffer<float>> StretchEngine::takeResult()
{
    return std::move (result);
}

StretchEngine::Outcome StretchEngine::render (const juce::AudioBuffer<float>& source, double sampleRate,
                                              const std::function<bool()>& shouldExit)
{
    Outcome outcome;

    // Asked before begin(), so a job cancelled early allocates nothing and leaves an earlier
    // result alone.
    if (shouldExit && shouldExit())
    {
        outcome.status = Outcome::aborted;
        return outcome;
    }

    const auto started = begin (source, sampleRate);

    if (started.failed())
    {
        // begin() returns only a message, so its checks are repeated to tell refused input from a
        // kit that couldn't be created.
        const bool refused = check (settings, source.getNumSamples(), sampleRate).failed()
                             || source.getNumChannels() < 1;
        outcome.status = refused ? Outcome::refused : Outcome::failed;
        outcome.error = started.getErrorMessage();
        return outcome;
    }

    const auto step = renderAll (shouldExit);
    // Counts the frames stored, after the cut to the result's length.
    outcome.framesDelivered = writeIndex;
    end();

    if (step == Step::failed)
    {
        result.reset();
        outcome.status = Outcome::failed;
        outcome.error = "The time-stretch kit refused the render settings";
        return outcome;
    }

    // Asked to stop, meanwhile or just as the render ended: no result.
    if (step == Step::notDone || (shouldExit && shouldExit()))
    {
        result.reset();
        outcome.status = Outcome::aborted;
        return outcome;
    }

    // The kit delivered nothing for a non-empty input: treat as a failure rather than publish
    // silence.
    if (writeIndex == 0)
    {
        result.reset();
        outcome.status = Outcome::failed;
        outcome.error = "The time-stretch kit delivered no audio";
        return outcome;
    }

    // A render that came up short still counts as finished; its audio has the full length with a
    // silent end.
    outcome.status = Outcome::finished;
    outcome.audio = takeResult();
    return outcome;
}

void StretchEngine::reportComplete()
{
    // render() doesn't call this, so whoever runs the render must, once the result is in place.
    if (callback != nullptr)
    {
        callback->stretchComplete();
        callback->triggerUpdate();
    }
}

int StretchEngine::readInput (float* const* channels, int frames, void* user)
{
    auto* engine = static_cast<StretchEngine*> (user);

    if (engine == nullptr || channels == nullptr || channels[0] == nullptr || channels[1] == nullptr
        || engine->input == nullptr || frames <= 0)
        return 0;

    const auto& source = *engine->input;
    const juce::int64 available = source.getNumSamples() - engine->readPosition;

    if (available <= 0)
        return 0;

    // A 1000-frame source asked for 512 at a time gives 512, 488, then 0.
    const int n = (int) juce::jmin ((juce::int64) frames, available);
    const int start = (int) engine->readPosition;
    const int lastChannel = source.getNumChannels() - 1;

    // A mono input feeds both channels.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::copy (channels[c], source.getReadPointer (juce::jmin (c, lastChannel), start), n);

    engine->readPosition += n;
    return n;
}
