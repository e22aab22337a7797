/*
 * Plays one sample as a one-shot: hits queued for a block are turned into interpolated, panned
 * audio added to the caller's channels and, where set, to two buses. Rendering cuts the block at
 * each hit's offset, so a hit starts on its exact frame between two rendered segments. Two
 * playback positions share the audio, the current hit and the one it replaced. Listener notices
 * and setters reach the renderer through atomics; queueing and rendering share plain state and
 * belong on one thread, hits first.
 */
#include "SamplePlayer.h"
#include <climits>

SamplePlayer::SamplePlayer() = default;

SamplePlayer::~SamplePlayer()
{
    // The sample is not owned: it must outlive this player or be unbound first with a null
    // setSample.
    if (sample != nullptr)
        sample->removeListener (this);
}

void SamplePlayer::setSample (Sample* sampleToPlay)
{
    // Binding the same sample again must not register the listener twice or forget a load in
    // progress.
    if (sample == sampleToPlay)
        return;

    if (sample != nullptr)
        sample->removeListener (this);

    sample = sampleToPlay;
    // A pending load belonged to the previous sample, whose notices no longer arrive here.
    loadPending = false;

    if (sample != nullptr)
        sample->addListener (this);
}

void SamplePlayer::sampleLoadStarted (Sample& s)
{
    // Hits wait for the new audio (or for the end of a load that failed).
    loadStartedAt = s.getChangeCount();
    // Stored after the count, so a thread that sees the flag compares with this load's count, not
    // an older one.
    loadPending = true;
    // The voices stop at the next block: a hit left sounding would otherwise start the
    // new audio by itself once it arrives.
    resetRequested = true;
}

void SamplePlayer::sampleChanged (Sample&)
{
    // Where the change count has not moved, this alone lets hits play again.
    loadPending = false;
}

bool SamplePlayer::plays (const SampleAudio* audio) const noexcept
{
    return audio != nullptr && (! loadPending.load() || sample->getChangeCount() != loadStartedAt.load());
}

bool SamplePlayer::hasAudio() const noexcept
{
    return sample != nullptr && plays (sample->getAudio().get());
}

void SamplePlayer::setOutputRate (double rate) noexcept
{
    // The comparison is written so that NaN fails it too; a zero rate would make the step computed
    // per block infinite.
    if (! (rate > 0.0) || ! std::isfinite (rate))
        return;

    outputRate = rate;
    // Gain change per frame for a 5 ms ramp: at 48000 Hz that is 240 frames, so 1/240.
    crossfadeStep = (float) (1.0 / (rate * 5.0 / 1000.0));
}

void SamplePlayer::setPitch (float semitones) noexcept
{
    if (! std::isfinite (semitones))
        return;

    pitch = semitones;
    // Twelve semitones up give 2.0, twelve down 0.5.
    pitchFactor = std::pow (2.0, (double) semitones / 12.0);
}

void SamplePlayer::addNoteEvent (int sampleOffset, float velocity, float eventPan) noexcept
{
    if (sample == nullptr || ! plays (sample->audioForAudioThread().get()) || numEvents >= maxEventsPerBlock)
        return;

    // Hits keep the order they were queued in and are not sorted, so callers queue them by rising
    // offset.
    events[(size_t) numEvents++] = { sampleOffset, velocity, eventPan };
}

void SamplePlayer::startHit (const Event& e) noexcept
{
    noteVelocity = e.velocity;
    notePan = e.pan;

    // The level serves as a flag, 1 while the hit plays and 0 once it reached the end, so the
    // exact comparison holds.
    if (main.active && main.level == 1.0f)
    {
        // Retrigger: the sounding hit fades out while the new one fades in.
        fade.position = main.position;
        fade.gain = 1.0f;
        fade.active = true;
        main.position = 0.0;
        main.gain = 0.0f;
    }
    else
    {
        main.active = true;
        main.position = 0.0;
        main.gain = 1.0f;
        main.level = 1.0f;
    }
}

void SamplePlayer::renderNextBlock (float* left, float* right, int blockLength, int busOffset) noexcept
{
    // Cleared before the events are handled, so hits queued for this block still start.
    if (resetRequested.exchange (false))
    {
        main = {};
        fade = {};
    }

    // Held for the block; the sample changes its audio only while no block runs.
    const SampleAudio::Ptr audio = sample != nullptr ? sample->audioForAudioThread() : SampleAudio::Ptr();

    // Interpolation reads two neighbouring frames, so shorter audio cannot play.
    if (! plays (audio.get()) || audio->getNumFrames() < 2 || audio->getNumChannels() < 1)
    {
        numEvents = 0;
        return;
    }

    blockL = audio->getReadPointer (0);
    blockR = audio->getNumChannels() > 1 ? audio->getReadPointer (1) : blockL;
    lastIndex = audio->getNumFrames() - 1;
    blockBusOffset = busOffset;
    // Source frames per output frame: 48000 Hz audio at a 96000 Hz output, an octave up, gives 2.0
    // * 0.5 = 1.0.
    step = pitchFactor.load() * audio->getSampleRate() / outputRate.load();

    int current = 0;

    for (int i = 0; i < numEvents; ++i)
    {
        const auto& e = events[(size_t) i];

        if (e.offset >= blockLength)
        {
            // Sounds from the next block on; later events of this block are dropped.
            renderSegment (left, right, current, blockLength - current);
            current = blockLength;
            startHit (e);
            break;
        }

        // With hits at 100 and 300 in a block of 512, the segments are 0-100, 100-300 and 300-512.
        if (e.offset > current)
        {
            renderSegment (left, right, current, e.offset - current);
            current = e.offset;
        }

        startHit (e);
    }

    numEvents = 0;

    if (current < blockLength)
        renderSegment (left, right, current, blockLength - current);

    // The audio is held only until this method returns.
    blockL = blockR = nullptr;
}

void SamplePlayer::renderSegment (float* left, float* right, int first, int count) noexcept
{
    // A disabled voice keeps its position, as nothing advances here.
    if (count <= 0 || ! main.active || blockL == nullptr || ! voiceEnabled.load())
        return;

    // Both pans are centred on 0.5. A sum of 0.75 gives left 0.5 and right 1.0; the centre leaves
    // both at 1.0.
    const float p = juce::jlimit (0.0f, 1.0f, pan.load() + notePan - 0.5f);
    const float leftGain = 2.0f * juce::jmin (0.5f, 1.0f - p);
    const float rightGain = 2.0f * juce::jmin (0.5f, p);
    const float g = noteVelocity * level.load();
    const float xfade = crossfadeStep.load();
    const float send = sendLevel.load();
    const bool feedSideChain = sideChain.load();
    const bool outputs = outputEnabled.load();

    float* sendL = nullptr; float* sendR = nullptr;
    float* sideL = nullptr; float* sideR = nullptr;
    int busRoom = 0;

    // This setting gates only the two buses; the main channels are written regardless.
    if (outputs)
    {
        if (reverbSend != nullptr && reverbSend->getNumChannels() >= 2 && send != 0.0f)
        {
            sendL = reverbSend->getWritePointer (0);
            sendR = reverbSend->getWritePointer (1);
        }

        if (sideChainBus != nullptr && sideChainBus->getNumChannels() >= 2 && feedSideChain)
        {
            sideL = sideChainBus->getWritePointer (0);
            sideR = sideChainBus->getWritePointer (1);
        }
    }

    auto roomOf = [] (const juce::AudioBuffer<float>* b) { return b != nullptr ? b->getNumSamples() : 0; };
    // An unused bus sets no limit; with both in use, the shorter one bounds both.
    busRoom = juce::jmin (sendL != nullptr ? roomOf (reverbSend) : INT_MAX, sideL != nullptr ? roomOf (sideChainBus) : INT_MAX);

    auto output = [&] (int j, float l, float r) noexcept
    {
        left[j] += l;
        right[j] += r;
        const int b = blockBusOffset + j;

        // Frames outside the bus still reach the main channels.
        if (b < 0 || b >= busRoom)
            return;

        if (sendL != nullptr)
        {
            sendL[b] += send * l;
            sendR[b] += send * r;
        }

        if (sideL != nullptr)
        {
            sideL[b] += l;
            sideR[b] += r;
        }
    };

    const int end = first + count;

    if (fade.active)
    {
        for (int j = first; j < end; ++j)
        {
            const int i = (int) fade.position;

            if (i >= lastIndex - 1 || i < 0 || fade.gain <= 0.0f)
            {
                fade.active = false;
                fade.gain = juce::jmax (0.0f, fade.gain);
                break;
            }

            const float f = (float) (fade.position - (double) i);
            const float l = (1.0f - f) * blockL[i] + f * blockL[i + 1];
            const float r = (1.0f - f) * blockR[i] + f * blockR[i + 1];
            const float a = g * fade.gain;
            output (j, l * leftGain * a, r * rightGain * a);
            fade.gain -= xfade;
            fade.position += step;
        }
    }

    for (int j = first; j < end && main.level > 0.0f; ++j)
    {
        const int i = (int) main.position;

        // Stops while i + 1 is still in range: with 100 frames, the last pair read is 98 and 99.
        if (i >= lastIndex || i < 0)
        {
            main.position = 0.0;
            main.level = 0.0f;
            main.active = false;
            break;
        }

        const float f = (float) (main.position - (double) i);
        const float l = (1.0f - f) * blockL[i] + f * blockL[i + 1];
        const float r = (1.0f - f) * blockR[i] + f * blockR[i + 1];
        const float a = g * main.gain;
        output (j, l * leftGain * a, r * rightGain * a);
        // After a retrigger this rises from 0 as the old hit falls from 1, by the same step; a
        // fresh hit starts at 1 and stays there.
        main.gain = juce::jmin (1.0f, main.gain + xfade);
        main.position += step;
    }
}
