#pragma once

class Sample;

// Finds the root note of a sample's audio.
class RootNoteDetector
{
public:
    virtual ~RootNoteDetector() = default;
    virtual void detect (Sample& sample) = 0;
};
