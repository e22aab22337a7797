/*
 * Fills an empty folder with an instrument's settings, sounds and presets by driving a real
 * processor. generate() points the plug-in state at the folder, writes the settings and the WAV
 * files, then has one PresetBuilder make four presets from those files, and writes the Init preset
 * last. A preset function starts with begin(), which resets the shared processor and loads the
 * samples, then adds notes, values and effects, and ends with save(). The order matters because
 * each stage reads what an earlier one wrote. A failed juce::Result from any stage ends the run at
 * once.
 */
#include "FactoryContent.h"
#include "FactorySounds.h"
#include "core/Identifiers.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "effects/CutwynEffectRack.h"

namespace factorycontent
{
namespace fs = factorysounds;

namespace
{
using Fx = CutwynEffectRack::EffectType;
// These values index ids::rackPrefixes, so their order must match the order of the prefixes there.
enum Rack { master = 0, fx1 = 1, fx2 = 2, fx3 = 3 };

// The one-shots on the pads d1 to d6 of every factory preset.
constexpr fs::Drum padDrums[] = { fs::Drum::kick, fs::Drum::snare, fs::Drum::clap,
                                  fs::Drum::closedHat, fs::Drum::openHat, fs::Drum::perc };

// Searches padDrums, the same table begin() loads the pads from, so the notes and the samples stay
// together when the table is reordered. The open hat, for example, is entry 4.
int padOf (fs::Drum d)
{
    for (int pad = 0; pad < (int) std::size (padDrums); ++pad)
        if (padDrums[pad] == d)
            return pad;

    // Reached only by a drum without an entry in padDrums, which then shares the first pad.
    return 0;
}

// Grid slice modes as the "sliceMode" list counts them (its plain value is the position
// + 1), and the slices each gives a two-bar loop.
enum SliceMode { oneBeat = 4, halfBeat = 5, quarterBeat = 6 };

// Two bars are eight beats, so a cut every half beat gives 8 / 0.5 = 16 slices. begin() holds the
// loaded loop to this count.
int gridSlices (SliceMode mode)
{
    return mode == oneBeat ? 8 : (mode == halfBeat ? 16 : 32);
}

// One note of a bass line. Start and length are in beats from the start of the pattern, and a note
// listed without a fourth value takes the velocity 0.85.
struct BassNote
{
    int key;
    float start, length;
    float velocity = 0.85f;
};

// This helper and the two below serve both writeSounds(), which saves the files, and begin(),
// which loads them, so a path changed here changes for both.
juce::File drumFile (const juce::File& content, fs::Drum d)
{
    return content.getChildFile ("Samples/Factory/Drums").getChildFile (fs::drumName (d) + ".wav");
}

juce::File bassFile (const juce::File& content, fs::Bass b)
{
    return content.getChildFile ("Samples/Factory/Bass").getChildFile (fs::bassName (b) + ".wav");
}

// The loop's name is used unchanged as the file name, so it must be valid as one.
juce::File loopFile (const juce::File& content, const fs::Loop& l)
{
    return content.getChildFile ("Samples/Factory/Loops").getChildFile (l.name + ".wav");
}

//==============================================================================
// Builds one preset at a time on the processor, through the calls the editor makes, and
// saves it with the plug-in state.
class PresetBuilder
{
public:
    // Holds references to the processor and its state, so both must outlive the builder; the
    // folder is copied.
    PresetBuilder (VeltrinCutwynAudioProcessor& p, const juce::File& contentFolder)
        : processor (p), state (p.getPluginState()), content (contentFolder) {}

    // The empty state at a project tempo, every factory one-shot on its pad and the loop
    // loaded from the sample bank and sliced in a grid mode.
    juce::Result begin (const fs::Loop& loop, double projectBpm, SliceMode sliceMode, fs::Bass bass)
    {
        // The reset has to come first: done later, it would take the tempo, author and slice mode
        // below back to the empty state.
        processor.resetToInitPreset();
        // Note ids start from 1 again in each preset. One counter serves slice, drum, bass and
        // playlist notes, so no two notes of a preset share an id.
        nextNoteId = 0;
        state.setStringValue (ids::appBpm, juce::String (projectBpm));
        state.setStringValue ("Author", "Veltrin Audio");
        // halfBeat, for example, is position 5, so the parameter is set to 6.
        set (ids::sliceMode, (float) (sliceMode + 1));

        // A load may still be running when loadFile returns, so nothing below relies on the
        // samples until waitForLoads() has succeeded.
        processor.loopSample.loadFile (loopFile (content, loop));
        processor.bassSample.loadFile (bassFile (content, bass));
        for (int pad = 0; pad < (int) std::size (padDrums); ++pad)
            processor.drumSamples[pad].loadFile (drumFile (content, padDrums[pad]));

        if (auto r = waitForLoads(); r.failed())
            return r;

        // The loop must come in whole, at its tempo, cut on the beat grid: a trimmed frame
        // would move every slice.
        auto& l = processor.loopSample;
        // Both comparisons are exact. The length must equal the frame count the loop was rendered
        // with, and the tempo must come back as the very number in the loop's description.
        if (l.length.load() != fs::loopFrames (loop.bpm) || l.fileBpm.load() != loop.bpm
            || l.getNumSlices() != gridSlices (sliceMode))
            return juce::Result::fail ("the loop " + loop.name + " did not load whole at its tempo and grid");

        return juce::Result::ok();
    }

    // Takes the plain value, not a normalised one. The id must name an existing parameter, since
    // the result of the lookup is used directly.
    void set (const juce::String& id, float plain)
    {
        state.getParameter (id)->setPlainValueNotifyingHost (plain);
    }

    // A slice pattern: one slice per step (-1 rests), each step `stepBeats` long and each
    // note `gate` of its step.
    void slices (int pattern, float stepBeats, std::initializer_list<int> order, float gate = 1.0f)
    {
        // Slices are addressed by key: slice 5 is the key base + 5.
        const int base = processor.loopSample.baseNote.load();
        float start = 0.0f;

        for (int slice : order)
        {
            // Slices 0, 4, 8 and so on get full velocity, the others 0.85. A gate of 0.75 on
            // half-beat steps holds each note for 0.375 beats.
            if (slice >= 0)
                processor.slicePlayers[pattern].noteAdded (base + slice, start, stepBeats * gate,
                                                           (slice % 4 == 0) ? 1.0f : 0.85f, ++nextNoteId);
            // Advances on rests as well, so a -1 leaves a gap of one step.
            start += stepBeats;
        }
    }

    // A drum row in sixteenths: 'x' a hit, 'o' a soft hit, anything else a rest.
    void drums (int pattern, fs::Drum d, const char* steps)
    {
        // Rows run opposite to pads: the kick on pad 0 goes to row numPads - 1, the snare on pad 1
        // to numPads - 2.
        const int row = DrumSequencePlayer::numPads - 1 - padOf (d);

        // The string's end closes the row, and 32 characters fill two bars. Step 10 starts at 0.25
        // * 10 = 2.5 beats.
        for (int step = 0; steps[step] != 0; ++step)
            if (steps[step] == 'x' || steps[step] == 'o')
                processor.drumPlayers[pattern].noteAdded (row, 0.25f * (float) step, 0.25f,
                                                          steps[step] == 'x' ? 0.9f : 0.45f, ++nextNoteId);
    }

    // Starts and lengths go through as listed, unlike slices() and drums(), which work them out
    // from step numbers.
    void bassLine (int pattern, std::initializer_list<BassNote> notes)
    {
        for (const auto& n : notes)
            processor.bassPlayers[pattern].noteAdded (n.key, n.start, n.length, n.velocity, ++nextNoteId);
    }

    // A block of the playlist: pattern player `row` (slice 0-3, drum 4-7, bass 8-11).
    void song (int row, float startBeat, float lengthBeats)
    {
        // Pattern 1 of the drums is therefore row 4 + 1 = 5, and pattern 1 of the bass row 8 + 1 =
        // 9.
        processor.playlist.noteAdded (row, startBeat, lengthBeats, 1.0f, ++nextNoteId);
    }

    // Chooses the effect in a slot and switches it on. The ids are joined from parts, so slot 2
    // gives the rack's prefix followed by "fxS2fx" and "fxS2On". The chosen type is stored as its
    // enum value + 1.
    void effect (Rack rack, int slot, Fx type)
    {
        const auto prefix = ids::rackPrefixes[rack] + "fxS" + juce::String (slot);
        set (prefix + "fx", (float) type + 1.0f);
        set (prefix + "On", 1.0f);
    }

    // Takes the part of the id after the rack's prefix, so a suffix such as "wowDepth" works for
    // the slices' rack and the master alike. Ids written out whole go through set().
    void rackValue (Rack rack, const juce::String& suffix, float plain)
    {
        set (ids::rackPrefixes[rack] + suffix, plain);
    }

    // A noise recording under the rack's tape effect, chosen as its panel chooses it.
    juce::Result noise (Rack rack, fs::Noise n, float gainDb)
    {
        processor.setNoiseSample (rack, fs::noiseName (n), true);
        rackValue (rack, "anaNoiseGain", gainDb);

        // The choice is read back from the state, because a name that was not taken would
        // otherwise go unnoticed into the saved preset.
        if (state.getStringValue (ids::rackPrefixes[rack] + ids::analogNoise) != fs::noiseName (n))
            return juce::Result::fail ("the noise recording " + fs::noiseName (n) + " was not taken");

        // The recording is one more sample load, so it must have arrived before the preset is
        // saved.
        return waitForLoads();
    }

    // Writes the state as it stands at the call, so it has to be a preset's last step.
    juce::Result save (const juce::String& name)
    {
        if (! state.savePresetAs (state.getPresetFolder ("Factory", name)))
            return juce::Result::fail ("the preset " + name + " could not be written");

        return juce::Result::ok();
    }

    // Public so that a preset can reach things the builder has no call for, as glitchChops() does
    // with the slice settings.
    VeltrinCutwynAudioProcessor& processor;
    veltrin::PluginState& state;

private:
    // Every sample load asked for has finished (on the message thread, as the editor sees it).
    juce::Result waitForLoads()
    {
        // Covers the loop, bass, drum and noise samples. Another kind of sample would have to be
        // added here, or save() could run before it is loaded.
        juce::Array<Sample*> samples { &processor.loopSample, &processor.bassSample };
        for (auto& d : processor.drumSamples)
            samples.add (&d);
        for (auto& n : processor.noiseSamples)
            samples.add (&n);

        // One limit of 30 seconds for all the samples together, not for each.
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;

        for (auto* s : samples)
        {
            // A sample that was not asked to load has no file in its report and is passed over.
            // That lets begin() wait here before any noise recording is chosen.
            while (s->getLastLoadReport().file != juce::File() && ! s->getLastLoadReport().finished)
            {
                if (juce::Time::getMillisecondCounter() > deadline)
                    return juce::Result::fail ("a sample load did not finish");

                // Runs the message loop for 2 ms at a time instead of sleeping, since a blocked
                // message thread would hold up the messages a load needs to finish.
                juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
            }

            // A finished load may still have failed, so the report is fetched again after the wait
            // and its outcome checked.
            const auto report = s->getLastLoadReport();
            if (report.file != juce::File() && ! report.succeeded)
                return juce::Result::fail ("could not load " + report.file.getFullPathName() + ": " + report.error);
        }

        return juce::Result::ok();
    }

    const juce::File content;
    // The id given last. It is raised before each use, so no note gets 0.
    juce::int64 nextNoteId = 0;
};

//==============================================================================
// The presets. Drum rows run over two bars in sixteenths.
juce::Result dustyBreak (PresetBuilder& b)
{
    // Half-beat slices number 0 to 15, so the orders below must stay in that range.
    if (auto r = b.begin (fs::breakLoop, 96.0, halfBeat, fs::Bass::sub); r.failed())
        return r;

    // The break as played, its second bar re-cut; then a stuttering variation.
    b.slices (0, 0.5f, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 2, 3, 12, 13, 6, 15 });
    // The order above replaces slices 10, 11 and 14 with 2, 3 and 6, the same places one bar
    // earlier. Here repeated numbers make the stutter, and the gate leaves a short gap after each
    // note.
    b.slices (1, 0.5f, { 0, 0, 2, 3, 4, 4, 6, 7, 8, 9, 10, 10, 12, 12, 14, 15 }, 0.75f);

    b.drums (0, fs::Drum::kick,      "x.........x.....x.........x..x..");
    b.drums (0, fs::Drum::closedHat, "..o...o...o...o...o...o...o...o.");
    b.drums (1, fs::Drum::kick,      "x.....x...x.....x.....x...x..x..");
    b.drums (1, fs::Drum::clap,      "....x.......x.......x.......x.x.");
    b.drums (1, fs::Drum::perc,      ".........o...........o......o...");

    b.bassLine (0, { { 57, 0.0f, 1.5f }, { 57, 1.5f, 0.5f, 0.6f }, { 60, 2.5f, 1.0f }, { 55, 4.0f, 1.5f },
                     { 55, 5.5f, 0.5f, 0.6f }, { 53, 6.5f, 1.5f } });
    // The quiet notes jump an octave, 57 to 69 and 55 to 67, where the first pattern repeats the
    // same key.
    b.bassLine (1, { { 57, 0.0f, 0.75f }, { 69, 0.75f, 0.25f, 0.6f }, { 57, 1.5f, 1.0f }, { 60, 3.0f, 1.0f },
                     { 55, 4.0f, 0.75f }, { 67, 4.75f, 0.25f, 0.6f }, { 55, 5.5f, 1.0f }, { 53, 7.0f, 1.0f } });

    b.set ("numVoices", 4.0f);
    b.set ("d2VerbVal", 0.25f);
    b.set ("d3VerbVal", 0.35f);

    // Slices through an old tape with a dusty top; drums squeezed; bass thickened.
    b.effect (fx1, 1, Fx::loFi);
    b.rackValue (fx1, "wowDepth", 0.25f);
    b.rackValue (fx1, "flutDepth", 0.15f);
    // A recording that does not load ends the preset here, before anything is saved.
    if (auto r = b.noise (fx1, fs::Noise::crackle, -26.0f); r.failed())
        return r;
    b.effect (fx1, 2, Fx::highcut);
    b.rackValue (fx1, "lowcut", 7500.0f);
    b.effect (fx2, 1, Fx::compressor);
    b.rackValue (fx2, "compRatio", 1.0f);
    b.rackValue (fx2, "compThresh", -18.0f);
    b.rackValue (fx2, "compMakeUp", 5.0f);
    b.effect (fx3, 1, Fx::saturate);
    b.rackValue (fx3, "inflaPos", 1.2f);
    b.effect (master, 1, Fx::clipper);

    return b.save ("Dusty Break");
}

juce::Result warehouse (PresetBuilder& b)
{
    if (auto r = b.begin (fs::houseLoop, 128.0, oneBeat, fs::Bass::pluck); r.failed())
        return r;

    b.slices (0, 1.0f, { 0, 1, 2, 3, 4, 5, 2, 7 });
    // Half-beat steps over one-beat slices: a note is held for half a beat and a -1 leaves the
    // other half empty, while a doubled number strikes the start of the slice twice.
    b.slices (1, 0.5f, { 0, -1, 1, -1, 2, 2, 3, -1, 4, -1, 5, -1, 6, 6, 7, 7 });

    // The house loop brings its own kick on each beat, so the first pattern adds only hats and
    // claps; the second doubles that kick.
    b.drums (0, fs::Drum::closedHat, "xoxoxoxoxoxoxoxoxoxoxoxoxoxoxoxo");
    b.drums (0, fs::Drum::clap,      "....x.......x.......x.......x...");
    b.drums (1, fs::Drum::kick,      "x...x...x...x...x...x...x...x.x.");
    b.drums (1, fs::Drum::openHat,   "..x...x...x...x...x...x...x...x.");
    b.drums (1, fs::Drum::snare,     "............x..o............x..o");

    // Off-beat bass, as house has it.
    b.bassLine (0, { { 57, 0.5f, 0.4f }, { 57, 1.5f, 0.4f }, { 60, 2.5f, 0.4f }, { 57, 3.5f, 0.4f },
                     { 55, 4.5f, 0.4f }, { 55, 5.5f, 0.4f }, { 53, 6.5f, 0.4f }, { 55, 7.5f, 0.4f } });
    // Each low note is answered a quarter beat later by its octave, 12 keys up. The second half of
    // both bars stays empty.
    b.bassLine (1, { { 57, 0.5f, 0.25f }, { 69, 0.75f, 0.25f, 0.5f }, { 57, 1.5f, 0.25f }, { 69, 1.75f, 0.25f, 0.5f },
                     { 53, 4.5f, 0.25f }, { 65, 4.75f, 0.25f, 0.5f }, { 55, 5.5f, 0.25f }, { 67, 5.75f, 0.25f, 0.5f } });

    b.set ("drumSwing", 0.2f);
    b.set ("d1level", -3.0f);

    // Slices echo in dotted eighths through a chorus; the whole mix through the multiband.
    b.effect (fx1, 1, Fx::chorus);
    b.effect (fx1, 2, Fx::delay);
    b.rackValue (fx1, "dspe", 17.0f);
    b.rackValue (fx1, "dfee", 0.35f);
    b.rackValue (fx1, "dmix", -9.0f);
    b.set ("FX1dPingPong", 1.0f);
    b.effect (fx3, 1, Fx::lowcut);
    b.rackValue (fx3, "highcut", 40.0f);
    b.effect (master, 1, Fx::multiband);
    b.rackValue (master, "lowGain", 2.0f);
    b.rackValue (master, "highGain", 1.5f);

    return b.save ("Warehouse");
}

// The song: the keys alone, then the drums and bass come in, then the fuller patterns.
juce::Result keysSong (PresetBuilder& b)
{
    if (auto r = b.begin (fs::keysLoop, 80.0, oneBeat, fs::Bass::sub); r.failed())
        return r;

    // A chord of the loop lasts two beats, so slices 0 and 1 hold the first chord, 2 and 3 the
    // second, and so on. The odd slices contain the chord being struck again.
    b.slices (0, 1.0f, { 0, 1, 2, 3, 4, 5, 6, 7 });
    b.slices (1, 0.5f, { 0, 1, 1, 3, 2, 3, 3, 3, 4, 5, 5, 7, 6, 7, 7, 7 });

    b.drums (0, fs::Drum::kick,      "x.......x.x.....x.......x.......");
    b.drums (0, fs::Drum::snare,     "....x.......x.......x.......x...");
    b.drums (0, fs::Drum::closedHat, "x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.");
    b.drums (1, fs::Drum::kick,      "x.....x.x.x.....x.....x.x.....x.");
    b.drums (1, fs::Drum::snare,     "....x.......x..o....x.......x.o.");
    // The closed hat stops for the last four sixteenths, where the open hat below strikes at step
    // 28, which is beat 7.
    b.drums (1, fs::Drum::closedHat, "xoxoxoxoxoxoxoxoxoxoxoxoxoxo....");
    b.drums (1, fs::Drum::openHat,   "............................x...");
    b.drums (1, fs::Drum::perc,      "...o.......o.......o.......o....");

    // The chords' roots: A, F, C, G.
    b.bassLine (0, { { 57, 0.0f, 1.75f }, { 53, 2.0f, 1.75f }, { 60, 4.0f, 1.75f }, { 55, 6.0f, 1.75f } });
    // The same roots in the same places, now struck twice within each chord.
    b.bassLine (1, { { 57, 0.0f, 0.75f }, { 57, 1.0f, 0.5f }, { 53, 2.0f, 0.75f }, { 53, 3.0f, 0.5f },
                     { 60, 4.0f, 0.75f }, { 60, 5.0f, 0.5f }, { 55, 6.0f, 0.75f }, { 55, 7.0f, 0.5f } });

    // Eight bars: slice patterns on rows 0-1, drum patterns on 4-5, bass patterns on 8-9.
    b.set ("playlistNumBeats", 8.0f);
    // Positions are in beats, four to a bar. The keys play alone over beats 0 to 8, the first drum
    // and bass patterns join from 8 to 16, and the second patterns take over from 16 to 32.
    b.song (0, 0.0f, 16.0f);
    b.song (1, 16.0f, 16.0f);
    b.song (4, 8.0f, 8.0f);
    b.song (5, 16.0f, 16.0f);
    b.song (8, 8.0f, 8.0f);
    b.song (9, 16.0f, 16.0f);

    b.set ("key", 11.0f);    // "A"
    b.set ("scale", 3.0f);   // "Minor"
    b.set ("d4panVal", 0.4f);

    // Keys in a room with a slow chorus; the whole song on tape.
    b.effect (fx1, 1, Fx::chorus);
    b.rackValue (fx1, "chorMix", 0.3f);
    b.effect (fx1, 2, Fx::reverb);
    b.rackValue (fx1, "verbMix", 0.25f);
    b.rackValue (fx1, "verbSize", 0.7f);
    b.effect (fx2, 1, Fx::vodarE);
    b.rackValue (fx2, "distAmt", 0.3f);
    b.effect (master, 1, Fx::loFi);
    b.rackValue (master, "wowDepth", 0.1f);
    if (auto r = b.noise (master, fs::Noise::hiss, -36.0f); r.failed())
        return r;

    return b.save ("Keys Song");
}

// The break at a faster project tempo, cut into sixteenths, some of them reversed.
juce::Result glitchChops (PresetBuilder& b)
{
    if (auto r = b.begin (fs::breakLoop, 140.0, quarterBeat, fs::Bass::pluck); r.failed())
        return r;

    // Must follow begin(), which cuts the loop into the 32 slices these numbers refer to. Slice
    // 14, for example, starts 14 * 0.25 = 3.5 beats into the loop.
    for (int slice : { 3, 7, 14, 22, 29 })
        if (auto* settings = b.processor.loopSample.getSliceSettings (slice))
            settings->reverse = true;

    b.slices (0, 0.25f, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8, 12, 13, 14, 15,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 24, 26, 26, 28, 29, 30, 31 });
    // In both patterns 32 steps of a quarter beat fill the eight beats; a -1 counts as a step too.
    b.slices (1, 0.25f, { 0, 0, 0, 0, 4, 5, 6, 7, 12, 13, 14, 15, 8, -1, 8, -1,
                          16, 17, 16, 17, 20, 21, 22, 23, 28, 28, 28, 28, 29, 29, 30, 31 });

    b.drums (0, fs::Drum::kick,      "x..x......x.....x..x......x.x...");
    b.drums (0, fs::Drum::clap,      "....x.......x.......x.......x...");
    b.drums (1, fs::Drum::kick,      "x.x...x...x.....x.x...x...x..x.x");
    b.drums (1, fs::Drum::openHat,   "..x...x...x...x...x...x...x...x.");
    b.drums (1, fs::Drum::perc,      "x..o..o.x..o..o.x..o..o.x..o..o.");

    b.bassLine (0, { { 55, 0.0f, 0.5f }, { 55, 0.75f, 0.25f }, { 58, 1.5f, 0.5f }, { 55, 3.0f, 0.5f },
                     { 53, 4.0f, 0.5f }, { 53, 4.75f, 0.25f }, { 50, 5.5f, 1.0f }, { 53, 7.0f, 0.5f } });
    b.bassLine (1, { { 55, 0.0f, 0.25f }, { 67, 0.25f, 0.25f }, { 55, 0.5f, 0.25f }, { 67, 0.75f, 0.25f },
                     { 58, 2.0f, 0.5f }, { 53, 4.0f, 0.25f }, { 65, 4.25f, 0.25f }, { 50, 6.0f, 1.0f } });

    b.set ("numVoices", 6.0f);
    b.set ("rel", 0.05f);
    b.set ("d6pitch", 5.0f);

    // Ping-pong quarter echoes on the slices, a filtered drum bus and hum on the mix.
    b.effect (fx1, 1, Fx::delay);
    b.rackValue (fx1, "dspe", 16.0f);
    b.rackValue (fx1, "dfee", 0.3f);
    b.rackValue (fx1, "dmix", -12.0f);
    b.set ("FX1dPingPong", 1.0f);
    b.effect (fx2, 1, Fx::highcut);
    b.rackValue (fx2, "lowcut", 12000.0f);
    b.rackValue (fx2, "lowRes", 0.3f);
    b.effect (fx2, 2, Fx::clipper);
    b.effect (master, 1, Fx::loFi);
    b.rackValue (master, "flutDepth", 0.2f);
    if (auto r = b.noise (master, fs::Noise::hum, -40.0f); r.failed())
        return r;
    b.effect (master, 2, Fx::compressor);
    b.rackValue (master, "compThresh", -10.0f);

    return b.save ("Glitch Chops");
}

//==============================================================================
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    // The folder is made first, and nothing is written when that fails.
    return file.getParentDirectory().createDirectory().wasOk()
           && VeltrinCutwynAudioProcessor::writeWavFile (file, audio, fs::sampleRate);
}

// Has to run before any preset is built, because begin() loads these files back from the folder.
// The first file that cannot be written ends the run and is named in the error.
juce::Result writeSounds (const juce::File& content)
{
    for (auto d : fs::allDrums)
        if (! writeWav (drumFile (content, d), fs::drum (d)))
            return juce::Result::fail ("could not write " + drumFile (content, d).getFullPathName());

    for (auto b : { fs::Bass::sub, fs::Bass::pluck })
        if (! writeWav (bassFile (content, b), fs::bass (b)))
            return juce::Result::fail ("could not write " + bassFile (content, b).getFullPathName());

    for (const auto* l : { &fs::breakLoop, &fs::houseLoop, &fs::keysLoop })
        if (! writeWav (loopFile (content, *l), fs::loop (*l)))
            return juce::Result::fail ("could not write " + loopFile (content, *l).getFullPathName());

    for (auto n : fs::allNoises)
    {
        // The file carries the name from noiseName(), the same one PresetBuilder::noise() later
        // asks the processor for.
        const auto file = content.getChildFile ("Noise Samples").getChildFile (fs::noiseName (n) + ".wav");

        if (! writeWav (file, fs::noise (n)))
            return juce::Result::fail ("could not write " + file.getFullPathName());
    }

    return juce::Result::ok();
}

// "Settings.txt" holding every option at the value the instrument takes when it is missing.
juce::Result writeSettings (veltrin::PluginState& state)
{
    juce::XmlElement settings ("Settings");
    settings.setAttribute ("StartNote", "C2");
    settings.setAttribute ("EnableGUIRenderer", "0");
    settings.setAttribute ("BeatStarter", "0");
    settings.setAttribute ("AppendName", "0");
    settings.setAttribute ("LinkPitch", "1");
    settings.setAttribute ("LinkSeqSliceStartNote", "0");
    settings.setAttribute ("ExportDrumStems", "0");
    settings.setAttribute ("Quality", "Good");
    settings.setAttribute ("Author", "");

    // No path is given here, so the state must already know the content folder; generate() sets it
    // beforehand.
    if (! state.saveSettings (settings))
        return juce::Result::fail ("could not write Settings.txt");

    return juce::Result::ok();
}

// The Init preset: the empty state of the browser's "Init" button at the default tempo.
juce::Result writeInit (VeltrinCutwynAudioProcessor& processor)
{
    auto& state = processor.getPluginState();
    // Clears what the last factory preset left on the processor, so this must come before the
    // tempo and names are set.
    processor.resetToInitPreset();
    state.setStringValue (ids::appBpm, "120");
    state.setPresetName ("Init");
    state.setBankName ({});

    // The file goes beside the "Factory" folder, not into it. Root and extension come from
    // setPresetFolder(), which generate() calls first.
    if (! state.writePresetFile (state.getPresetsRoot().getChildFile ("Init." + state.getPresetExtension())))
        return juce::Result::fail ("could not write the Init preset");

    return juce::Result::ok();
}
} // namespace

juce::Result generate (VeltrinCutwynAudioProcessor& processor, const juce::File& folder)
{
    // A folder that does not exist yet passes both tests and is created next. Since a failed run
    // leaves its files behind, the folder must be emptied before another try.
    if (folder.existsAsFile() || (folder.isDirectory() && folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories) > 0))
        return juce::Result::fail ("the folder " + folder.getFullPathName() + " is not empty");

    if (auto r = folder.createDirectory(); r.failed())
        return r;

    auto& state = processor.getPluginState();
    // Set before the settings are written, as they are saved through the state.
    state.setContentFolder (folder);

    if (auto r = writeSettings (state); r.failed())
        return r;

    // The presets load these sounds from disk, so they must be complete before the builder starts.
    if (auto r = writeSounds (folder); r.failed())
        return r;

    const auto presetsRoot = folder.getChildFile ("Preset Banks");
    if (auto r = presetsRoot.getChildFile ("Factory").createDirectory(); r.failed())
        return r;
    // Both the factory presets and the Init preset take their location and extension from this
    // call.
    state.setPresetFolder (presetsRoot, "cutwyn");

    PresetBuilder builder (processor, folder);

    // The presets share one builder and one processor; begin() in each of them clears away the one
    // before.
    for (auto* preset : { &dustyBreak, &warehouse, &keysSong, &glitchChops })
        if (auto r = preset (builder); r.failed())
            return r;

    // Comes last, which also leaves the processor in the Init state rather than in the last
    // factory preset.
    return writeInit (processor);
}
} // namespace factorycontent
