/*
 * Checks how a PluginState saves, loads and names presets on disk, by driving a real processor and
 * then reading back both its state and the files. A preset is a folder two levels below the
 * presets root, bank then preset, holding files named after that folder: the preset itself, an
 * optional beat starter and an optional loop. The fixture sets the root before a test body runs,
 * and tests add files by hand where a broken or foreign preset is needed. Failed operations are
 * judged by what stays unchanged: parameters, names, flags, file contents or the number of entries
 * on disk.
 */
#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/TestSupport.h"
#include "support/SampleSupport.h"
#include <map>

using namespace veltrin;

// Holds one processor per test, with its presets root inside the content folder. gtest builds a
// new fixture object for each test, so parameter values don't carry over, and TearDown removes the
// files that would.
class PresetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder's own name matters: a preset lying directly in the root reports it as its
        // bank, which the Init test relies on.
        root = state.getContentFolder().getChildFile ("Preset Banks");
        root.createDirectory();
        state.setPresetFolder (root, "cutwyn");
    }

    // Runs while the processor still exists, since members are destroyed only after TearDown. It
    // takes the whole content folder, so settings and logs go along with the presets.
    void TearDown() override { state.getContentFolder().deleteRecursively(); }

    VeltrinCutwynAudioProcessor processor;
    // Refers into the processor, so it must stay declared after it: members are initialised in
    // order of declaration.
    PluginState& state = processor.getPluginState();
    juce::File root;
};

TEST_F (PresetTest, SavedPresetLoadsUnderItsFileAndFolderNames)
{
    auto* gain = state.getParameter ("masterGain");
    gain->setValue (0.2f);
    state.setStringValue ("Author", "Me");

    const auto folder = state.getPresetFolder ("Drums", "Funk 1");
    ASSERT_TRUE (state.savePresetAs (folder));
    const auto file = folder.getChildFile ("Funk 1.cutwyn");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (state.getCurrentPresetFile(), file);
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));

    // Names inside the file are overridden by the file's and folders' names.
    auto xml = juce::parseXML (file);
    xml->setAttribute ("preset", "Other");
    xml->setAttribute ("bank", "Elsewhere");
    ASSERT_TRUE (xml->writeTo (file));

    // Moves the live values away from the saved ones, so that the checks below can pass only if
    // the load really restored them.
    gain->setValue (0.9f);
    state.setStringValue ("Author", "");
    ASSERT_TRUE (state.loadPreset (folder));
    EXPECT_FLOAT_EQ (gain->getValue(), 0.2f);
    EXPECT_EQ (state.getStringValue ("Author"), "Me");
    EXPECT_EQ (state.getPresetName(), "Funk 1");
    EXPECT_EQ (state.getBankName(), "Drums");
    EXPECT_FALSE (state.isBeatStarter());
    EXPECT_FALSE (processor.isSuspended());
}

TEST_F (PresetTest, ParseFailuresAreLoggedAndChangeNothing)
{
    auto* gain = state.getParameter ("masterGain");
    gain->setValue (0.4f);

    const auto folder = root.getChildFile ("Drums").getChildFile ("Funk 1");
    folder.createDirectory();
    // Not well-formed XML, yet it carries a gain of 0.1. Were any of it applied, the gain would no
    // longer read 0.4 at the end.
    folder.getChildFile ("Funk 1.cutwyn").replaceWithText ("<<<PluginState masterGain=\"0.1\"");

    const auto other = root.getChildFile ("Drums").getChildFile ("Other");
    other.createDirectory();
    // Well-formed this time, but with the wrong root tag, so the refusal has to come from checking
    // the tag and not from the parser.
    other.getChildFile ("Other.cutwyn").replaceWithText ("<NotAState masterGain=\"0.1\"/>");

    EXPECT_FALSE (state.loadPreset (folder));
    EXPECT_FALSE (state.loadPreset (other));
    EXPECT_FALSE (state.loadPreset (root.getChildFile ("Missing")));
    EXPECT_FLOAT_EQ (gain->getValue(), 0.4f);

    const auto log = state.getPresetDebugFile().loadFileAsString();
    EXPECT_TRUE (log.contains (" -- Name :Funk 1.cutwyn"));
    EXPECT_TRUE (log.contains (" -- Name :Other.cutwyn"));
    // Lines end in CRLF, so an empty line between two entries would read "\r\n\r\n", which
    // contains the text searched for here.
    EXPECT_FALSE (log.contains ("\n\r\n")); // nothing between entries
}

TEST_F (PresetTest, InitPresetAndBeatStarters)
{
    juce::XmlElement init ("PluginState");
    init.setAttribute ("masterGain", 0.3);
    ASSERT_TRUE (init.writeTo (root.getChildFile ("Init.cutwyn")));

    // SetUp made this same call before Init.cutwyn existed. Repeating it is what loads the file,
    // as setting the folder looks for an Init preset in the root.
    state.setPresetFolder (root, "cutwyn");
    EXPECT_EQ (state.getPresetName(), "Init");
    EXPECT_EQ (state.getBankName(), "Preset Banks");
    EXPECT_EQ (state.getCurrentPresetFile(), juce::File());
    EXPECT_FLOAT_EQ (state.getParameter ("masterGain")->getValue(), 0.3f);

    // After Init there is no preset to put a beat starter beside: nothing is written.
    EXPECT_FALSE (state.saveBeatStarter());
    EXPECT_EQ (root.findChildFiles (juce::File::findFiles, true, "*.cutwynBeat").size(), 0);

    const auto folder = state.getPresetFolder ("Bank", "Groove");
    // Saving makes Groove the current preset, which gives the beat starter a folder to go to. The
    // same saveBeatStarter call failed above for lack of one.
    ASSERT_TRUE (state.savePresetAs (folder));
    ASSERT_TRUE (state.saveBeatStarter());
    EXPECT_TRUE (state.isBeatStarter());
    EXPECT_TRUE (folder.getChildFile ("Groove.cutwynBeat").existsAsFile());

    EXPECT_TRUE (state.loadBeatStarter (folder));
    EXPECT_TRUE (state.isBeatStarter());

    // A load that fails keeps the flag of the state that stays.
    EXPECT_FALSE (state.loadBeatStarter (root.getChildFile ("Nope")));
    EXPECT_TRUE (state.isBeatStarter());
}

TEST_F (PresetTest, AFailedLoadChangesNothing)
{
    const auto withBeat = state.getPresetFolder ("Bank", "Groove");
    ASSERT_TRUE (state.savePresetAs (withBeat));
    ASSERT_TRUE (state.saveBeatStarter());
    const auto plain = state.getPresetFolder ("Bank", "Plain");
    // Has no beat starter beside it, and is saved last so that the names are "Plain" until the
    // loop below loads Groove.
    ASSERT_TRUE (state.savePresetAs (plain));
    const auto broken = state.getPresetFolder ("Bank", "Broken");
    ASSERT_TRUE (broken.getChildFile ("Broken.cutwyn").create());
    ASSERT_TRUE (broken.getChildFile ("Broken.cutwyn").replaceWithText ("<<<PluginState"));

    struct Failing { const char* name; std::function<bool()> load; };
    const Failing loads[] = {
        { "a beat starter that is not there", [&] { return state.loadBeatStarter (plain); } },
        { "a beat starter of a missing preset", [&] { return state.loadBeatStarter (root.getChildFile ("Bank/Gone")); } },
        { "a preset that does not parse", [&] { return state.loadPreset (broken); } },
        { "a missing preset", [&] { return state.loadPreset (root.getChildFile ("Bank/Gone")); } },
    };

    // Both starting points are needed: a failed load that always cleared the flag would pass after
    // a preset, and one that always set it would pass after a beat starter.
    for (bool fromBeatStarter : { false, true })
    {
        ASSERT_TRUE (fromBeatStarter ? state.loadBeatStarter (withBeat) : state.loadPreset (withBeat));

        // The good state is not reloaded between failures, so a change left behind by one also
        // shows up in those that follow.
        for (const auto& l : loads)
        {
            SCOPED_TRACE (juce::String (l.name) + (fromBeatStarter ? " after a beat starter" : " after a preset"));
            EXPECT_FALSE (l.load());
            EXPECT_EQ (state.isBeatStarter(), fromBeatStarter);
            EXPECT_EQ (state.getPresetName(), "Groove");
            EXPECT_EQ (state.getBankName(), "Bank");
        }
    }
}

// A preset and its loop are written together or not at all.
TEST_F (PresetTest, APresetIsWrittenWholeOrNotAtAll)
{
    // Gives the processor a loop without reading a file, so the saves below have a loop file to
    // write as well.
    testsupport::setSampleAudio (processor.loopSample, testsupport::makeSine (330.0, 44100.0, 0.25), 44100.0);

    const auto folder = state.getPresetFolder ("Drums", "Funk 1");
    ASSERT_TRUE (state.savePresetAs (folder));
    ASSERT_TRUE (state.saveBeatStarter());
    const auto loop = folder.getChildFile ("Funk 1.cutwynLoop");
    ASSERT_TRUE (loop.existsAsFile());

    struct Save { const char* name; std::function<bool()> save; };
    const Save saves[] = {
        { "the preset", [&] { return state.savePresetAs (folder); } },
        { "its beat starter", [&] { return state.saveBeatStarter(); } },
    };

    // Maps each file's path below the folder to the MD5 of its content. Comparing two maps thus
    // reveals added, removed and rewritten files, but not empty folders.
    const auto bytesUnder = [] (const juce::File& top)
    {
        std::map<juce::String, juce::String> files;
        for (const auto& e : juce::RangedDirectoryIterator (top, true, "*", juce::File::findFiles))
            files[e.getFile().getRelativePathFrom (top)] = juce::MD5 (e.getFile()).toHexString();
        return files;
    };

    for (const auto& s : saves)
    {
        SCOPED_TRACE (s.name);

        // A folder of the user's where the loop goes: the loop can't be written.
        ASSERT_TRUE (loop.deleteFile());
        // create() also makes the missing parent folders, so the loop's file name is now taken by
        // a folder that isn't empty.
        ASSERT_TRUE (loop.getChildFile ("mine.txt").create());
        const auto before = bytesUnder (root);
        // Makes the new content differ from what is on disk. In the second pass the gain is
        // already 0.123, but the beat starter was last written before that, so rewriting it would
        // still change its hash.
        state.getParameter ("masterGain")->setValue (0.123f);

        EXPECT_FALSE (s.save());
        EXPECT_EQ (bytesUnder (root), before);
        EXPECT_EQ (state.getPresetName(), "Funk 1");

        // Once the folder is gone both files are written.
        ASSERT_TRUE (loop.deleteRecursively());
        EXPECT_TRUE (s.save());
        EXPECT_TRUE (loop.existsAsFile());
    }

    // A new preset whose loop can't be written leaves the state's preset as it was.
    const auto other = state.getPresetFolder ("Drums", "Other");
    ASSERT_TRUE (other.getChildFile ("Other.cutwynLoop").getChildFile ("mine.txt").create());
    EXPECT_FALSE (state.savePresetAs (other));
    EXPECT_FALSE (other.getChildFile ("Other.cutwyn").exists());
    EXPECT_EQ (state.getPresetName(), "Funk 1");
    EXPECT_EQ (state.getCurrentPresetFile(), folder.getChildFile ("Funk 1.cutwyn"));
}

TEST_F (PresetTest, HostileNamesNeverWriteOutsideThePresetsRoot)
{
    const auto before = testsupport::tempHome().findChildFiles (juce::File::findFilesAndDirectories, true).size();

    // Joined to a folder by getChildFile, these land at different depths: below Bank, "a/b" is a
    // level too deep, "../x" is a level too high and ".." is the root itself, while "/abs" is an
    // absolute path that replaces the base.
    for (auto* name : { "../x", "/abs", "a/b", "", "..", ".", "   " })
    {
        const auto folder = state.getPresetFolder ("Bank", name);
        // Either answer is accepted for a bad name: an empty File, or a cleaned-up folder that
        // still lies exactly two levels below the root.
        if (folder != juce::File())
        {
            EXPECT_TRUE (folder.isAChildOf (root)) << name;
            EXPECT_EQ (folder.getParentDirectory().getParentDirectory(), root) << name;
        }

        EXPECT_FALSE (state.savePresetAs (root.getChildFile ("Bank").getChildFile (name))) << name;
        EXPECT_FALSE (state.savePresetAs (root.getParentDirectory().getChildFile (name))) << name;
    }

    // A preset folder sits exactly in a bank folder of the presets root.
    EXPECT_FALSE (state.savePresetAs (root.getChildFile ("JustOneLevel")));
    EXPECT_FALSE (state.savePresetAs (root.getChildFile ("a").getChildFile ("b").getChildFile ("c")));

    EXPECT_FALSE (state.savePresetAs (juce::File ("/tmp/outside-presets")));
    // Checked on its own because the entry count covers only what lies under tempHome().
    EXPECT_FALSE (juce::File ("/tmp/outside-presets").exists());
    const auto after = testsupport::tempHome().findChildFiles (juce::File::findFilesAndDirectories, true).size();
    EXPECT_EQ (before, after);
}

// FAT and exFAT, as other systems see them, drop a dot at the end of a name: a bank or a
// preset "Q." could not be opened there, or would open "Q". Such a name is refused before
// anything is written, and says why; a name from a state loses its dots at the end where
// it becomes a file name.
TEST_F (PresetTest, ANameEndingInADotIsRefusedUpFront)
{
    const auto before = testsupport::tempHome().findChildFiles (juce::File::findFilesAndDirectories, true).size();

    for (auto* name : { "Q.", "Q..", "Lead 1.5.", ". ." })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (PluginState::isLegalName (name));
        EXPECT_EQ (state.getPresetFolder ("Bank", name), juce::File());
        EXPECT_EQ (state.getPresetFolder (name, "P"), juce::File());

        // Built by hand because getPresetFolder already refuses these names. The bad name stands
        // first as the preset and then as the bank, so savePresetAs must check both levels.
        for (const auto& folder : { root.getChildFile ("Bank").getChildFile (name), root.getChildFile (name).getChildFile ("P") })
        {
            EXPECT_FALSE (state.savePresetAs (folder));
            EXPECT_EQ (state.getLastSaveError(), "The name can't be used for a preset.");
        }
    }

    EXPECT_EQ (testsupport::tempHome().findChildFiles (juce::File::findFilesAndDirectories, true).size(), before);

    // legalName repairs where isLegalName refuses. Dots and spaces are taken off the end in turn:
    // "Mix . ." becomes "Mix ." and then "Mix". Dots alone leave an empty name, and the inner dot
    // of "Lead 1.5" stays.
    const std::pair<const char*, const char*> legal[] = { { "Q.", "Q" }, { "Mix . .", "Mix" }, { "...", "" }, { "Lead 1.5", "Lead 1.5" } };

    for (const auto& [from, to] : legal)
        EXPECT_EQ (PluginState::legalName (from), to) << from;
}

// A preset folder whose name leaves room for the preset's file but not for its loop's (a
// 248-byte name made elsewhere): no loop can lie beside it, and the preset loads without
// one, as a preset saved without a loop does.
TEST_F (PresetTest, APresetWhoseLoopCouldNotHaveItsNameLoadsWithoutALoop)
{
    state.setStringValue ("Author", "long");
    ASSERT_TRUE (state.savePresetAs (state.getPresetFolder ("Drums", "Short")));

    // File systems commonly allow 255 bytes per name: 248 plus the 7 of ".cutwyn" just fits, while
    // the 11 of ".cutwynLoop" would make 259.
    const auto name = juce::String::repeatedString ("n", 248);
    const auto folder = root.getChildFile ("Drums").getChildFile (name);
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (root.getChildFile ("Drums/Short/Short.cutwyn").copyFileTo (folder.getChildFile (name + ".cutwyn")));

    state.setStringValue ("Author", "");
    EXPECT_TRUE (state.loadPreset (folder)) << state.getLastLoadError();
    EXPECT_EQ (state.getStringValue ("Author"), "long");
    EXPECT_TRUE (state.loopKeptOnLoad);
}

TEST_F (PresetTest, SettingsWritesKeepTheOldFileWhenTheyFail)
{
    const auto content = state.getContentFolder();
    const auto settings = content.getChildFile ("Settings.txt");

    // Switches write nothing while the file is missing; the author field starts one.
    EXPECT_FALSE (state.writeSettingsAttribute ("BeatStarter", "1", false));
    EXPECT_FALSE (settings.exists());
    EXPECT_TRUE (state.writeSettingsAttribute ("Author", "Me", true));
    EXPECT_TRUE (state.writeSettingsAttribute ("BeatStarter", "1", false));
    EXPECT_EQ (state.loadSettings()->getStringAttribute ("Author"), "Me");

    // An unreadable file is kept aside before a fresh one replaces it.
    settings.replaceWithText ("<<<not xml");
    EXPECT_TRUE (state.writeSettingsAttribute ("Quality", "Good", true));
    EXPECT_EQ (content.getChildFile ("Settings.txt.bak").loadFileAsString(), "<<<not xml");

    // A folder that cannot be written: the caller hears of it and the file stays.
    const auto before = settings.loadFileAsString();
    content.setReadOnly (true, false);
    // A privileged user can write to a read-only folder all the same, in which case the failure
    // can't be provoked and the checks are skipped.
    if (! content.hasWriteAccess())
    {
        EXPECT_FALSE (state.writeSettingsAttribute ("Quality", "Best (Slow)", true));
        EXPECT_EQ (settings.loadFileAsString(), before);
    }
    // Must be reached, or TearDown could not delete the folder's contents. That is why the checks
    // above are EXPECTs, which don't leave the test early.
    content.setReadOnly (false, false);
}

TEST_F (PresetTest, ThePresetsLoopTravelsInItsSideFile)
{
    const auto file = testsupport::makeTempFolder ("audio").getChildFile ("Loop.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeSine (330.0, 44100.0, 0.5), 44100.0, 16));
    processor.loopSample.loadFile (file);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return processor.loopSample.hasAudio(); }, 10000));

    const auto folder = state.getPresetFolder ("Drums", "Funk 1");
    ASSERT_TRUE (state.savePresetAs (folder));
    EXPECT_TRUE (folder.getChildFile ("Funk 1.cutwynLoop").existsAsFile());
    EXPECT_FALSE (juce::parseXML (folder.getChildFile ("Funk 1.cutwyn"))->getChildByName ("Sample") != nullptr);

    // Empties the sample, so audio found after the load can only have come from the side file.
    processor.loopSample.clear();
    ASSERT_TRUE (state.loadPreset (folder));
    // The loop arrives after loadPreset has returned, so the message loop has to run before the
    // audio and the end of the suspension can be seen.
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return processor.loopSample.hasAudio(); }, 10000));
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! processor.isSuspended(); }, 5000));
}

TEST_F (PresetTest, ANewInstanceWithAnInitPresetPlaysAtOnce)
{
    juce::XmlElement init ("PluginState");
    init.setAttribute ("masterGain", 0.8);
    ASSERT_TRUE (init.writeTo (root.getChildFile ("Init.cutwyn")));

    // Built only after Init.cutwyn is in place, because the preset is picked up during
    // construction, with no call to setPresetFolder here.
    VeltrinCutwynAudioProcessor fresh;
    EXPECT_EQ (fresh.getPluginState().getPresetName(), "Init");
    EXPECT_FALSE (fresh.isSuspended());
    fresh.prepareToPlay (44100.0, 512);

    auto withAudio = [] (Sample& s)
    {
        testsupport::setSampleAudio (s, testsupport::makeSine (220.0, 44100.0, 0.5), 44100.0);
    };

    // Rendered as a host's wrapper does: silence while the processor is suspended.
    auto peakOfNextBlocks = [&fresh]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        float peak = 0.0f;

        // Eight blocks of 512 samples are about 93 ms at 44100 Hz. Taking the highest peak among
        // them allows for a sound that doesn't start in the first block.
        for (int block = 0; block < 8; ++block)
        {
            const juce::ScopedLock sl (fresh.getCallbackLock());

            if (fresh.isSuspended())
                buffer.clear();
            else
                fresh.processBlock (buffer, midi);

            peak = juce::jmax (peak, buffer.getMagnitude (0, 0, 512));
        }

        return peak;
    };

    withAudio (fresh.drumSamples[0]);
    fresh.previewInstrumentSample (fresh.drumSamples[0], 0.0f);
    EXPECT_GT (peakOfNextBlocks(), 0.1f) << "drum pad audition";

    // Silences the drum first, so that its tail can't be mistaken for the bass note.
    fresh.stopPreviews();
    withAudio (fresh.bassSample);
    // The MIDI buffer passed to processBlock is empty, so the note can reach the bass only through
    // this keyboard state.
    fresh.bassKeyboardState.noteOn (1, 60, 1.0f);
    EXPECT_GT (peakOfNextBlocks(), 0.1f) << "bass key";
}
