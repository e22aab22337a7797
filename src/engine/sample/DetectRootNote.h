#pragma once

#include "engine/sample/RootNoteDetector.h"

// Finds a sample's root note by pitch detection over its whole audio. When a note from 1
// to 126 is found it becomes the sample's root note and the listeners hear
// rootNoteDetected; otherwise nothing changes. Runs on the calling thread.
class DetectRootNote : public RootNoteDetector
{
public:
    void detect (Sample& sample) override;
};
