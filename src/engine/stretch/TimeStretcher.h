#pragma once

// A real-time stretcher as a voice uses it: settings, then per block fill() followed by read().
namespace TimeStretcher
{
class Instance
{
public:
    virtual ~Instance() = default;

    // Output length / input length (1.0 unchanged, 2.0 twice as long).
    virtual void setTimeRatio (double ratio) = 0;
    virtual void setPitch (double semitones) = 0;
    virtual void setFormant (double semitones) = 0;
    virtual void prepare (int channels, int blockSize, double sampleRate) = 0;
    // Makes numSamples output frames ready for the next read().
    virtual void fill (float* const* channels, int startSample, int numSamples) = 0;
    // Copies numSamples output frames into channels[0] and channels[1].
    virtual void read (float* const* channels, int numSamples) = 0;
    // Input frames needed for `frames` output frames.
    virtual int getNumInputFramesNeeded (int frames) const = 0;
    // Frames between input and output (the stretcher aligns them itself).
    virtual int getLatencyFrames() const = 0;
    virtual void setFormantCorrection (bool shouldCorrect) = 0;
    // Starts empty; the next fill() pulls a new run of input.
    virtual void reset() = 0;
    // The input has ended and every output frame has been read.
    virtual bool isFinished() const = 0;
};
} // namespace TimeStretcher
