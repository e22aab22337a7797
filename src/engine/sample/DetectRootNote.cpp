#include "DetectRootNote.h"
#include "engine/slicing/AudioAnalyser.h"
#include "engine/sample/Sample.h"

void DetectRootNote::detect (Sample& sample)
{
    const auto audio = sample.getAudio();

    // The detector needs a buffer of at least two frames and a hop of at least one.
    if (audio == nullptr || audio->getNumFrames() < 4)
        return;

    AnalysisSettings settings;
    settings.method = "mcomb";
    settings.threshold = 0.06f;
    settings.bufferSize = juce::jmin (audio->getNumFrames() / 2, 4096);
    settings.hopSize = settings.bufferSize / 2;
    settings.sampleRate = (int) audio->getSampleRate();
    settings.pitchUnit = "midi";

    const int note = AudioAnalyser::detectPitch (audio->getBuffer(), settings);

    if (note >= 1 && note <= 126)
    {
        sample.rootNote = (double) note;
        sample.sendRootNoteDetected();
    }
}
