// An offline export through a tempo ramp against the same export at a steady tempo, for a short
// and a long loop: the state restored as a host restores it, settled at the export's first tempo,
// then 8 s of audio rendered offline as fast as the engine goes, a slice note every half second.
// The ramp moves the host's tempo on every block from 100 to 140 BPM over the first 7 s and holds
// it for the last second. The reference of the extra cost is one render of the loop's offline
// stretch, timed in the same run: the ramp should cost about one render more than the steady
// export (the render for the tempo it holds at), not one per stretch of the ramp.
//
// Prints `name: value unit` lines.
#include <JuceHeader.h>
#include <chrono>

#include "BenchSupport.h"
#include "core/VeltrinCutwynAudioProcessor.h"

namespace
{
constexpr double sampleRate = 44100.0, loopBpm = 120.0, startBpm = 100.0, endBpm = 140.0;
constexpr int blockSize = 512;
constexpr double exportSeconds = 8.0, rampSeconds = 7.0, noteEverySeconds = 0.5;

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point t)
{
    return std::chrono::duration<double> (Clock::now() - t).count();
}

class PlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (false);
        return info;
    }

    double bpm = startBpm;
};

struct Renders : OfflineZTXStretch::Listener
{
    void stretchStarted (Sample*, OfflineZTXStretch*) override { ++count; }
    std::atomic<int> count { 0 };
};

// A loop of the given length at 120 BPM (drums over a chord, repeated), cut in beats, its stretch
// following the tempo, on the main bus.
juce::MemoryBlock makeState (double loopSeconds)
{
    VeltrinCutwynAudioProcessor p;
    const auto bar = bench::makeLoop (sampleRate, loopBpm);
    const int frames = (int) (loopSeconds * sampleRate);
    juce::AudioBuffer<float> audio (2, frames);

    for (int start = 0; start < frames; start += bar.getNumSamples())
        for (int ch = 0; ch < 2; ++ch)
            audio.copyFrom (ch, start, bar, ch, 0, juce::jmin (bar.getNumSamples(), frames - start));

    Sample::XmlContent content;
    content.audio = new SampleAudio (std::move (audio), sampleRate);
    content.bpm = loopBpm;

    for (double t = 0.0; t < loopSeconds && content.slicePoints.size() < Sample::maxSlicePoints - 1; t += 60.0 / loopBpm)
        content.slicePoints.add (t);

    content.slicePoints.add (loopSeconds);
    content.lastActiveSlice = content.slicePoints.size() - 2;
    p.loopSample.applyXmlContent (content, false);

    auto& s = p.getPluginState();
    s.getParameter ("folBPM")->setPlainValueNotifyingHost (1.0f);
    s.getParameter ("gloFXRack")->setPlainValueNotifyingHost (0.0f);

    juce::MemoryBlock state;
    p.getStateInformation (state);
    return state;
}

struct Export
{
    double seconds = 0.0;
    int renders = 0;
};

bool settled (VeltrinCutwynAudioProcessor& p)
{
    return ! p.isSuspended() && ! p.offlineStretch.isRendering() && ! p.offlineStretch.isRestartPending()
        && p.loopSample.hasStretchedAudio() && ! p.getPluginState().getTempo().hasPendingChange();
}

void runMessageLoopUntil (const std::function<bool()>& condition)
{
    while (! condition())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

// The state restored as a host restores it, at the first tempo, and everything settled.
void restore (VeltrinCutwynAudioProcessor& p, const juce::MemoryBlock& state)
{
    p.prepareToPlay (sampleRate, blockSize);
    auto& tempo = p.getPluginState().getTempo();
    tempo.setTempo (startBpm, 4, 4);
    tempo.timerCallback();
    p.setStateInformation (state.getData(), (int) state.getSize());
    runMessageLoopUntil ([&] { return settled (p); });
}

// The state restored and settled, then exported offline.
Export exportOnce (const juce::MemoryBlock& state, bool ramp)
{
    VeltrinCutwynAudioProcessor p;
    PlayHead playHead;
    p.setPlayHead (&playHead);
    restore (p, state);

    Renders renders;
    p.offlineStretch.addListener (&renders);
    p.setNonRealtime (true);

    const int numBlocks = (int) (exportSeconds * sampleRate) / blockSize;
    const int rampBlocks = (int) (rampSeconds * sampleRate) / blockSize;
    const int noteBlocks = (int) (noteEverySeconds * sampleRate) / blockSize;
    const int base = p.loopSample.baseNote.load();
    juce::AudioBuffer<float> block (2, blockSize);
    const auto start = Clock::now();

    for (int b = 0; b < numBlocks; ++b)
    {
        if (ramp)
            playHead.bpm = startBpm + (endBpm - startBpm) * juce::jmin (b, rampBlocks) / rampBlocks;

        juce::MidiBuffer midi;
        const int note = base + (b / noteBlocks) % 8;

        if (b % noteBlocks == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
        else if (b % noteBlocks == noteBlocks / 2)
            midi.addEvent (juce::MidiMessage::noteOff (1, note), 0);

        const juce::ScopedLock sl (p.getCallbackLock());
        p.processBlock (block, midi);
    }

    Export e { secondsSince (start), renders.count.load() };
    p.offlineStretch.removeListener (&renders);
    return e;
}

// One render of the loop's offline stretch at the ramp's last tempo.
double renderOnce (const juce::MemoryBlock& state)
{
    VeltrinCutwynAudioProcessor p;
    restore (p, state);

    auto& tempo = p.getPluginState().getTempo();
    tempo.setTempo (endBpm, 4, 4);
    tempo.timerCallback();
    const auto start = Clock::now();
    p.offlineStretch.start();
    p.offlineStretch.waitWhileRendering();
    return secondsSince (start);
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto home = juce::File::createTempFile ("bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    for (const auto& [name, loopSeconds] : { std::pair<const char*, double> { "short", 2.0 }, { "long", 60.0 } })
    {
        const auto state = makeState (loopSeconds);
        const juce::String prefix = juce::String ("offline_tempo_") + name + "_";
        const auto steady = exportOnce (state, false);
        const auto ramp = exportOnce (state, true);
        const double render = renderOnce (state);

        bench::print (prefix + "loop", loopSeconds, "s");
        bench::print (prefix + "steady_export", steady.seconds, "s");
        bench::print (prefix + "ramp_export", ramp.seconds, "s");
        bench::print (prefix + "ramp_ratio", ramp.seconds / steady.seconds, "x");
        bench::print (prefix + "loop_render", render, "s");
        bench::print (prefix + "ramp_extra_in_renders", (ramp.seconds - steady.seconds) / render, "renders");
        bench::print (prefix + "steady_renders_started", steady.renders, "renders");
        bench::print (prefix + "ramp_renders_started", ramp.renders, "renders");
    }

    home.deleteRecursively();
    return 0;
}
