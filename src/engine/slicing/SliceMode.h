#pragma once

class Sample;

// The slicing strategy a sliced sample delegates to.
class SliceMode
{
public:
    virtual ~SliceMode() = default;

    // Divides the whole sample by the current mode.
    virtual void slice (Sample& sample) = 0;
    // Runs after a single slice point was added or moved.
    virtual void refresh (Sample& sample) = 0;
    virtual void reset (Sample& sample) = 0;
    virtual void sliceWithThreshold (float threshold, Sample& sample) = 0;
    virtual void setMode (int index) = 0;
    virtual int getMode() const = 0;
};
