#pragma once

// The play-position contract of a note grid: the grid tells its listeners where the
// user put the playhead (a fraction of the grid's span), and when a seek starts and ends.
class MidiGridListener
{
public:
    virtual ~MidiGridListener() = default;

    // Nothing asks this yet; every implementation answers false.
    virtual bool isFollowingPlayPosition() const { return false; }
    virtual void setPlayPosition (float fractionOfGrid) = 0;
    virtual void seekStarted (float /*fractionOfGrid*/) {}
    virtual void seekEnded (float /*fractionOfGrid*/) {}
};
