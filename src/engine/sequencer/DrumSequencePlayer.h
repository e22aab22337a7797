#pragma once

#include <JuceHeader.h>
#include <array>
#include <atomic>
#include "engine/voices/SamplePlayer.h"
#include "engine/sequencer/SequenceData.h"
#include "effects/LinearRamp.h"

// Plays a drum pattern: the notes are hits on ten pads (row r plays pad 9 - r), rendered
// straight to audio. Each block turns the hits that fall in the block into timed pad
// events, delays off-beat sixteenths by the swing, lets every pad render into its own
// scratch channels and mixes the ten pads into the drum bus at the pattern's level.
// Pattern 1 also plays its pads from MIDI keys (live drumming).
//
// Threads: renderNextBlock on the audio thread (or a bounce worker); the setters from
// the thread of the parameter change or the message thread, as single atomic words. The
// swing queue and the level ramp belong to the rendering thread: setSwing and setLevel
// leave a request that the next block takes up.
class DrumSequencePlayer : public SequenceData
{
public:
    static constexpr int numPads = 10;
    // The processor's work buses hold this many samples; the scratch matches.
    static constexpr int maxBlockSize = 10000;
    static constexpr int swingQueueSize = 752;
    static constexpr double positionScale = 16.0;   // beats of the reported play position

    explicit DrumSequencePlayer (const juce::String& elementName);
    ~DrumSequencePlayer() override;

    void setSampleRate (double rate) override;

    // Audio thread. Returns the play position as a fraction of 16 beats (times the
    // length multiplier); 0 while the pattern does not play.
    double renderNextBlock (juce::MidiBuffer& midi, juce::AudioBuffer<float>& bus, double secondsPerBeat,
                            int blockLength, const juce::AudioPlayHead::CurrentPositionInfo& transport,
                            bool liveKeys);

    SamplePlayer& getPad (int index) noexcept { return pads[(size_t) juce::jlimit (0, numPads - 1, index)]; }

    // The sequencer mute: silences the bus output and the pads' sends, the pads go on.
    void setMuted (bool shouldBeMuted) noexcept;
    bool isMuted() const noexcept { return muted.load(); }
    // A track mute silences its pad entirely and freezes its voices.
    void setTrackMuted (bool shouldBeMuted, int track) noexcept;
    // Leaves only one pad sounding, keeping the mutes it found for restoreTrackMutes.
    void soloTrack (int pad) noexcept;
    void restoreTrackMutes() noexcept;

    void setSwing (double amount) noexcept;
    double getSwing() const noexcept { return swing.load(); }

    // 0 half time (length multiplier 2), 1 as written (1), 2 double time (0.5); other
    // modes are stored and leave the multiplier.
    void setPlaybackMode (int mode) noexcept;
    int getPlaybackMode() const noexcept { return playbackMode.load(); }

    // The pattern's output level (a factor); the ramp walks to it over 20 ms.
    void setLevel (float gain) noexcept { levelTarget = gain; }

    // Live pads: key first + k plays pad k, for keys below end.
    void setLiveKeyRange (int firstKey, int endKey) noexcept;
    int getFirstLiveKey() const noexcept { return firstLiveKey.load(); }
    int getEndLiveKey() const noexcept { return endLiveKey.load(); }

    void setSideChainBuffer (juce::AudioBuffer<float>* buffer) noexcept;
    void setReverbSendBuffer (juce::AudioBuffer<float>* buffer) noexcept;

    // Pad settings applied to one pad.
    void setPadLevel (int pad, float gain) noexcept   { getPad (pad).setLevel (gain); }
    void setPadPan (int pad, float pan) noexcept      { getPad (pad).setPan (pan); }
    void setPadPitch (int pad, float semitones) noexcept { getPad (pad).setPitch (semitones); }
    void setPadSendLevel (int pad, float amount) noexcept { getPad (pad).setSendLevel (amount); }
    void setPadSideChain (int pad, bool on) noexcept { getPad (pad).setSideChain (on); }

    // The pad a row plays, or -1 for a row outside 0..9.
    static int padForRow (int row) noexcept { return juce::isPositiveAndBelow (row, numPads) ? numPads - 1 - row : -1; }

protected:
    // MIDI files: row r is written as key (note offset - r + 9), so the rows come out on
    // the live pad keys; a key giving a row below 0 is skipped when read.
    int midiFileKeyForNote (const Note& note) const noexcept override;
    bool pitchForMidiFileKey (int key, int& pitch) const noexcept override;

private:
    bool savedTrackEnabled[10] { true, true, true, true, true, true, true, true, true, true };
    void queueNotes (const NoteList& notes, juce::int64 windowStart, juce::int64 windowEnd, int offset) noexcept;
    void queueSwung (juce::int64 windowStart, juce::int64 windowEnd, int offset) noexcept;
    juce::int64 sampleOf (double beats) const noexcept;
    void queueHit (const Note& note, int offset) noexcept;

    std::array<SamplePlayer, numPads> pads;
    juce::AudioBuffer<float> scratch { numPads * 2, maxBlockSize };

    std::atomic<double> swing { 0.0 };
    std::atomic<bool> swingQueueClearRequested { false };
    std::array<Note, swingQueueSize> swingQueue {};
    int swingQueueCount = 0;

    std::atomic<int> playbackMode { 1 };
    std::atomic<int> firstLiveKey { 12 }, endLiveKey { 22 };
    std::atomic<bool> muted { false };

    std::atomic<float> levelTarget { 0.0f };
    LinearRamp level;

    // Of the block being rendered.
    double blockSamplesPerBeat = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumSequencePlayer)
};
