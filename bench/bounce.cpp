// Offline bounce speed: a playlist of all pattern kinds at 120 BPM and 44.1 kHz with the
// default racks, timed against the real-time length of the audio it renders, and the
// peak memory for a short and a four times longer playlist (it should not grow).
#include <JuceHeader.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include "core/VeltrinCutwynAudioProcessor.h"

namespace
{
long peakKilobytes()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::atol (line.c_str() + 6);
    return 0;
}

struct Waiter : BounceListener
{
    void bounceStarted (const juce::String&) override {}
    void bounceFinished (bool, const juce::String&) override { done = true; }
    bool done = false;
};

double bounceSeconds (VeltrinCutwynAudioProcessor& p, int beats)
{
    Waiter waiter;
    p.bounceListener = &waiter;
    p.playlist.setNumBeats (beats);
    const auto start = std::chrono::steady_clock::now();
    p.startPlaylistBounce();
    while (! waiter.done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    p.bounceListener = nullptr;
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto home = juce::File::createTempFile ("bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    VeltrinCutwynAudioProcessor p;
    p.prepareToPlay (44100.0, 512);

    // Drum hits on every pad and a bass note in each pattern, blocks on rows 0, 4 and 8.
    juce::AudioBuffer<float> hit (2, 4410);
    for (int i = 0; i < hit.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            hit.setSample (ch, i, std::exp (-i / 400.0f) * std::sin (i * 0.3f));

    const auto wav = home.getChildFile ("hit.wav");
    VeltrinCutwynAudioProcessor::writeWavFile (wav, hit, 44100.0);
    for (auto& pad : p.drumSamples)
        pad.loadFile (wav);
    p.bassSample.loadFile (wav);
    while (! p.bassSample.hasAudio())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    for (int beat = 0; beat < 8; ++beat)
        p.drumPlayers[0].noteAdded (9 - beat % 10, (float) beat, 0.25f, 1.0f, SequenceData::createNoteId());
    p.bassPlayers[0].noteAdded (36, 0.0f, 1.0f, 1.0f, SequenceData::createNoteId());
    for (int row : { 0, 4, 8 })
        p.playlist.noteAdded (row, 0.0f, 64.0f, 1.0f, SequenceData::createNoteId());

    const double shortSeconds = bounceSeconds (p, 16);
    const long shortPeak = peakKilobytes();
    const double longSeconds = bounceSeconds (p, 64);
    const long longPeak = peakKilobytes();

    const double audioSeconds = (64 + 4) * 0.5;
    std::printf ("bounce_64_beats: %.3f s\n", longSeconds);
    std::printf ("bounce_64_beats_reference_realtime: %.3f s\n", audioSeconds);
    std::printf ("bounce_speed_ratio: %.1f x\n", audioSeconds / longSeconds);
    std::printf ("bounce_16_beats: %.3f s\n", shortSeconds);
    std::printf ("peak_memory_after_16_beats: %ld kB\n", shortPeak);
    std::printf ("peak_memory_after_64_beats: %ld kB\n", longPeak);
    std::printf ("peak_memory_ratio: %.2f x\n", shortPeak > 0 ? (double) longPeak / (double) shortPeak : 0.0);

    home.deleteRecursively();
    return 0;
}
