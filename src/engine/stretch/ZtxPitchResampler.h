#pragma once

#include <vector>

// The pitch step of the kit's real-time path: reads the stretcher's output at `ratio` input
// frames per output frame (the pitch factor) with a windowed-sinc kernel whose cutoff follows
// the ratio (no aliasing when reading faster). The ratio may change from call to call.
//
// It adds no delay: the first output frame is centred on the first input frame (the kernel's
// left half sees silence), so whatever aligns the input aligns the output. It needs up to
// maxHalfWidth input frames of look-ahead, which the caller provides before asking for output.
// Nothing allocates after prepare().
class ZtxPitchResampler
{
public:
    static constexpr int zeroCrossings = 8;
    static constexpr double maxRatio = 16.0;
    // Kernel half-width in input frames at the highest ratio.
    static constexpr int maxHalfWidth = 136;

    void prepare (int channels, int inputBlockFrames);
    void reset();

    // Writes up to maxFrames output frames into out[c] + offset while enough input is buffered;
    // returns how many it wrote.
    int process (float* const* out, int offset, int maxFrames, double ratio);

    // Input frames still missing before the next output frame can be made.
    int missingFrames (double ratio) const;

    // Room for new input (makes room by dropping history the kernel no longer reaches).
    float* const* inputSpace (int& frames);
    void commitInput (int frames);
    void appendSilence (int frames);

private:
    static int halfWidthFor (double ratio);
    static double cutoffFor (double ratio);
    void compact();

    int channels = 0, capacity = 0;
    std::vector<std::vector<float>> history;
    std::vector<float*> writePointers;
    int fill = 0;          // frames held
    double phase = 0.0;    // read position in history frames
};
