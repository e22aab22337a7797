// A preset save killed at any step or instant, two processes saving one preset at once, and
// loads while another process saves: what a new instance then loads, and what is left.
#include <gtest/gtest.h>
#include <map>
#include <thread>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "storage/KeptFiles.h"
#include "storage/WholeFileSet.h"
#include "storage/ZipThread.h"
#include "support/ChildTest.h"
#include "support/CommitSteps.h"
#include "support/FileRights.h"
#include "support/ProcessorSupport.h"
#include "support/Remount.h"
#include "support/SampleSupport.h"
#include "support/TestSupport.h"

using namespace veltrin;
using testsupport::ChildTest;
using testsupport::StepFilter;

namespace
{
// Each save puts its name ("old", "new", or "plain" for one without a loop) in the preset
// and a loop of its own length beside it: what a folder holds tells which save each file
// came from.
constexpr double oldLoopSeconds = 0.25, newLoopSeconds = 0.5;

int framesOf (double seconds)
{
    return (int) std::round (seconds * 44100.0);
}

juce::String loopNamed (int frames)
{
    return frames == framesOf (oldLoopSeconds) ? "old" : frames == framesOf (newLoopSeconds) ? "new" : "broken";
}

void becomeSave (VeltrinCutwynAudioProcessor& p, const juce::String& name)
{
    if (name == "plain")
        p.loopSample.clear();
    else
        testsupport::setSampleAudio (p.loopSample, testsupport::makeSine (220.0, 44100.0, name == "old" ? oldLoopSeconds : newLoopSeconds, 1),
                                     44100.0, name);

    p.getPluginState().setStringValue ("Author", name);
}

// A processor whose presets root is shared with others: instances of one user.
std::unique_ptr<VeltrinCutwynAudioProcessor> instanceOver (const juce::File& root)
{
    auto p = testsupport::makeProcessor();
    p->getPluginState().setPresetFolder (root, "cutwyn");
    return p;
}

juce::File makeRoot()
{
    const auto root = testsupport::makeTempFolder ("content").getChildFile ("Preset Banks");
    root.createDirectory();
    return root;
}

void save (const juce::File& root, const juce::String& name, const juce::String& as = "old")
{
    auto p = instanceOver (root);
    becomeSave (*p, as);
    EXPECT_TRUE (p->getPluginState().savePresetAs (p->getPluginState().getPresetFolder ("Drums", name))) << name;
}

// Which save each file came from: a save's name, "absent" or "broken".
struct Outcome
{
    juce::String preset, loop;

    bool operator== (const Outcome& o) const { return preset == o.preset && loop == o.loop; }

    // One save's preset with that save's loop (none for a save without one), or nothing.
    bool isWhole() const
    {
        return preset == loop || (preset == "plain" && loop == "absent");
    }
};

std::ostream& operator<< (std::ostream& os, const Outcome& o)
{
    return os << "preset " << o.preset << ", loop " << o.loop;
}

// Loads Drums/<name> in an instance as a host does, and names what it then plays: the
// preset's save and the loop's. held: the save whose loop the instrument holds before the
// load (as after playing another preset); none by default.
Outcome load (VeltrinCutwynAudioProcessor& p, const juce::String& name = "Q", const juce::String& held = {})
{
    auto& state = p.getPluginState();
    const auto folder = state.getPresetFolder ("Drums", name);

    if (held.isEmpty())
        p.loopSample.clear();
    else
        testsupport::setSampleAudio (p.loopSample, testsupport::makeSine (220.0, 44100.0, held == "old" ? oldLoopSeconds : newLoopSeconds, 1),
                                     44100.0, held);

    if (! folder.getChildFile (name + ".cutwyn").exists())
        return { "absent", "absent" };

    if (! state.loadPreset (folder))
        return { "broken", "absent" };

    Outcome got { state.getStringValue ("Author"), held.isEmpty() ? "absent" : held };

    if (state.loopKeptOnLoad)
        return got;

    // A loop read from its file comes on the message thread; a preset without one that
    // does not keep the instrument's loop comes with none at once.
    if (folder.getChildFile (name + ".cutwynLoop").existsAsFile())
    {
        EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return p.loopSample.getLastLoadReport().finished; }, 10000));
        const auto audio = p.loopSample.getAudio();
        got.loop = loopNamed (audio != nullptr ? audio->getNumFrames() : 0);
    }
    else
    {
        const auto audio = p.loopSample.getAudio();
        got.loop = audio != nullptr ? loopNamed (audio->getNumFrames()) : "absent";
    }

    return got;
}

Outcome loadInANewInstance (const juce::File& root)
{
    return load (*instanceOver (root));
}

// Hidden files and folders (what this program keeps for itself while it writes), by path;
// the marks of folders kept after a crash apart.
juce::String hiddenEntriesUnder (const juce::File& folder)
{
    juce::StringArray hidden;

    for (const auto& e : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        if (e.getFile().getFileName().startsWithChar ('.') && e.getFile().getFileName() != KeptFiles::markName)
            hidden.add (e.getFile().getRelativePathFrom (folder));

    return hidden.joinIntoString (", ");
}

// Every preset folder of Drums that a new instance cannot load, by name.
juce::String foldersThatDoNotLoad (const juce::File& root)
{
    juce::StringArray broken;
    auto p = instanceOver (root);

    for (const auto& e : juce::RangedDirectoryIterator (root.getChildFile ("Drums"), false, "*", juce::File::findDirectories))
        if (! p->getPluginState().loadPreset (e.getFile()))
            broken.add (e.getFile().getFileName());

    return broken.joinIntoString (", ");
}

// A kind of save, as a killed process makes it.
struct Kind
{
    const char* name;
    const char* save;               // "new", or "plain" without a loop
    bool over;                      // over the old Drums/Q, or as new presets
    std::vector<Outcome> allowed;   // what a kill at a step may leave
};

const Kind kinds[] = {
    { "OverrideWithALoop", "new", true, { { "old", "old" }, { "new", "new" } } },
    { "OverrideWithoutALoop", "plain", true, { { "old", "old" }, { "plain", "absent" } } },
    { "NewPreset", "new", false, { { "absent", "absent" }, { "new", "new" } } },
};

void PrintTo (const Kind& k, std::ostream* os)
{
    *os << k.name;
}

juce::StringPairArray childValues (const juce::File& root, const Kind& k)
{
    juce::StringPairArray values;
    values.set ("root", root.getFullPathName());
    values.set ("save", k.save);
    values.set ("over", k.over ? "1" : "0");
    return values;
}
} // namespace

// The tests a PresetSave test runs in a child process: an instance over the parent's
// presets root.
class PresetSaveChild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (testsupport::childValue ("root").isEmpty())
            GTEST_SKIP() << "a PresetSave test runs this in a process of its own";

        p = instanceOver (juce::File (testsupport::childValue ("root")));
    }

    bool saveAs (const juce::String& name)
    {
        return p->getPluginState().savePresetAs (p->getPluginState().getPresetFolder ("Drums", name));
    }

    std::unique_ptr<VeltrinCutwynAudioProcessor> p;
};

// A save of Drums/Q over what the parent laid out, killed (SIGKILL) at the step of its
// commits numbered "stop".
TEST_F (PresetSaveChild, DISABLED_SavesQAndIsKilledAtAStep)
{
    becomeSave (*p, testsupport::childValue ("save"));
    const int stop = testsupport::childValue ("stop").getIntValue();
    int step = 0;
    const StepFilter kill ([&] (const WholeFileSet::Step&) { if (step++ == stop) testsupport::killThisProcess(); return true; });
    EXPECT_TRUE (saveAs ("Q"));
}

// A save of Drums/Q over what the parent laid out, killed (SIGKILL) just before the first
// change of kind "change" to the file named "target".
TEST_F (PresetSaveChild, DISABLED_SavesQAndIsKilledBeforeAChange)
{
    becomeSave (*p, testsupport::childValue ("save"));
    const StepFilter kill (testsupport::killedBefore ((WholeFileSet::Change) testsupport::childValue ("change").getIntValue(),
                                                      testsupport::childValue ("target")));
    EXPECT_TRUE (saveAs ("Q"));
}

// Saves until it is killed, telling the parent before each save and at each step of it:
// Drums/Q ("new" and "old" in turn where the save has a loop), or each time a new preset.
TEST_F (PresetSaveChild, DISABLED_SavesUntilKilled)
{
    const auto save = testsupport::childValue ("save");
    const bool over = testsupport::childValue ("over") == "1";
    const StepFilter tell ([] (const WholeFileSet::Step&) { testsupport::reportToParent ("step"); return true; });

    for (int i = 0;; ++i)
    {
        becomeSave (*p, over && save == "new" && i % 2 == 1 ? "old" : save);
        testsupport::reportToParent ("saving");
        saveAs (over ? juce::String ("Q") : "N" + juce::String (i));
    }
}

// Saves Drums/Q as "new" each time the parent says so, and tells it whether it saved.
TEST_F (PresetSaveChild, DISABLED_SavesQWhenTold)
{
    becomeSave (*p, "new");

    while (testsupport::waitForParent().isNotEmpty())
        testsupport::reportToParent (saveAs ("Q") ? "saved" : "failed");
}

// Saves of one kind killed (SIGKILL, a crashed or killed host).
class PresetSaveKilled : public ::testing::TestWithParam<Kind> {};

INSTANTIATE_TEST_SUITE_P (Kinds, PresetSaveKilled, ::testing::ValuesIn (kinds));

// A save killed at any step leaves one save's preset with that save's loop: a new instance
// loads the old pair or the new one, never the new preset beside the old loop. The next
// save leaves no hidden file or folder behind.
TEST_P (PresetSaveKilled, AStopAtAnyStepLeavesWhatANewInstanceLoads)
{
    const auto& k = GetParam();
    std::vector<WholeFileSet::Step> steps;

    {
        const auto root = makeRoot();

        if (k.over)
            save (root, "Q");

        auto p = instanceOver (root);
        becomeSave (*p, k.save);
        const StepFilter record ([&] (const WholeFileSet::Step& s) { steps.push_back (s); return true; });
        ASSERT_TRUE (p->getPluginState().savePresetAs (p->getPluginState().getPresetFolder ("Drums", "Q")));
    }

    ASSERT_GE (steps.size(), 3u);

    for (size_t stop = 0; stop < steps.size(); ++stop)
    {
        SCOPED_TRACE ("killed before " + testsupport::describe (steps[stop]));
        const auto root = makeRoot();

        if (k.over)
            save (root, "Q");

        {
            auto values = childValues (root, k);
            values.set ("stop", juce::String ((int) stop));
            ChildTest child ("PresetSaveChild.DISABLED_SavesQAndIsKilledAtAStep", values);
            ASSERT_TRUE (child.isStarted());
            EXPECT_TRUE (child.waitForEnd().killed);
        }

        const auto got = loadInANewInstance (root);
        EXPECT_TRUE (std::find (k.allowed.begin(), k.allowed.end(), got) != k.allowed.end()) << got;

        // The next save deals with what the kill left.
        save (root, "Q");
        EXPECT_EQ (hiddenEntriesUnder (root), "");
    }
}

// Saves killed at moments nobody chose, while the preset and its loop are made, written or
// moved: every preset a new instance finds loads as one save's pair, and the next saves
// into the folders leave no hidden file behind and no preset folder that does not load.
TEST_P (PresetSaveKilled, AKillAtAnyMomentLeavesWholePairsAndTheNextSaveTidiesUp)
{
    constexpr int kills = 5;
    juce::Random random (56);

    for (int kill = 0; kill < kills; ++kill)
    {
        SCOPED_TRACE ("kill " + juce::String (kill));
        const auto root = makeRoot();
        save (root, "Q");

        {
            ChildTest child ("PresetSaveChild.DISABLED_SavesUntilKilled", childValues (root, GetParam()));
            ASSERT_TRUE (child.isStarted());

            // A report comes before each save and at each step of it: the kill follows one
            // of them, wherever the child has got to by then.
            for (int reports = 1 + random.nextInt (30); reports > 0; --reports)
                ASSERT_TRUE (child.waitForReport().isNotEmpty());

            child.kill();
            EXPECT_TRUE (child.waitForEnd().killed);
        }

        auto p = instanceOver (root);

        for (const auto& e : juce::RangedDirectoryIterator (root.getChildFile ("Drums"), false, "*", juce::File::findDirectories))
            if (! e.getFile().getFileName().startsWithChar ('.'))
                EXPECT_TRUE (load (*p, e.getFile().getFileName()).isWhole()) << e.getFile().getFileName();

        save (root, "Q");
        save (root, "Next");
        EXPECT_EQ (hiddenEntriesUnder (root), "");
        EXPECT_EQ (foldersThatDoNotLoad (root), "");
    }
}

// Two instances in two processes (two hosts, or a host's plug-in processes) saving
// Drums/Q at the same moment, over an old Drums/Q or as a new one: each is told it saved,
// and Drums/Q then holds one instance's preset with that instance's loop, never one's
// preset beside the other's loop, and never a missing file.
TEST (PresetSave, TwoInstancesSavingOnePresetAtOnceLeaveOneWholePair)
{
    const auto root = makeRoot();
    const auto folder = root.getChildFile ("Drums/Q");
    juce::StringPairArray values;
    values.set ("root", root.getFullPathName());
    ChildTest other ("PresetSaveChild.DISABLED_SavesQWhenTold", values);
    ASSERT_TRUE (other.isStarted());

    auto p = instanceOver (root);
    becomeSave (*p, "old");
    constexpr int tries = 100;
    int mixed = 0, missing = 0, failed = 0;

    for (int t = 0; t < tries; ++t)
    {
        // Every fourth try both make the bank and the preset's folder anew.
        if (t % 4 == 0)
            ASSERT_TRUE (root.getChildFile ("Drums").deleteRecursively());

        other.tell ("save");
        const bool saved = p->getPluginState().savePresetAs (folder);

        if (! saved || other.waitForReport() != "saved")
        {
            ++failed;
            continue;
        }

        const auto preset = juce::parseXML (folder.getChildFile ("Q.cutwyn"));
        const auto loop = juce::parseXML (folder.getChildFile ("Q.cutwynLoop"));

        if (preset == nullptr || loop == nullptr)
            ++missing;
        else if (preset->getStringAttribute ("Author") != loopNamed (loop->getIntAttribute ("Length")))
            ++mixed;
    }

    EXPECT_EQ (failed, 0) << "tries in which a save failed, of " << tries;
    EXPECT_EQ (missing, 0) << "tries with a file missing or broken, of " << tries;
    EXPECT_EQ (mixed, 0) << "tries with one instance's preset beside the other's loop, of " << tries;
}

// A process that saves Drums/Q again and again, as "old" and "new" in turn, from once its
// first save there has ended (it says it starts the second) until this goes.
// What it tells is read as it comes: a child whose lines pile up would stop in the middle
// of a save, its folder locked.
struct Saver
{
    explicit Saver (const juce::File& root)
        : child ("PresetSaveChild.DISABLED_SavesUntilKilled", childValues (root, kinds[0]))
    {
        for (int started = 0; child.isStarted() && started < 2;)
            if (const auto report = child.waitForReport(); report == "saving")
                ++started;
            else if (report.isEmpty())
                break;

        reader = std::thread ([this] { while (child.waitForReport().isNotEmpty()) {} });
    }

    ~Saver()
    {
        child.kill();
        reader.join();
    }

    ChildTest child;
    std::thread reader;
};

// A preset loaded while another process saves it again and again, as "old" and "new" in
// turn: each load brings one save's preset with that save's loop.
TEST (PresetSave, ALoadWhileAnotherProcessSavesGetsOneWholePair)
{
    const auto root = makeRoot();
    save (root, "Q");
    Saver saver (root);
    ASSERT_TRUE (saver.child.isStarted());

    auto p = instanceOver (root);
    constexpr int loads = 100;
    int mixed = 0;

    for (int i = 0; i < loads; ++i)
    {
        const auto got = load (*p);
        mixed += got.preset == got.loop ? 0 : 1;
        EXPECT_TRUE (got.preset == "old" || got.preset == "new") << got;
    }

    saver.child.kill();
    EXPECT_EQ (mixed, 0) << "loads with one save's preset beside another's loop, of " << loads;
}

// A bank exported while another process saves a preset of it again and again, as "old" and
// "new" in turn: each folder is read as a load reads it, so every zip holds one save's
// preset with that save's loop.
TEST (PresetSave, AnExportWhileAnotherProcessSavesZipsOneWholePair)
{
    const auto root = makeRoot();
    save (root, "Q");
    Saver saver (root);
    ASSERT_TRUE (saver.child.isStarted());

    // A sanitizer build makes each export and load slow: fewer of them there.
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    constexpr int exports = 8;
   #else
    constexpr int exports = 30;
   #endif
    int mixed = 0;

    for (int i = 0; i < exports; ++i)
    {
        const auto zip = testsupport::makeTempFolder ("desk").getChildFile ("Drums.zip");
        const auto other = makeRoot();
        ASSERT_TRUE (ZipThread::exportBank (root.getChildFile ("Drums"), zip, nullptr).wasOk());
        ASSERT_TRUE (ZipThread::installBank (zip, other).wasOk());

        const auto got = loadInANewInstance (other);
        mixed += got.isWhole() ? 0 : 1;
        EXPECT_TRUE (got.preset == "old" || got.preset == "new") << got;
    }

    saver.child.kill();
    EXPECT_EQ (mixed, 0) << "zips with one save's preset beside another's loop, of " << exports;
}

namespace
{
// A save of Drums/Q as "new" in another process, killed (SIGKILL) just before its loop moved
// in: the new preset lies beside the old loop. Whether it was killed there.
bool savedAsNewAndKilledBetweenTheMoves (const juce::File& root)
{
    auto values = childValues (root, kinds[0]);
    values.set ("change", juce::String ((int) WholeFileSet::Change::moveIn));
    values.set ("target", "Q.cutwynLoop");
    ChildTest child ("PresetSaveChild.DISABLED_SavesQAndIsKilledBeforeAChange", values);
    return child.isStarted() && child.waitForEnd().killed;
}
} // namespace

// A save of Drums/Q as "new" over the "old" one, cut short between its two moves by a build
// whose journal records no contents, then the library mounted again (its files numbered
// anew, times cut to 2 s): the roll-back cannot tell the new preset for certain. A new
// instance loads the old pair and is told that both saves are kept, each as a preset of
// its own beside Q, "Q (old)" and "Q (new)", each loading with its own loop; two later
// saves of Q leave them whole, and every preset folder loads.
TEST (PresetSave, WhereTheRollBackCannotDecideBothSavesAreKeptAsPresetsOfTheirOwn)
{
    const auto root = makeRoot();
    save (root, "Q", "old");
    ASSERT_TRUE (savedAsNewAndKilledBetweenTheMoves (root));

    testsupport::asAnEarlierBuildWroteIt (testsupport::journalIn (root.getChildFile ("Drums/Q")));
    const auto remounted = makeRoot();
    ASSERT_TRUE (remounted.getChildFile ("Drums").createDirectory().wasOk());
    testsupport::copiedAsARemountLeavesIt (root.getChildFile ("Drums/Q"), remounted.getChildFile ("Drums"));

    auto p = instanceOver (remounted);
    EXPECT_EQ (load (*p), (Outcome { "old", "old" }));

    const auto notices = p->getPluginState().getFileNotices().joinIntoString ("\n");

    for (auto* kept : { "Q (old)", "Q (new)" })
        EXPECT_TRUE (notices.contains (remounted.getChildFile ("Drums").getChildFile (kept).getFullPathName())) << notices;

    EXPECT_EQ (load (*p, "Q (old)"), (Outcome { "old", "old" }));
    EXPECT_EQ (load (*p, "Q (new)"), (Outcome { "new", "new" }));

    save (remounted, "Q", "new");
    save (remounted, "Q", "plain");
    EXPECT_EQ (loadInANewInstance (remounted), (Outcome { "plain", "absent" }));
    EXPECT_EQ (load (*p, "Q (old)"), (Outcome { "old", "old" }));
    EXPECT_EQ (load (*p, "Q (new)"), (Outcome { "new", "new" }));
    EXPECT_EQ (hiddenEntriesUnder (remounted), "");
    EXPECT_EQ (foldersThatDoNotLoad (remounted), "");
}

namespace
{
// The save each preset and loop file under Drums but Q came from, by path: a preset by its
// author, a loop by its length (the marks of kept folders passed by).
std::map<juce::String, juce::String> keptBesideQ (const juce::File& root)
{
    std::map<juce::String, juce::String> saves;
    const auto drums = root.getChildFile ("Drums");

    for (const auto& e : juce::RangedDirectoryIterator (drums, true, "*", juce::File::findFiles))
    {
        const auto f = e.getFile();
        const auto path = f.getRelativePathFrom (drums);

        if (path.startsWith ("Q/") || f.getFileName() == KeptFiles::markName)
            continue;

        const auto xml = juce::parseXML (f);
        saves[path] = xml == nullptr ? "broken"
                      : f.hasFileExtension ("cutwyn") ? xml->getStringAttribute ("Author")
                      : loopNamed (xml->getIntAttribute ("Length"));
    }

    return saves;
}
} // namespace

// A save of Drums/Q as "new" over the "old" one, cut short between its two moves, its
// record then damaged (emptied, filled with zeros, cut, cut inside the loop's entry, one
// byte short, no text) or one this program cannot read. The next load of Q never gives the
// new preset with the old loop: it keeps every file of the crash beside Q, each preset in a
// folder the browser lists and each loop under a loop's name, says where, and leaves Q
// holding none of them; it calls a kept folder the old or the new Q only where it holds that
// save whole, its preset with its loop. Both saves' presets and loops are kept. Each kept
// preset, loaded while the instrument holds the old loop and while it holds the new one,
// plays with its own save's loop or with none, never over the other save's; one kept
// without its loop says so and names every folder that holds the crash's loops. Two later
// saves of Q leave what was kept as it was.
TEST (PresetSave, ACrashWhoseRecordCannotBeTrustedIsKeptAndNothingLoadsAMix)
{
    struct Damage
    {
        const char* name;
        std::function<juce::MemoryBlock (const juce::String&)> of;   // the damaged bytes, from the whole text
    };

    const auto bytes = [] (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    const Damage damages[] = {
        { "emptied", [] (const juce::String&) { return juce::MemoryBlock(); } },
        { "filled with zeros", [] (const juce::String& t) { return juce::MemoryBlock (t.getNumBytesAsUTF8(), true); } },
        { "cut in half", [&] (const juce::String& t) { return bytes (t.substring (0, t.length() / 2)); } },
        { "cut inside the loop's entry", [&] (const juce::String& t) { return bytes (t.substring (0, t.indexOf ("Q.cutwynLoop/") + 20)); } },
        { "one byte short", [&] (const juce::String& t) { return bytes (t.dropLastCharacters (1)); } },
        { "no text", [] (const juce::String&) { return juce::MemoryBlock ("set2/\xff\xfe/", 8); } },
        // Last: where this cannot be arranged, the test skips from here.
        { "that cannot be read", [&] (const juce::String& t) { return bytes (t); } },
    };

    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.name);
        const auto root = makeRoot();
        save (root, "Q", "old");
        ASSERT_TRUE (savedAsNewAndKilledBetweenTheMoves (root));

        const auto journal = testsupport::journalIn (root.getChildFile ("Drums/Q"));
        const auto damaged = damage.of (journal.loadFileAsString());
        // (JUCE removes a file replaced with no bytes.)
        ASSERT_TRUE (damaged.isEmpty() ? ::truncate (journal.getFullPathName().toRawUTF8(), 0) == 0
                                       : journal.replaceWithData (damaged.getData(), damaged.getSize()));
        std::unique_ptr<testsupport::OwnerRightsOnly> asItsOwner;

        if (juce::String (damage.name) == "that cannot be read")
        {
            ::chmod (journal.getFullPathName().toRawUTF8(), 0);
            asItsOwner = std::make_unique<testsupport::OwnerRightsOnly>();

            if (const auto why = asItsOwner->whyNot (testsupport::makeTempFolder ("probe")); why.isNotEmpty())
                GTEST_SKIP() << why;
        }

        auto p = instanceOver (root);
        const auto got = load (*p);
        EXPECT_FALSE (got.preset == "new" && got.loop == "old") << got;
        asItsOwner.reset();

        const auto notices = p->getPluginState().getFileNotices();
        EXPECT_GE (notices.size(), 2) << notices.joinIntoString ("\n");
        EXPECT_FALSE (root.getChildFile ("Drums/Q/Q.cutwyn").exists());
        EXPECT_FALSE (journal.exists());
        EXPECT_EQ (hiddenEntriesUnder (root), "");

        const auto kept = keptBesideQ (root);
        juce::StringArray presets, loops;

        for (const auto& [path, save] : kept)
        {
            const auto file = root.getChildFile ("Drums").getChildFile (path);
            const auto folder = file.getParentDirectory().getFileName();
            EXPECT_TRUE (notices.joinIntoString ("\n").contains (file.getParentDirectory().getFullPathName())) << path;

            if (file.hasFileExtension ("cutwyn"))
                presets.addIfNotAlreadyThere (save);
            else if (file.hasFileExtension ("cutwynLoop"))
                loops.addIfNotAlreadyThere (save);

            EXPECT_TRUE (file.getFileNameWithoutExtension() == folder) << path << " is not its folder's preset or loop";
        }

        presets.sort (false);
        loops.sort (false);
        EXPECT_EQ (presets, juce::StringArray ({ "new", "old" }));
        EXPECT_EQ (loops, juce::StringArray ({ "new", "old" }));

        // "The old Q" or "the new Q" only for a folder that holds that save's preset and loop.
        for (const auto& notice : notices)
        {
            for (const auto* save : { "old", "new" })
            {
                const auto said = "The " + juce::String (save) + " Q is kept as " + root.getChildFile ("Drums").getFullPathName() + "/";

                if (! notice.startsWith (said))
                    continue;

                const auto folder = notice.substring (said.length());

                for (const auto* extension : { ".cutwyn", ".cutwynLoop" })
                {
                    const auto file = kept.find (folder + "/" + folder + extension);
                    EXPECT_EQ (file != kept.end() ? file->second : "absent", save) << notice;
                }
            }
        }

        juce::StringArray loopFolders;

        for (const auto& [path, save] : kept)
            if (path.endsWith (".cutwynLoop"))
                loopFolders.addIfNotAlreadyThere (root.getChildFile ("Drums").getChildFile (path).getParentDirectory().getFullPathName());

        for (const auto& e : juce::RangedDirectoryIterator (root.getChildFile ("Drums"), false, "Q (*", juce::File::findDirectories))
        {
            const auto name = e.getFile().getFileName();
            const auto loaded = load (*p, name);
            EXPECT_TRUE (loaded.isWhole() || loaded.loop == "absent") << name << ": " << loaded;

            if (loaded.preset == "absent")
                continue;

            for (const auto* held : { "old", "new" })
            {
                SCOPED_TRACE (name + ", the instrument holding the " + held + " loop");
                const auto over = load (*p, name, held);
                EXPECT_TRUE (over.isWhole() || over.loop == "absent") << over;

                if (over.loop != "absent")
                    continue;

                const auto said = p->getPluginState().getFileNotices().joinIntoString ("\n");
                EXPECT_TRUE (said.contains ("no loop")) << said;

                for (const auto& loops : loopFolders)
                    EXPECT_TRUE (said.contains (loops)) << said;
            }
        }

        save (root, "Q", "new");
        save (root, "Q", "plain");
        EXPECT_EQ (loadInANewInstance (root), (Outcome { "plain", "absent" }));
        EXPECT_EQ (keptBesideQ (root), kept);
        EXPECT_EQ (hiddenEntriesUnder (root), "");
    }
}
