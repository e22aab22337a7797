#pragma once

// Audio that a real-time stretcher pulls its input from (a voice's slice player).
class StretchAudioSource
{
public:
    virtual ~StretchAudioSource() = default;

    // Writes up to numSamples frames into channels[0] and channels[1] from startSample on and
    // returns how many frames it wrote. Returning fewer than asked (0 once the source has
    // ended) ends the stretcher's input: the stretcher then delivers the rest of its output
    // and reports itself finished. Frames that are not written count as silence.
    virtual int getNextAudioBlock (float* const* channels, int startSample, int numSamples) = 0;
};
