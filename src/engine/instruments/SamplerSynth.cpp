/*
 * Renders a block of MIDI into audio by alternating between sounding the voices and handling the
 * next event. Each piece of a block runs under the lock: changed settings go to the voices first,
 * then events start, stop or steer voices between the stretches rendered into a private buffer.
 * After the lock is released, that buffer may pass through the side-chain compressor and is then
 * added to the output. Notes take a free voice or steal one, and the pedal state decides whether a
 * note-off stops its voice at once or leaves it until the pedal is lifted.
 */
#include "SamplerSynth.h"
#include <utility>

SamplerSynth::SamplerSynth()
{
    renderBuffer.clear();
    // 0x2000 is the centre of the 14-bit wheel range, so notes on a channel that has sent no wheel
    // message start unbent.
    lastPitchWheelValues.fill (0x2000);
    voices.ensureStorageAllocated (maxVoices);
}

SamplerSynth::~SamplerSynth() = default;

//==============================================================================
bool SamplerSynth::addVoice (SynthVoice* newVoice)
{
    // Ownership is held here until the array takes over, so each early return below deletes the
    // voice.
    std::unique_ptr<SynthVoice> owned (newVoice);

    if (owned == nullptr)
        return false;

    const juce::ScopedLock sl (lock);

    if (voices.size() >= maxVoices)
        return false;

    // Until a rate has been set it is 0 and is not passed on; the first
    // setCurrentPlaybackSampleRate then reaches the voices already added.
    if (sampleRate > 0.0)
        owned->setCurrentPlaybackSampleRate (sampleRate);

    applySettings (*owned);
    voices.add (owned.release());
    return true;
}

void SamplerSynth::addSound (const SynthSound::Ptr& newSound)
{
    if (newSound == nullptr)
        return;

    const juce::ScopedLock sl (lock);
    sounds.add (newSound);
}

SynthVoice* SamplerSynth::getVoice (int index) const
{
    const juce::ScopedLock sl (lock);
    // An index out of range gives a null pointer, as JUCE's OwnedArray checks it.
    return voices[index];
}

void SamplerSynth::setMinimumRenderingSubdivision (int numSamples, bool shouldBeStrict) noexcept
{
    jassert (numSamples > 0);
    minimumSubBlockSize = juce::jmax (1, numSamples);
    subBlockSubdivisionIsStrict = shouldBeStrict;
}

void SamplerSynth::setSideChainOn (bool on) noexcept
{
    sideChainOn = on;
    compressor.setEnabled (on);
}

//==============================================================================
bool SamplerSynth::storeSetting (std::atomic<float>& setting, float value) noexcept
{
    // NaN and infinity are refused and the previous value stays in force, so they can't spread
    // into the voices' gains and pitch ratios.
    if (! std::isfinite (value))
        return false;

    setting = value;
    settingsChanged = true; // raised after the value is in place
    return true;
}

void SamplerSynth::setGain (float newGain) noexcept       { storeSetting (gain, newGain); }
void SamplerSynth::setPan (float newPan) noexcept         { storeSetting (pan, newPan); }
void SamplerSynth::setTranspose (float semitones) noexcept { storeSetting (transpose, semitones); }
void SamplerSynth::setFineTune (float cents) noexcept     { storeSetting (fine, cents); }

void SamplerSynth::applySettings (SynthVoice& voice) const
{
    voice.setGain (gain.load());
    voice.setPan (pan.load());
    voice.setTranspose (transpose.load());
    // The voices count fine tune in semitones: 25 cents become 0.25.
    voice.setFine (fine.load() / 100.0f);
}

void SamplerSynth::applyChangedSettings()
{
    // The flag is cleared before the values are read. A setter that stores during the loop raises
    // it again, so its value is picked up at the next piece at the latest.
    if (! settingsChanged.exchange (false))
        return;

    for (auto* v : voices)
        applySettings (*v);
}

//==============================================================================
void SamplerSynth::stopVoice (SynthVoice* voice, float velocity, bool allowTailOff)
{
    voice->stopNote (velocity, allowTailOff);
}

void SamplerSynth::noteOn (int midiChannel, int midiNoteNumber, float velocity)
{
    const juce::ScopedLock sl (lock);

    for (auto* sound : sounds)
    {
        if (sound->appliesToNote (midiNoteNumber) && sound->appliesToChannel (midiChannel))
        {
            // A new note releases whatever sounds, so a previous note rings out over its
            // release on another voice.
            for (auto* voice : voices)
                stopVoice (voice, 1.0f, true);

            startVoice (findFreeVoice (sound, midiChannel, midiNoteNumber, shouldStealNotes),
                        sound, midiChannel, midiNoteNumber, velocity);
        }
    }
}

void SamplerSynth::startVoice (SynthVoice* voice, SynthSound* sound, int midiChannel, int midiNoteNumber, float velocity)
{
    if (voice == nullptr || sound == nullptr)
        return;

    // A stolen voice is cut off before the new note's fields are written. Done later, the hard
    // stop would clear the note that is just being set up.
    if (voice->currentSound != nullptr)
        voice->stopNote (0.0f, false);

    voice->currentNote = midiNoteNumber;
    voice->channel = midiChannel;
    voice->noteOnOrder = ++lastNoteOnCounter;
    voice->currentSound = sound;
    voice->keyIsDown = true;
    voice->sostenutoPedalDown = false;
    // A note started while the pedal is held is sustained from the outset, so its note-off will
    // not stop it. The bitset is indexed by the MIDI channel itself, 1 to 16, and the range test
    // guards the lookup.
    voice->sustainPedalDown = juce::isPositiveAndBelow (midiChannel, (int) sustainPedalsDown.size())
                                  && sustainPedalsDown[(size_t) midiChannel];

    // Unlike the pedal bits, this array counts from zero: channel 1 is at index 0. A channel
    // outside 1 to 16 gets the centre position.
    const int wheel = juce::isPositiveAndBelow (midiChannel - 1, 16) ? lastPitchWheelValues[(size_t) (midiChannel - 1)] : 0x2000;
    voice->startNote (midiNoteNumber, velocity, sound, wheel);
}

void SamplerSynth::noteOff (int midiChannel, int midiNoteNumber, float velocity, bool allowTailOff)
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
    {
        if (voice->getCurrentlyPlayingNote() == midiNoteNumber && voice->isPlayingChannel (midiChannel))
        {
            if (auto sound = voice->getCurrentlyPlayingSound())
            {
                if (sound->appliesToNote (midiNoteNumber) && sound->appliesToChannel (midiChannel))
                {
                    voice->keyIsDown = false;

                    // With a pedal down only the key state changes, and the voice sounds on until
                    // the pedal handler stops it.
                    if (! (voice->sustainPedalDown || voice->sostenutoPedalDown))
                        stopVoice (voice, velocity, allowTailOff);
                }
            }
        }
    }
}

void SamplerSynth::allNotesOff (int midiChannel, bool allowTailOff)
{
    const juce::ScopedLock sl (lock);

    // A channel of 0 or below addresses every voice, which the change of sample rate relies on.
    for (auto* voice : voices)
        if (midiChannel <= 0 || voice->isPlayingChannel (midiChannel))
            voice->stopNote (1.0f, allowTailOff);

    sustainPedalsDown.reset();
}

void SamplerSynth::handlePitchWheel (int midiChannel, int wheelValue)
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
        if (midiChannel <= 0 || voice->isPlayingChannel (midiChannel))
            voice->pitchWheelMoved (wheelValue);
}

void SamplerSynth::handleController (int midiChannel, int controllerNumber, int controllerValue)
{
    // Pedal values from 64 up count as down. The pedal handlers run first, and then every
    // controller, the pedals included, also goes to the voices of the channel.
    switch (controllerNumber)
    {
        case 0x40: handleSustainPedal (midiChannel, controllerValue >= 64); break;
        case 0x42: handleSostenutoPedal (midiChannel, controllerValue >= 64); break;
        case 0x43: handleSoftPedal (midiChannel, controllerValue >= 64); break;
        default: break;
    }

    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
        if (midiChannel <= 0 || voice->isPlayingChannel (midiChannel))
            voice->controllerMoved (controllerNumber, controllerValue);
}

void SamplerSynth::handleAftertouch (int midiChannel, int midiNoteNumber, int aftertouchValue)
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
        if (voice->getCurrentlyPlayingNote() == midiNoteNumber && (midiChannel <= 0 || voice->isPlayingChannel (midiChannel)))
            voice->aftertouchChanged (aftertouchValue);
}

void SamplerSynth::handleChannelPressure (int midiChannel, int channelPressureValue)
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
        if (midiChannel <= 0 || voice->isPlayingChannel (midiChannel))
            voice->channelPressureChanged (channelPressureValue);
}

void SamplerSynth::handleSustainPedal (int midiChannel, bool isDown)
{
    if (! juce::isPositiveAndBelow (midiChannel, (int) sustainPedalsDown.size()))
        return;

    const juce::ScopedLock sl (lock);

    if (isDown)
    {
        sustainPedalsDown.set ((size_t) midiChannel);

        // Only keys still held are caught by the pedal; a voice whose key is already up keeps
        // fading out.
        for (auto* voice : voices)
            if (voice->isPlayingChannel (midiChannel) && voice->isKeyDown())
                voice->sustainPedalDown = true;
    }
    else
    {
        for (auto* voice : voices)
        {
            if (voice->isPlayingChannel (midiChannel))
            {
                voice->sustainPedalDown = false;

                // Lifting the pedal stops the notes whose key went up in the meantime, unless the
                // sostenuto pedal holds them too.
                if (! (voice->isKeyDown() || voice->isSostenutoPedalDown()))
                    stopVoice (voice, 1.0f, true);
            }
        }

        sustainPedalsDown.reset ((size_t) midiChannel);
    }
}

void SamplerSynth::handleSostenutoPedal (int midiChannel, bool isDown)
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
    {
        if (voice->isPlayingChannel (midiChannel))
        {
            // Only voices playing on the channel at this moment are marked. Notes started later
            // begin with the flag off in startVoice, so they are not held by this press.
            if (isDown)
                voice->sostenutoPedalDown = true;
            else if (voice->isSostenutoPedalDown())
                stopVoice (voice, 1.0f, true);
        }
    }
}

void SamplerSynth::handleMidiEvent (const juce::MidiMessage& m)
{
    const int channel = m.getChannel();

    // JUCE reports a note-on with velocity 0 as a note-off, so it takes the second branch. The
    // all-notes-off and all-sound-off messages are controllers as well and have to be tested
    // before isController, or they would end up in handleController.
    if (m.isNoteOn())
    {
        noteOn (channel, m.getNoteNumber(), m.getFloatVelocity());
    }
    else if (m.isNoteOff())
    {
        noteOff (channel, m.getNoteNumber(), m.getFloatVelocity(), true);
    }
    else if (m.isAllNotesOff() || m.isAllSoundOff())
    {
        allNotesOff (channel, true);
    }
    else if (m.isPitchWheel())
    {
        const int wheelPos = m.getPitchWheelValue();

        // Remembered even when nothing sounds, because startVoice passes it to the next note on
        // the channel.
        if (juce::isPositiveAndBelow (channel - 1, 16))
            lastPitchWheelValues[(size_t) (channel - 1)] = wheelPos;

        handlePitchWheel (channel, wheelPos);
    }
    else if (m.isAftertouch())
    {
        handleAftertouch (channel, m.getNoteNumber(), m.getAfterTouchValue());
    }
    else if (m.isChannelPressure())
    {
        handleChannelPressure (channel, m.getChannelPressureValue());
    }
    else if (m.isController())
    {
        handleController (channel, m.getControllerNumber(), m.getControllerValue());
    }
    else if (m.isProgramChange())
    {
        handleProgramChange (channel, m.getProgramChangeNumber());
    }
}

//==============================================================================
SynthVoice* SamplerSynth::findFreeVoice (SynthSound* soundToPlay, int midiChannel, int midiNoteNumber, bool stealIfNoneAvailable)
{
    const juce::ScopedLock sl (lock);

    // The first idle voice that can play the sound wins, in the order the voices were added.
    for (auto* voice : voices)
        if (! voice->isVoiceActive() && voice->canPlaySound (soundToPlay))
            return voice;

    if (stealIfNoneAvailable)
        return findVoiceToSteal (soundToPlay, midiChannel, midiNoteNumber);

    return nullptr;
}

// Chooses in passes over the candidates, oldest first: the same note, then released voices, then
// voices whose key is up, then any other. The lowest and highest unreleased notes are spared from
// all but the first pass. With keys 40, 47 and 52 held and a new note 60, the voice playing 47 is
// taken.
SynthVoice* SamplerSynth::findVoiceToSteal (SynthSound* soundToPlay, int, int midiNoteNumber)
{
    // Fixed room, filled in place: no allocation on the audio thread.
    int numUsable = 0;
    SynthVoice* low = nullptr;
    SynthVoice* top = nullptr;

    for (auto* voice : voices)
    {
        // The candidate array has maxVoices entries, the same limit addVoice enforces, so the size
        // test only guards the write below.
        if (numUsable >= (int) stealCandidates.size() || ! voice->canPlaySound (soundToPlay))
            continue;

        stealCandidates[(size_t) numUsable++] = voice;

        // Released voices are not protected.
        if (! voice->isPlayingButReleased())
        {
            const int note = voice->getCurrentlyPlayingNote();

            if (low == nullptr || note < low->getCurrentlyPlayingNote())
                low = voice;

            if (top == nullptr || note > top->getCurrentlyPlayingNote())
                top = voice;
        }
    }

    auto* begin = stealCandidates.data();
    auto* end = begin + numUsable;
    // Oldest first. An insertion sort in place: a library stable sort may take a buffer.
    for (auto* it = begin + 1; it < end; ++it)
        for (auto* j = it; j > begin && (*j)->wasStartedBefore (**(j - 1)); --j)
            std::swap (*j, *(j - 1));

    // One unreleased voice would be both lowest and highest; it is then protected as low alone.
    // When there is none, both are null and nothing is spared.
    if (top == low)
        top = nullptr;

    // A repeated note reuses its own voice, even if that voice is the lowest or highest.
    for (auto* it = begin; it != end; ++it)
        if ((*it)->getCurrentlyPlayingNote() == midiNoteNumber)
            return *it;

    for (auto* it = begin; it != end; ++it)
        if (*it != low && *it != top && (*it)->isPlayingButReleased())
            return *it;

    for (auto* it = begin; it != end; ++it)
        if (*it != low && *it != top && ! (*it)->isKeyDown())
            return *it;

    for (auto* it = begin; it != end; ++it)
        if (*it != low && *it != top)
            return *it;

    // Only protected voices are left, and the highest goes before the lowest: of 40 and 52, the
    // voice playing 52 is taken. With no usable voice this returns null, which startVoice ignores.
    return top != nullptr ? top : low;
}

//==============================================================================
void SamplerSynth::setCurrentPlaybackSampleRate (double newRate)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative rates.
    if (newRate == sampleRate || ! (newRate > 0.0) || ! std::isfinite (newRate))
        return;

    const juce::ScopedLock sl (lock);
    // Notes are cut without a tail before the rate changes, because a sounding voice has its pitch
    // ratio worked out for the old rate. allNotesOff takes the lock again, which works because a
    // JUCE CriticalSection is re-entrant.
    allNotesOff (0, false);
    sampleRate = newRate;
    compressor.setSampleRate (newRate);

    for (auto* voice : voices)
    {
        voice->setCurrentPlaybackSampleRate (newRate);
        applySettings (*voice);
    }
}

//==============================================================================
void SamplerSynth::clearGlides() noexcept
{
    const juce::ScopedLock sl (lock);

    // This withdraws glides that have not begun. One already running carries on to its target,
    // since the voice tracks it with a separate flag.
    for (auto* voice : voices)
        if (auto* sv = dynamic_cast<SampleVoice*> (voice))
            sv->setGlidePending (false);
}

void SamplerSynth::startGlide (int startFrame, int steps, double targetNote) noexcept
{
    const juce::ScopedLock sl (lock);

    // Every sample voice gets the request, idle ones too, so a note that starts earlier in the
    // block than startFrame also glides.
    for (auto* voice : voices)
    {
        if (auto* sv = dynamic_cast<SampleVoice*> (voice))
        {
            sv->setGlidePending (true);
            sv->setGlide (startFrame, steps, targetNote);
        }
    }
}

void SamplerSynth::setVoicesBlockOffset (int offset) noexcept
{
    // Takes no lock itself; renderPiece calls it while holding the lock.
    for (auto* voice : voices)
        if (auto* sv = dynamic_cast<SampleVoice*> (voice))
            sv->setBlockFrameOffset (offset);
}

void SamplerSynth::renderVoices (juce::AudioBuffer<double>& buffer, int startSample, int numSamples)
{
    for (auto* voice : voices)
        voice->renderNextBlock (buffer, startSample, numSamples);
}

void SamplerSynth::renderVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    for (auto* voice : voices)
        voice->renderNextBlock (buffer, startSample, numSamples);
}

void SamplerSynth::renderNextBlock (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, int numSamples)
{
    numSamples = juce::jmin (numSamples, output.getNumSamples());

    // Reset before anything can return, so a block that is empty or not compressed leaves 0 on the
    // meter.
    if (meterOutput != nullptr)
        meterOutput->store (0.0f);

    if (numSamples <= 0)
        return;

    // A block longer than the render buffer is rendered in pieces; each piece handles the
    // MIDI that falls in it, the last one also whatever lies beyond the block.
    for (int pieceStart = 0; pieceStart < numSamples; pieceStart += renderBufferSize)
    {
        // A block of 40000 frames becomes pieces of 16384, 16384 and 7232.
        const int pieceLength = juce::jmin (renderBufferSize, numSamples - pieceStart);
        renderPiece (output, midi, pieceStart, pieceLength, pieceStart + pieceLength >= numSamples);
    }
}

void SamplerSynth::renderPiece (juce::AudioBuffer<float>& output, const juce::MidiBuffer& midi, int pieceStart,
                                int pieceLength, bool lastPiece)
{
    // Sample voices add to what is in the buffer, so the previous piece has to be wiped first.
    renderBuffer.clear (0, pieceLength);

    {
        // Held across events and rendering, so voices and sounds can't change midway. The MIDI
        // handlers lock again inside it and depend on the lock being re-entrant.
        const juce::ScopedLock sl (lock);
        applyChangedSettings();
        setVoicesBlockOffset (pieceStart);

        const int pieceEnd = pieceStart + pieceLength;
        // Events before this piece were handled by the earlier ones, so the search starts at its
        // first frame.
        auto it = midi.findNextSamplePosition (pieceStart);
        const auto endIt = midi.cend();
        int current = 0;                 // frame within the piece
        int left = pieceLength;
        bool firstEvent = true;

        // Messages longer than three bytes (SysEx) are ignored: they would allocate.
        auto handle = [this] (const juce::MidiMessageMetadata& meta)
        {
            if (meta.numBytes > 0 && meta.numBytes <= 3)
                handleMidiEvent (meta.getMessage());
        };

        for (; it != endIt; ++it)
        {
            const auto meta = *it;

            // An event at pieceEnd or later belongs to the next piece; the last piece has no
            // successor and goes on.
            if (! lastPiece && meta.samplePosition >= pieceEnd)
                break;

            // Distance from the first frame not yet rendered to the event.
            const int toNext = meta.samplePosition - pieceStart - current;

            // Reached only in the last piece, for an event at or past the end of the block: the
            // rest of the audio is rendered first, so the event has no effect on this block.
            if (toNext >= left)
            {
                renderVoices (renderBuffer, current, left);
                left = 0;
                handle (meta);
                ++it;
                break;
            }

            // Events that follow too closely are handled early instead of splitting the audio into
            // tiny stretches. With the minimum at 128 and events at 10, 50 and 200, the voices
            // render up to 10, the event at 50 is also handled there, and the next stretch runs to
            // 200. Unless the subdivision is strict, the first split may be as short as one frame,
            // which keeps the first event exact.
            if (toNext < ((firstEvent && ! subBlockSubdivisionIsStrict) ? 1 : minimumSubBlockSize))
            {
                handle (meta);
                continue;
            }

            firstEvent = false;
            renderVoices (renderBuffer, current, toNext);
            handle (meta);
            current += toNext;
            left -= toNext;
        }

        // Renders what follows the last event, or the whole piece when it holds none.
        if (left > 0)
            renderVoices (renderBuffer, current, left);

        // Events at or after the end of the block are still handled, after its audio.
        if (lastPiece)
            for (; it != endIt; ++it)
                handle (*it);

        setVoicesBlockOffset (0);
    }

    // The side-chain has to be stereo and cover this piece to its end, as it is read at the same
    // block position. Otherwise the piece goes out without ducking.
    if (sideChainOn.load() && sideChainInput != nullptr && sideChainInput->getNumChannels() >= 2
        && sideChainInput->getNumSamples() >= pieceStart + pieceLength)
    {
        compressor.processWithSideChain (renderBuffer.getWritePointer (0), renderBuffer.getWritePointer (1),
                                         sideChainInput->getReadPointer (0, pieceStart),
                                         sideChainInput->getReadPointer (1, pieceStart), pieceLength);

        // In a block of several pieces, the last compressed piece sets the reading.
        if (meterOutput != nullptr)
            meterOutput->store (compressor.getMeterDb());
    }

    const int channels = juce::jmin (2, output.getNumChannels());

    // Added rather than copied, so whatever the output already holds is kept.
    for (int ch = 0; ch < channels; ++ch)
        output.addFrom (ch, pieceStart, renderBuffer, ch, 0, pieceLength);
}
