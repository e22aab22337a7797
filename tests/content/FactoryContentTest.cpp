// The factory content as the generator program writes it: the same bytes on every run, a
// folder the instrument takes as its content folder, and presets that play.
#include <gtest/gtest.h>
#include "browsers/FindLibraryComponent.h"
#include "core/Identifiers.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "engine/sample/SampleLoadJob.h"
#include "support/HostRenderThread.h"
#include "support/ProcessorSupport.h"
#include "support/TestSupport.h"
#include "support/SampleSupport.h"

#include <thread>

using namespace veltrin;

namespace
{
// Runs the generator into a new folder; an empty file when it failed.
juce::File generateContent (const juce::String& name)
{
    const auto folder = testsupport::makeTempFolder (name).getChildFile ("Cutwyn");
    juce::ChildProcess generator;

    if (! generator.start (juce::StringArray { VELTRIN_CONTENT_PROGRAM, folder.getFullPathName() }))
    {
        ADD_FAILURE() << "cannot start " << VELTRIN_CONTENT_PROGRAM;
        return {};
    }

    // The output ends before the process does: its exit code only once it has ended.
    const auto output = generator.readAllProcessOutput();

    if (! generator.waitForProcessToFinish (60000) || generator.getExitCode() != 0)
    {
        ADD_FAILURE() << "the generator failed: " << output;
        return {};
    }

    return folder;
}

juce::StringArray relativePaths (const juce::File& root)
{
    juce::StringArray paths;

    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
        paths.add (entry.getFile().getRelativePathFrom (root));

    paths.sort (false);
    return paths;
}

juce::Array<juce::File> presetFolders (const juce::File& content)
{
    auto folders = content.getChildFile ("Preset Banks/Factory").findChildFiles (juce::File::findDirectories, false);
    folders.sort();
    return folders;
}

// A fresh processor whose content folder is the generated one, prepared to play.
struct ContentProcessor
{
    explicit ContentProcessor (const juce::File& content)
    {
        auto& s = processor.getPluginState();
        s.setContentFolder (content);
        s.setPresetFolder (content.getChildFile ("Preset Banks"), "cutwyn");
        processor.prepareToPlay (44100.0, 512);
    }

    // Renders the seconds in blocks with the keys held from the first frame to the last;
    // returns the largest sample and sets rms.
    float render (double seconds, std::initializer_list<int> keys, double& rms)
    {
        const int total = (int) (seconds * 44100.0);
        double sum = 0.0;
        float peak = 0.0f;
        bool finite = true;

        for (int start = 0; start < total; start += 512)
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;

            for (int key : keys)
            {
                if (start == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 110), 0);
                if (start + 512 >= total)
                    midi.addEvent (juce::MidiMessage::noteOff (1, key), 511);
            }

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                {
                    const float v = buffer.getSample (ch, i);
                    finite = finite && std::isfinite (v);
                    peak = juce::jmax (peak, std::abs (v));
                    sum += (double) v * v;
                }
        }

        EXPECT_TRUE (finite);
        rms = std::sqrt (sum / (2.0 * total));
        return peak;
    }

    VeltrinCutwynAudioProcessor processor;
};

// An export as a host renders it offline with its transport playing at 100 BPM: the trigger keys
// of the first slice, drum and bass patterns and a slice note from the first block on, one
// second, under the callback lock, silence while the processor is suspended.
struct HostExport
{
    static constexpr int blockSize = 512, numBlocks = 86;

    HostExport() { playHead.bpm = 100.0; playHead.playing = true; }

    void run (VeltrinCutwynAudioProcessor& p)
    {
        p.setPlayHead (&playHead);
        p.setNonRealtime (true);
        const int triggers = p.patternTriggers.getBaseNote();
        juce::AudioBuffer<float> block (2, blockSize);

        for (int b = 0; b < numBlocks; ++b)
        {
            juce::MidiBuffer midi;

            if (b == 0)
                for (int key : { triggers, triggers + 4, triggers + 8, p.loopSample.baseNote.load() + 2 })
                    midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);

            if (! testsupport::renderHostBlock (p, block, midi))
                ++suspendedBlocks;

            playHead.advance (blockSize);

            for (int c = 0; c < 2; ++c)
                output.copyFrom (c, b * blockSize, block, c, 0, blockSize);
        }

        p.setPlayHead (nullptr);
    }

    testsupport::HostPlayHead playHead;
    juce::AudioBuffer<float> output { 2, numBlocks * blockSize };
    int suspendedBlocks = 0;
};
} // namespace

class FactoryContentTest : public ::testing::Test
{
protected:
    // Generated inside the test's own HOME, which each test starts afresh.
    void SetUp() override { content = generateContent ("content"); }

    juce::File content;
};

TEST_F (FactoryContentTest, EveryRunWritesTheSameBytes)
{
    ASSERT_TRUE (content.isDirectory());
    const auto again = generateContent ("again");
    ASSERT_TRUE (again.isDirectory());

    const auto files = relativePaths (content);
    ASSERT_EQ (files, relativePaths (again));

    for (const auto& path : files)
    {
        juce::MemoryBlock a, b;
        ASSERT_TRUE (content.getChildFile (path).loadFileAsData (a));
        ASSERT_TRUE (again.getChildFile (path).loadFileAsData (b));
        EXPECT_TRUE (a == b) << path;
    }

    // A folder that holds anything is never written into.
    const auto used = testsupport::makeTempFolder ("used");
    used.getChildFile ("mine.txt").replaceWithText ("mine");
    juce::ChildProcess generator;
    ASSERT_TRUE (generator.start (juce::StringArray { VELTRIN_CONTENT_PROGRAM, used.getFullPathName() }));
    generator.readAllProcessOutput();
    ASSERT_TRUE (generator.waitForProcessToFinish (60000));
    EXPECT_NE (generator.getExitCode(), 0u);
    EXPECT_EQ (relativePaths (used), juce::StringArray ("mine.txt"));
}

TEST_F (FactoryContentTest, TheInstrumentTakesItAsItsContentFolder)
{
    ASSERT_TRUE (content.isDirectory());
    EXPECT_TRUE (FindLibraryComponent::isContentFolder (content));

    // Found where the content locator records a moved folder, with every option at the
    // value it has without a settings file.
    VeltrinCutwynAudioProcessor without;
    ASSERT_TRUE (without.getPluginState().isContentMissing());
    const auto location = PluginState::defaultBaseFolder().getChildFile ("Cutwyn Data Location.txt");
    ASSERT_TRUE (FindLibraryComponent::writeLocationFile (location, content));
    {
        VeltrinCutwynAudioProcessor processor;
        const auto& s = processor.getPluginState();
        EXPECT_FALSE (s.isContentMissing());
        EXPECT_EQ (s.getContentFolder(), content);

        EXPECT_EQ (processor.loopSample.baseNote.load(), without.loopSample.baseNote.load());
        EXPECT_EQ (s.getStringValue ("SliceBaseNote"), without.getPluginState().getStringValue ("SliceBaseNote"));
        EXPECT_EQ (processor.linkPitch, without.linkPitch);
        EXPECT_EQ (processor.linkSeqSliceStartNote, without.linkSeqSliceStartNote);
        EXPECT_EQ (processor.showGpuRenderer, without.showGpuRenderer);
        EXPECT_EQ (processor.beatStarter, without.beatStarter);
        EXPECT_EQ (processor.appendName, without.appendName);
        EXPECT_EQ (processor.exportDrumStems, without.exportDrumStems);
        EXPECT_EQ (processor.offlineStretch.getQuality(), without.offlineStretch.getQuality());
        EXPECT_EQ (processor.patternTriggers.getBaseNote(), without.patternTriggers.getBaseNote());
    }
    location.deleteFile();

    // Sample banks: the drum one-shots and the loops of the bank "Factory".
    const auto bank = content.getChildFile ("Samples/Factory");
    EXPECT_GE (bank.getChildFile ("Drums").getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 6);
    EXPECT_GE (bank.getChildFile ("Bass").getNumberOfChildFiles (juce::File::findFiles, "*.wav"), 1);
    EXPECT_TRUE (content.getChildFile ("Preset Banks/Init.cutwyn").existsAsFile());
}

TEST_F (FactoryContentTest, LoopsLoadWholeAtTheTempoOfTheirNames)
{
    ASSERT_TRUE (content.isDirectory());
    const auto loops = content.getChildFile ("Samples/Factory/Loops").findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_GE (loops.size(), 2);

    for (const auto& file : loops)
    {
        const double bpm = tempoFromFileName (file.getFullPathName());
        EXPECT_GT (bpm, 0.0) << file.getFileName();

        Sample loop (true);
        loop.setDetectTempo (true);
        ASSERT_TRUE (testsupport::loadFileAndWait (loop, file));
        const auto report = loop.getLastLoadReport();
        ASSERT_TRUE (report.succeeded) << file.getFileName();
        EXPECT_EQ (report.tempoSource, Sample::TempoSource::fileName);
        EXPECT_EQ (loop.fileBpm.load(), bpm);
        // Nothing trimmed: the loop keeps its length, two bars at its tempo.
        EXPECT_EQ (report.trimStart, 0);
        EXPECT_EQ (loop.length.load(), report.framesRead);
        EXPECT_EQ (loop.length.load(), (int) std::lround (8.0 * 60.0 / bpm * 44100.0)) << file.getFileName();
    }
}

TEST_F (FactoryContentTest, NoiseRecordingsAreShortSeamlessAndReachTheTapeEffect)
{
    ASSERT_TRUE (content.isDirectory());
    const auto noises = content.getChildFile ("Noise Samples").findChildFiles (juce::File::findFiles, false, "*.wav");
    ASSERT_GE (noises.size(), 3);

    ContentProcessor p (content);
    juce::WavAudioFormat wav;

    for (const auto& file : noises)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr) << file.getFileName();
        EXPECT_LE (reader->lengthInSamples, (juce::int64) (5.0 * reader->sampleRate)) << file.getFileName();

        const int n = (int) reader->lengthInSamples;
        juce::AudioBuffer<float> audio ((int) reader->numChannels, n);
        ASSERT_TRUE (reader->read (&audio, 0, n, 0, true, true));

        // The step from the last frame round to the first is no larger than the steps inside.
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const float* x = audio.getReadPointer (ch);
            float largest = 0.0f;
            for (int i = 1; i < n; ++i)
                largest = juce::jmax (largest, std::abs (x[i] - x[i - 1]));

            EXPECT_GT (largest, 0.0f) << file.getFileName();
            EXPECT_LE (std::abs (x[0] - x[n - 1]), largest) << file.getFileName() << " channel " << ch;
        }

        // Chosen by name, as the tape panel chooses it, it becomes the rack's recording.
        const auto name = file.getFileNameWithoutExtension();
        p.processor.setNoiseSample (1, name, true);
        EXPECT_EQ (p.processor.getPluginState().getStringValue ("FX1analogNoise"), name);
        const auto& recording = p.processor.noiseSamples[1];
        ASSERT_EQ (recording.getLastLoadReport().file, file);
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return recording.getLastLoadReport().finished; }));
        EXPECT_TRUE (recording.getLastLoadReport().succeeded) << name;
        EXPECT_EQ (recording.length.load(), n) << name;
    }
}

TEST_F (FactoryContentTest, EveryPresetLoadsIntoAFreshProcessorAndPlays)
{
    ASSERT_TRUE (content.isDirectory());
    const auto presets = presetFolders (content);
    ASSERT_GE (presets.size(), 3);
    ASSERT_LE (presets.size(), 6);
    int songs = 0;
    juce::StringArray loops;

    for (const auto& folder : presets)
    {
        SCOPED_TRACE (folder.getFileName().toStdString());
        const auto name = folder.getFileName();
        EXPECT_TRUE (folder.getChildFile (name + ".cutwynLoop").existsAsFile());

        ContentProcessor p (content);
        auto& proc = p.processor;
        auto& s = proc.getPluginState();
        ASSERT_TRUE (s.loadPreset (folder));
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! proc.isSuspended(); }, 10000));
        EXPECT_EQ (s.getPresetName(), name);
        EXPECT_EQ (s.getBankName(), "Factory");

        // A sliced loop, the bass sample, notes in every first pattern.
        ASSERT_TRUE (proc.loopSample.hasAudio());
        EXPECT_GE (proc.loopSample.getNumSlices(), 8);
        loops.addIfNotAlreadyThere (proc.loopSample.fileName);
        EXPECT_TRUE (proc.bassSample.hasAudio());
        EXPECT_GT (proc.slicePlayers[0].getNumNotes(), 0);
        EXPECT_GT (proc.drumPlayers[0].getNumNotes(), 0);
        EXPECT_GT (proc.bassPlayers[0].getNumNotes(), 0);
        songs += proc.playlist.getNumNotes() > 0 ? 1 : 0;

        // Every pad a drum pattern plays holds audio.
        int padsWithAudio = 0;
        for (auto& pad : proc.drumSamples)
            padsWithAudio += pad.hasAudio() ? 1 : 0;
        EXPECT_GE (padsWithAudio, 6);

        for (auto& pattern : proc.drumPlayers)
            for (const auto& note : pattern.getNotes())
                EXPECT_TRUE (proc.drumSamples[DrumSequencePlayer::padForRow (note.pitch)].hasAudio()) << "row " << note.pitch;

        // Effects in the racks, and the noise recording a rack names comes in.
        int effects = 0;
        for (int rack = 0; rack < 4; ++rack)
        {
            const auto prefix = ids::rackPrefixes[rack];

            for (int slot = 1; slot <= 10; ++slot)
                if (s.getParameter (prefix + "fxS" + juce::String (slot) + "On")->getPlainValue() != 0.0f
                    && s.getParameter (prefix + "fxS" + juce::String (slot) + "fx")->getPlainValue() > 1.0f)
                    ++effects;

            if (s.getStringValue (prefix + ids::analogNoise) != "---")
                EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return proc.noiseSamples[rack].hasAudio(); }))
                    << prefix << " noise " << s.getStringValue (prefix + ids::analogNoise);
        }
        EXPECT_GE (effects, 2);

        // The base note plays the first slice.
        double rms = 0.0;
        EXPECT_GT (p.render (0.4, { proc.loopSample.baseNote.load() }, rms), 0.05f);
        EXPECT_GT (rms, 0.005);

        // Play runs the patterns.
        proc.setPlaying (true);
        EXPECT_GT (p.render (2.0, {}, rms), 0.1f);
        EXPECT_GT (rms, 0.02);
        proc.setPlaying (false);
    }

    EXPECT_GE (songs, 1);
    EXPECT_GE (loops.size(), 2);
}

TEST_F (FactoryContentTest, InitPresetIsTheEmptyState)
{
    ASSERT_TRUE (content.isDirectory());
    ContentProcessor p (content);
    auto& proc = p.processor;
    auto& s = proc.getPluginState();

    // A preset first, then the presets root set again (as the content locator does).
    ASSERT_TRUE (s.loadPreset (presetFolders (content)[0]));
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! proc.isSuspended(); }, 10000));
    s.setPresetFolder (content.getChildFile ("Preset Banks"), "cutwyn");
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! proc.isSuspended(); }, 10000));

    EXPECT_EQ (s.getPresetName(), "Init");
    EXPECT_EQ (s.getCurrentPresetFile(), juce::File());

    // Every parameter as the browser's "Init" button leaves it.
    ContentProcessor reference (content);
    reference.processor.resetToInitPreset();
    const auto& expected = reference.processor.getParameters();
    ASSERT_EQ (proc.getParameters().size(), expected.size());

    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (proc.getParameters()[i]->getValue(), expected[i]->getValue()) << expected[i]->getName (100);

    for (int i = 0; i < VeltrinCutwynAudioProcessor::numPlayers; ++i)
        EXPECT_EQ (proc.getPlayer (i)->getNumNotes(), 0) << "player " << i;

    // Pads and bass empty; a preset without a loop of its own keeps the loop there is.
    for (auto* sample : s.getSamples())
        if (! sample->isLoopSample.load())
            EXPECT_FALSE (sample->hasAudio()) << sample->name;

    EXPECT_EQ (s.getStringValue ("AppBPM"), "120");
    for (const auto& prefix : ids::rackPrefixes)
        EXPECT_EQ (s.getStringValue (prefix + ids::analogNoise), "---");
}

// A host that restores a project and exports it on a thread of its own while its message thread
// is busy: the state of each factory preset (its loop as the state's sample) renders from the
// first block as a render after everything settled does, given the same blocks: the loop's
// stretch at the host's tempo, the drum and bass samples, the racks' noise recordings and
// tempo-synced effects, all in without the message thread. (The presets go side by side: their
// stretches render at once.)
TEST_F (FactoryContentTest, EveryPresetsStateRendersOfflineWithoutTheMessageThread)
{
    ASSERT_TRUE (content.isDirectory());
    const auto presets = presetFolders (content);
    const auto numPresets = (size_t) presets.size();
    auto makeProcessors = [&]
    {
        std::vector<std::unique_ptr<ContentProcessor>> made;
        for (size_t i = 0; i < numPresets; ++i)
            made.push_back (std::make_unique<ContentProcessor> (content));
        return made;
    };
    auto all = [] (const std::vector<std::unique_ptr<ContentProcessor>>& ps, const std::function<bool (VeltrinCutwynAudioProcessor&)>& f)
    {
        return std::all_of (ps.begin(), ps.end(), [&] (auto& p) { return f (p->processor); });
    };

    std::vector<juce::MemoryBlock> states (numPresets);
    {
        ContentProcessor loaded (content);

        for (size_t i = 0; i < numPresets; ++i)
        {
            ASSERT_TRUE (loaded.processor.getPluginState().loadPreset (presets[(int) i]));
            ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! loaded.processor.isSuspended(); }, 10000));
            loaded.processor.getStateInformation (states[i]);
        }
    }

    // The references: the host's tempo told, the states restored on the message thread, all that
    // they started finished.
    std::vector<HostExport> references (numPresets);
    {
        auto settled = makeProcessors();

        for (size_t i = 0; i < numPresets; ++i)
        {
            auto& tempo = settled[i]->processor.getPluginState().getTempo();
            tempo.setTempo (references[i].playHead.bpm.load(), 4, 4);
            tempo.timerCallback();
            settled[i]->processor.setStateInformation (states[i].getData(), (int) states[i].getSize());
        }

        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return all (settled, testsupport::isSettled); }, 30000));
        ASSERT_TRUE (testsupport::deliverPostedMessages());

        for (size_t i = 0; i < numPresets; ++i)
            references[i].run (settled[i]->processor);
    }

    // Restored and rendered on threads of the host's; the message thread waits for them.
    std::vector<HostExport> renders (numPresets);
    auto blocked = makeProcessors();
    {
        std::vector<std::thread> hosts;

        for (size_t i = 0; i < numPresets; ++i)
            hosts.emplace_back ([&, i]
            {
                blocked[i]->processor.setStateInformation (states[i].getData(), (int) states[i].getSize());
                renders[i].run (blocked[i]->processor);
            });

        for (auto& host : hosts)
            host.join();
    }

    for (size_t i = 0; i < numPresets; ++i)
    {
        SCOPED_TRACE (presets[(int) i].getFileName().toStdString());
        EXPECT_EQ (references[i].suspendedBlocks, 0);
        EXPECT_EQ (renders[i].suspendedBlocks, 0);
        EXPECT_GT (references[i].output.getMagnitude (0, references[i].output.getNumSamples()), 0.1f);
        EXPECT_EQ (testsupport::firstDifference (renders[i].output, references[i].output), -1)
            << "peak " << renders[i].output.getMagnitude (0, renders[i].output.getNumSamples())
            << ", in the settled render " << references[i].output.getMagnitude (0, references[i].output.getNumSamples());
    }

    testsupport::deliverPostedMessages();
}
