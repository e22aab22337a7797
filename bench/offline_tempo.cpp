// An offline export through a tempo ramp, smooth or in steps, against the same export at a steady
// tempo, for a short and a long loop: the state restored as a host restores it, settled at the
// export's first tempo, then 18 s of audio rendered offline as fast as the engine goes, a slice note
// every half second. The ramps move the host's tempo from 100 to 140 BPM over the first 8 s, at
// every block (smooth) or in steps that hold for 0.25 s or 0.1 s each (a host's tempo map of
// constant sections), and hold it for the last 10 s. The reference of the extra cost is one render
// of the loop's offline stretch, timed in the same run: a ramp should cost about one render more
// than the steady export (the render for the tempo it holds at), whatever its steps.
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
constexpr double exportSeconds = 18.0, rampSeconds = 8.0, noteEverySeconds = 0.5;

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

// How the export's tempo moves: not at all, at every block, or in steps of the given length.
struct Ramp
{
    const char* name;
    bool moves;
    double stepSeconds; // 0: a new tempo at every block
};

const Ramp ramps[] { { "steady", false, 0.0 }, { "smooth", true, 0.0 }, { "steps_0.25s", true, 0.25 }, { "steps_0.1s", true, 0.1 } };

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

// The tempo of block b: the ramp's value at the start of its step.
double tempoAt (const Ramp& ramp, int b)
{
    if (! ramp.moves)
        return startBpm;

    const double rampBlocks = rampSeconds * sampleRate / blockSize;
    double at = juce::jmin ((double) b, rampBlocks);

    if (ramp.stepSeconds > 0.0)
    {
        const double stepBlocks = ramp.stepSeconds * sampleRate / blockSize;
        at = juce::jmin (std::floor (b / stepBlocks) * stepBlocks, rampBlocks);
    }

    return startBpm + (endBpm - startBpm) * at / rampBlocks;
}

// The state restored and settled, then exported offline.
Export exportOnce (const juce::MemoryBlock& state, const Ramp& ramp)
{
    VeltrinCutwynAudioProcessor p;
    PlayHead playHead;
    p.setPlayHead (&playHead);
    restore (p, state);

    Renders renders;
    p.offlineStretch.addListener (&renders);
    p.setNonRealtime (true);

    const int numBlocks = (int) (exportSeconds * sampleRate) / blockSize;
    const int noteBlocks = (int) (noteEverySeconds * sampleRate) / blockSize;
    const int base = p.loopSample.baseNote.load();
    juce::AudioBuffer<float> block (2, blockSize);
    const auto start = Clock::now();

    for (int b = 0; b < numBlocks; ++b)
    {
        playHead.bpm = tempoAt (ramp, b);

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

// One render of the loop's offline stretch at the ramps' last tempo.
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

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto home = juce::File::createTempFile ("bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    // Loops and ramps may be named to run only those (e.g. `long steps_0.1s`); the render and the
    // steady export of each loop run always, as the references.
    juce::StringArray named;
    for (int i = 1; i < argc; ++i)
        named.add (argv[i]);

    const auto runs = [&named] (const char* name, std::initializer_list<const char*> kind)
    {
        bool kindNamed = false;
        for (auto* k : kind)
            kindNamed = kindNamed || named.contains (k);

        return ! kindNamed || named.contains (name);
    };

    for (const auto& [name, loopSeconds] : { std::pair<const char*, double> { "short", 2.0 }, { "long", 60.0 } })
    {
        if (! runs (name, { "short", "long" }))
            continue;

        const auto state = makeState (loopSeconds);
        const juce::String prefix = juce::String ("offline_tempo_") + name + "_";
        const double render = renderOnce (state);
        const auto steady = exportOnce (state, ramps[0]);

        bench::print (prefix + "loop", loopSeconds, "s");
        bench::print (prefix + "loop_render", render, "s");
        bench::print (prefix + "steady_export", steady.seconds, "s");
        bench::print (prefix + "steady_renders_started", steady.renders, "renders");

        for (const auto& ramp : ramps)
        {
            if (! ramp.moves || ! runs (ramp.name, { "smooth", "steps_0.25s", "steps_0.1s" }))
                continue;

            const auto e = exportOnce (state, ramp);
            const auto kind = prefix + ramp.name + "_";
            bench::print (kind + "export", e.seconds, "s");
            bench::print (kind + "ratio", e.seconds / steady.seconds, "x");
            bench::print (kind + "extra_in_renders", (e.seconds - steady.seconds) / render, "renders");
            bench::print (kind + "renders_started", e.renders, "renders");
        }
    }

    home.deleteRecursively();
    return 0;
}
