#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "browsers/LibraryFolders.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "storage/BankStaging.h"
#include "storage/KeptFiles.h"
#include "storage/PresetNames.h"
#include "storage/WholeFileWriter.h"
#include "storage/ZipThread.h"
#include "support/ChildTest.h"
#include "support/CommitSteps.h"
#include "support/FileRights.h"
#include "support/ProcessorSupport.h"
#include "support/Remount.h"
#include "support/SampleSupport.h"
#include "support/TestSupport.h"

extern char** environ;

namespace
{
    juce::File makeZip (const juce::File& file, std::initializer_list<std::pair<const char*, const char*>> entries)
    {
        // Writes entries with the names given, however hostile, straight into the archive.
        juce::ZipFile::Builder builder;
        juce::OwnedArray<juce::MemoryInputStream> keep;
        for (auto& e : entries)
            builder.addEntry (new juce::MemoryInputStream (e.second, strlen (e.second), true), 0, e.first, juce::Time::getCurrentTime());

        file.deleteFile();
        juce::FileOutputStream out (file);
        builder.writeToStream (out, nullptr);
        return file;
    }

    // Marks an entry of a zip as a link, as a zip made on a Unix system stores one.
    bool markAsALink (const juce::File& zipFile, const juce::String& entryName)
    {
        juce::MemoryBlock bytes;

        if (! zipFile.loadFileAsData (bytes))
            return false;

        auto* data = static_cast<char*> (bytes.getData());
        const auto nameBytes = (size_t) entryName.getNumBytesAsUTF8();
        bool marked = false;

        // The central directory's record of the entry: its external attributes hold the mode.
        for (size_t i = 0; i + 46 + nameBytes <= bytes.getSize(); ++i)
        {
            if (std::memcmp (data + i, "PK\x01\x02", 4) == 0 && std::memcmp (data + i + 46, entryName.toRawUTF8(), nameBytes) == 0)
            {
                const auto linkMode = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0120777 << 16);
                std::memcpy (data + i + 38, &linkMode, 4);
                marked = true;
            }
        }

        return marked && zipFile.replaceWithData (bytes.getData(), bytes.getSize());
    }

    // Every file under a folder, hidden ones too, by its path relative to the folder.
    std::map<juce::String, juce::MemoryBlock> treeOf (const juce::File& folder)
    {
        std::map<juce::String, juce::MemoryBlock> files;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            entry.getFile().loadFileAsData (files[entry.getFile().getRelativePathFrom (folder)]);

        return files;
    }

    // The same without the scratch files of saves.
    std::map<juce::String, juce::MemoryBlock> visibleTreeOf (const juce::File& folder)
    {
        auto files = treeOf (folder);

        for (auto i = files.begin(); i != files.end();)
            i = veltrin::BankStaging::isScratchPath (i->first) ? files.erase (i) : std::next (i);

        return files;
    }
}

TEST (BankZip, ExportPacksTheBankUnderItsOwnName)
{
    const auto banks = testsupport::makeTempFolder ("banks");
    const auto bank = banks.getChildFile ("Vol.2");
    bank.getChildFile ("Groove").getChildFile ("Groove.cutwyn").create();
    bank.getChildFile ("Groove").getChildFile ("Groove.cutwyn").replaceWithText ("<PluginState/>");
    const auto desktop = testsupport::makeTempFolder ("desk");
    const auto zipFile = desktop.getChildFile ("Vol.2.zip");
    zipFile.replaceWithText ("old");

    std::atomic<double> progress { 0.5 };
    ASSERT_TRUE (ZipThread::exportBank (bank, zipFile, &progress).wasOk());
    EXPECT_EQ (progress.load(), 1.0);

    juce::ZipFile zip (zipFile);
    ASSERT_EQ (zip.getNumEntries(), 1);
    EXPECT_EQ (zip.getEntry (0)->filename, "Vol.2/Groove/Groove.cutwyn");

    // A bank that is not there: failure, the progress still ends, the old zip stays.
    EXPECT_TRUE (ZipThread::exportBank (banks.getChildFile ("Missing"), zipFile, &progress).failed());
    EXPECT_EQ (progress.load(), 1.0);
    EXPECT_TRUE (zipFile.existsAsFile());
}

TEST (BankZip, InstallWritesOnlyInsideThePresetBanks)
{
    const auto root = testsupport::makeTempFolder ("root");
    const auto banks = root.getChildFile ("Preset Banks");
    banks.createDirectory();
    const auto zipFile = makeZip (root.getChildFile ("in.zip"), {
        { "Good/Preset/Preset.cutwyn", "<PluginState/>" },
        { "../evil.txt", "x" },
        { "/abs/evil.txt", "x" },
        { "Good/../../evil2.txt", "x" },
        { "__MACOSX/Good/._Preset", "x" },
        { "readme.txt", "x" },
        { "Init.cutwyn", "<PluginState/>" },
        { "./Dot/Dot.cutwyn", "<PluginState/>" },
        { ".0123456789abcdef.staging/P/P.cutwyn", "<PluginState/>" },
        // A save's scratch files, made in another library, never come along; other hidden
        // files do.
        { "Good/Preset/.0123456789abcdef.journal", ".fedcba9876543210.tmp/~nobody/" },
        { "Good/Preset/.fedcba9876543210.tmp", "x" },
        { "Good/.0123456789abcdef.tmp", "x" },
        { "Good/Preset/.notes", "mine" },
        { "Good\\..\\..\\evil3.txt", "x" },
        { "Good/Preset/link", "x" },
    });

    ASSERT_TRUE (markAsALink (zipFile, "Good/Preset/link"));

    juce::StringArray installed, notes;
    ASSERT_TRUE (ZipThread::installBank (zipFile, banks, &installed, {}, &notes).wasOk());
    EXPECT_EQ (installed, juce::StringArray ({ "Good" }));

    // Every entry left out is named, with the reason.
    const auto told = notes.joinIntoString ("\n");
    for (auto* leftOut : { "../evil.txt", "/abs/evil.txt", "Good/../../evil2.txt", "Good/../../evil3.txt", "__MACOSX/Good/._Preset",
                           "readme.txt", "Init.cutwyn", "./Dot/Dot.cutwyn", ".0123456789abcdef.staging/P/P.cutwyn",
                           "Good/Preset/.0123456789abcdef.journal", "Good/Preset/.fedcba9876543210.tmp", "Good/.0123456789abcdef.tmp",
                           "Good/Preset/link" })
        EXPECT_TRUE (told.contains (leftOut)) << leftOut << " is not told:\n" << told;

    for (auto* reason : { "leads out of its folder", "a link", "outside any bank", "another system", "only while it runs",
                          "banks on their way in" })
        EXPECT_TRUE (told.contains (reason)) << reason << " is not told:\n" << told;

    EXPECT_TRUE (banks.getChildFile ("Good/Preset/Preset.cutwyn").existsAsFile());

    // Loose files would land among the banks: only what lies inside a bank folder goes in.
    EXPECT_EQ (banks.findChildFiles (juce::File::findFiles, false).size(), 0);
    EXPECT_FALSE (root.getChildFile ("evil.txt").exists());
    EXPECT_FALSE (root.getChildFile ("evil2.txt").exists());
    EXPECT_FALSE (root.getChildFile ("evil3.txt").exists());
    EXPECT_FALSE (juce::File ("/abs/evil.txt").exists());
    EXPECT_FALSE (banks.getChildFile ("__MACOSX").exists());

    juce::StringArray files;
    for (const auto& [name, bytes] : treeOf (banks))
        files.add (name);
    EXPECT_EQ (files, juce::StringArray ({ "Good/Preset/.notes", "Good/Preset/Preset.cutwyn" }));

    // An installed bank is never replaced; a broken archive changes nothing.
    banks.getChildFile ("Good/Preset/Preset.cutwyn").replaceWithText ("mine");
    EXPECT_TRUE (ZipThread::installBank (zipFile, banks).failed());
    EXPECT_EQ (banks.getChildFile ("Good/Preset/Preset.cutwyn").loadFileAsString(), "mine");

    const auto broken = root.getChildFile ("broken.zip");
    broken.replaceWithText ("PK this is not really a zip");
    EXPECT_TRUE (ZipThread::installBank (broken, banks).failed());
}

namespace
{
// Every file an install left in the library, by path, with its bytes as text.
std::map<juce::String, juce::String> installedTexts (const juce::File& banks)
{
    std::map<juce::String, juce::String> texts;

    for (const auto& [path, bytes] : treeOf (banks))
        texts[path] = bytes.toString();

    return texts;
}

const auto longName = juce::String::repeatedString ("n", 248);

// A library of the product's in a content folder of its own, its bank "Drums" holding a
// preset of each name saved by the product, each with its loop and its name for author.
juce::File libraryOfPresets (const juce::StringArray& names)
{
    const auto library = testsupport::makeTempFolder ("content").getChildFile ("Preset Banks");
    auto p = testsupport::makeProcessor();
    auto& state = p->getPluginState();
    state.setPresetFolder (library, "cutwyn");
    testsupport::setSampleAudio (p->loopSample, testsupport::makeSine (220.0, 44100.0, 0.25), 44100.0);

    for (const auto& name : names)
    {
        state.setStringValue ("Author", name);
        EXPECT_TRUE (state.savePresetAs (state.getPresetFolder ("Drums", name))) << name << ": " << state.getLastSaveError();
    }

    return library;
}
} // namespace

// A name is checked as a save checks a typed one. Two dots inside a name are a name; a
// name that a drive refuses lands under its legal form, a preset's files follow their
// folder's new name, and a name that then meets another is numbered; a preset whose loop's
// name would be too long for any drive is left out. Every change is told, with the reason,
// and nothing the zip holds is dropped without a word.
TEST (BankZip, AnInstallTakesTheNamesASaveTakesAndTellsWhatItChanged)
{
    struct Row
    {
        const char* name;
        std::vector<std::pair<juce::String, juce::String>> entries;
        std::map<juce::String, juce::String> installed;
        juce::StringArray told;   // what the notes say, each somewhere
    };

    const Row rows[] = {
        { "dots inside names",
          { { "Drums/Pad...Wide/Pad...Wide.cutwyn", "p" }, { "Drums/Pad...Wide/Pad...Wide.cutwynLoop", "l" },
            { "Drums/Build..Up/Build..Up.cutwyn", "b" }, { "Drums/..hidden/..hidden.cutwyn", "h" } },
          { { "Drums/Pad...Wide/Pad...Wide.cutwyn", "p" }, { "Drums/Pad...Wide/Pad...Wide.cutwynLoop", "l" },
            { "Drums/Build..Up/Build..Up.cutwyn", "b" }, { "Drums/..hidden/..hidden.cutwyn", "h" } },
          {} },
        { "a dot at the end of a preset's name, as earlier builds saved it",
          { { "Drums/Lead./Lead..cutwyn", "p" }, { "Drums/Lead./Lead..cutwynLoop", "l" }, { "Drums/Lead./notes.txt", "n" } },
          { { "Drums/Lead/Lead.cutwyn", "p" }, { "Drums/Lead/Lead.cutwynLoop", "l" }, { "Drums/Lead/notes.txt", "n" } },
          { "Drums/Lead. is installed as Drums/Lead", "ends with a dot" } },
        { "characters a drive refuses, in a bank, a preset and a file",
          { { "Kit:2/Lead*/Lead*.cutwyn", "p" }, { "Kit:2/Lead*/a?b.txt", "a" }, { "Kit:2/~Home/~Home.cutwyn", "h" } },
          { { "Kit2/Lead/Lead.cutwyn", "p" }, { "Kit2/Lead/ab.txt", "a" }, { "Kit2/Home/Home.cutwyn", "h" } },
          { "Kit:2 is installed as Kit2", "Kit:2/Lead* is installed as Kit2/Lead", "Kit:2/Lead*/a?b.txt is installed as Kit2/Lead/ab.txt",
            "Kit:2/~Home is installed as Kit2/Home" } },
        { "a renamed preset that meets one of the zip's own",
          { { "Drums/Lead./Lead..cutwyn", "renamed" }, { "Drums/Lead/Lead.cutwyn", "as it was" } },
          { { "Drums/Lead/Lead.cutwyn", "as it was" }, { "Drums/Lead (2)/Lead (2).cutwyn", "renamed" } },
          { "Drums/Lead. is installed as Drums/Lead (2)", "same name as Drums/Lead" } },
        { "a preset whose loop's name would be too long, and names of nothing",
          { { "Drums/" + longName + "/" + longName + ".cutwyn", "long" }, { "Drums/Short/Short.cutwyn", "s" },
            { "Drums/Short/...", "dots" } },
          { { "Drums/Short/Short.cutwyn", "s" } },
          { "Left out Drums/" + longName + ": the name is too long", "Left out Drums/Short/...: no name" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto root = testsupport::makeTempFolder ("root");
        const auto banks = root.getChildFile ("Preset Banks");
        ASSERT_TRUE (banks.createDirectory().wasOk());

        juce::ZipFile::Builder builder;

        for (const auto& [path, text] : row.entries)
            builder.addEntry (new juce::MemoryInputStream (text.toRawUTF8(), text.getNumBytesAsUTF8(), true), 0, path,
                              juce::Time::getCurrentTime());

        const auto zip = root.getChildFile ("in.zip");
        {
            juce::FileOutputStream out (zip);
            ASSERT_TRUE (builder.writeToStream (out, nullptr));
        }

        juce::StringArray notes;
        const auto result = ZipThread::installBank (zip, banks, nullptr, {}, &notes);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_EQ (installedTexts (banks), row.installed);

        const auto told = notes.joinIntoString ("\n");
        EXPECT_EQ (told.isEmpty(), row.told.isEmpty()) << told;

        for (const auto& line : row.told)
            EXPECT_TRUE (told.contains (line)) << line << " is not told:\n" << told;
    }
}

// A bank the product saved, with names that hold dots ("Pad...Wide", "Lead 2..3") and one
// an earlier build saved ("Lead."), exported and installed into another library: every
// preset arrives with its loop, the one renamed says so, and each loads and takes an
// Override there.
TEST (BankZip, ABankTheProductSavedComesBackWhole)
{
    const auto library = libraryOfPresets ({ "Pad...Wide", "Build..Up", "Lead 2..3" });

    // "Lead." as an earlier build saved it: the product's files under that name.
    const auto lead = library.getChildFile ("Drums/Lead.");
    ASSERT_TRUE (lead.createDirectory().wasOk());
    for (auto* extension : { ".cutwyn", ".cutwynLoop" })
        ASSERT_TRUE (library.getChildFile ("Drums/Build..Up/Build..Up" + juce::String (extension)).copyFileTo (lead.getChildFile (juce::String ("Lead.") + extension)));

    const auto zip = testsupport::makeTempFolder ("desk").getChildFile ("Drums.zip");
    juce::StringArray exportNotes, installNotes;
    ASSERT_TRUE (ZipThread::exportBank (library.getChildFile ("Drums"), zip, nullptr, {}, &exportNotes).wasOk());
    EXPECT_TRUE (exportNotes.isEmpty()) << exportNotes.joinIntoString ("\n");

    const auto other = testsupport::makeTempFolder ("other").getChildFile ("Preset Banks");
    ASSERT_TRUE (other.createDirectory().wasOk());
    ASSERT_TRUE (ZipThread::installBank (zip, other, nullptr, {}, &installNotes).wasOk());
    EXPECT_EQ (installNotes, juce::StringArray ("Drums/Lead. is installed as Drums/Lead: drives refuse a name that ends with a dot "
                                                "or a space, starts with ~ or holds : * ? \" < > |"));

    auto expected = treeOf (library);
    expected["Drums/Lead/Lead.cutwyn"] = expected["Drums/Lead./Lead..cutwyn"];
    expected["Drums/Lead/Lead.cutwynLoop"] = expected["Drums/Lead./Lead..cutwynLoop"];
    expected.erase ("Drums/Lead./Lead..cutwyn");
    expected.erase ("Drums/Lead./Lead..cutwynLoop");
    EXPECT_TRUE (treeOf (other) == expected);

    auto q = testsupport::makeProcessor();
    auto& there = q->getPluginState();
    there.setPresetFolder (other, "cutwyn");

    for (const auto& name : juce::StringArray { "Pad...Wide", "Build..Up", "Lead 2..3", "Lead" })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (there.loadPreset (other.getChildFile ("Drums").getChildFile (name))) << there.getLastLoadError();
        EXPECT_FALSE (there.loopKeptOnLoad) << "the preset came without its loop";
        EXPECT_EQ (there.getStringValue ("Author"), name == "Lead" ? "Build..Up" : name);
        EXPECT_TRUE (there.savePresetAs (there.getSourcePresetFolder())) << there.getLastSaveError();
    }
}

// On a drive that takes names differing only in case for one (exFAT, where the machine lets
// a test mount one), two presets "Pad" and "pad" and two banks "Drums" and "drums" all
// arrive: the later of each under a name of its own, told.
TEST (BankZip, NamesThatADriveTakesForOneAllArriveUnderNamesOfTheirOwn)
{
    testsupport::ExfatVolume volume;

    if (volume.whyNot().isNotEmpty())
        GTEST_SKIP() << volume.whyNot();

    const auto banks = volume.getFolder().getChildFile ("Preset Banks");
    ASSERT_TRUE (banks.createDirectory().wasOk());
    const auto zip = makeZip (testsupport::makeTempFolder ("desk").getChildFile ("Two.zip"), {
        { "Drums/Pad/Pad.cutwyn", "upper" }, { "Drums/Pad/Pad.cutwynLoop", "upper loop" },
        { "Drums/pad/pad.cutwyn", "lower" }, { "Drums/pad/pad.cutwynLoop", "lower loop" },
        { "drums/Kick/Kick.cutwyn", "kick" } });

    juce::StringArray installed, notes;
    const auto result = ZipThread::installBank (zip, banks, &installed, {}, &notes);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (installed, juce::StringArray ({ "Drums", "drums (2)" }));
    EXPECT_EQ (installedTexts (banks), (std::map<juce::String, juce::String> {
                                           { "Drums/Pad/Pad.cutwyn", "upper" }, { "Drums/Pad/Pad.cutwynLoop", "upper loop" },
                                           { "Drums/pad (2)/pad (2).cutwyn", "lower" }, { "Drums/pad (2)/pad (2).cutwynLoop", "lower loop" },
                                           { "drums (2)/Kick/Kick.cutwyn", "kick" } }));
    EXPECT_EQ (notes, juce::StringArray ({ "Drums/pad is installed as Drums/pad (2): this drive takes it for the same name as Drums/Pad",
                                           "drums is installed as drums (2): this drive takes it for the same name as Drums" }));
}

// A bank the product saved on a drive that tells case apart, with names that differ only in
// the case of a letter, in ASCII and beyond it ("Kick", "kick" and "KICK"; "Äther" and
// "äther"; "Ωmega" and "ωmega"), a name in its composed and its decomposed form ("Café"),
// and two names as long as a preset's may be, exported and installed on a drive that takes
// such names for one (exFAT, where the machine lets a test mount one): every preset arrives
// with its loop, each that would meet another under one name numbered and told as such, and
// each loads there with its loop.
TEST (BankZip, ABankTheProductSavedInstallsWholeOnAnExfatDrive)
{
    testsupport::ExfatVolume volume;

    if (volume.whyNot().isNotEmpty())
        GTEST_SKIP() << volume.whyNot();

    auto longest = juce::String::repeatedString ("x", 240);

    while (veltrin::PresetNames::isLegalPresetName ("L" + longest + "x", ".cutwyn"))
        longest << "x";

    const juce::StringArray names { "Kick", "kick", "KICK", juce::CharPointer_UTF8 ("\xc3\x84ther"), juce::CharPointer_UTF8 ("\xc3\xa4ther"),
                                    juce::CharPointer_UTF8 ("\xce\xa9mega"), juce::CharPointer_UTF8 ("\xcf\x89mega"),
                                    juce::CharPointer_UTF8 ("Caf\xc3\xa9"), juce::CharPointer_UTF8 ("Cafe\xcc\x81"), "L" + longest, "l" + longest };
    // The names this drive takes for another of them: the later of each group is numbered.
    const int folded = 5;
    const auto library = libraryOfPresets (names);

    ASSERT_EQ (library.getChildFile ("Drums").getNumberOfChildFiles (juce::File::findDirectories), names.size());

    const auto zip = testsupport::makeTempFolder ("desk").getChildFile ("Drums.zip");
    ASSERT_TRUE (ZipThread::exportBank (library.getChildFile ("Drums"), zip, nullptr).wasOk());

    const auto banks = volume.getFolder().getChildFile ("Preset Banks");
    ASSERT_TRUE (banks.createDirectory().wasOk());
    juce::StringArray notes;
    const auto result = ZipThread::installBank (zip, banks, nullptr, {}, &notes);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ (notes.size(), folded) << notes.joinIntoString ("\n");

    for (const auto& note : notes)
        EXPECT_TRUE (note.contains ("this drive takes it for the same name as")) << note;

    auto q = testsupport::makeProcessor();
    auto& there = q->getPluginState();
    there.setPresetFolder (banks, "cutwyn");
    juce::StringArray arrived;

    for (const auto& e : juce::RangedDirectoryIterator (banks.getChildFile ("Drums"), false, "*", juce::File::findDirectories))
    {
        SCOPED_TRACE (e.getFile().getFileName());
        ASSERT_TRUE (there.loadPreset (e.getFile())) << there.getLastLoadError();
        EXPECT_FALSE (there.loopKeptOnLoad) << "the preset came without its loop";
        arrived.add (there.getStringValue ("Author"));

        const auto name = e.getFile().getFileName();
        EXPECT_TRUE (name == there.getStringValue ("Author") || notes.joinIntoString ("\n").contains ("is installed as Drums/" + name + ":"))
            << "renamed untold";
    }

    arrived.sort (false);
    auto saved = names;
    saved.sort (false);
    EXPECT_EQ (arrived, saved);
}

// The job on its worker: what it tells its listener on the message thread.
TEST (BankZip, JobReportsTheZipItWroteAndTheBankItMade)
{
    struct Listener : ZipListener
    {
        void bankZipSaved (juce::File f, const juce::StringArray&) override { saved.add (f); }
        void bankZipInstalled (juce::File zip, juce::File bank, const juce::StringArray&) override { installed.add ({ zip, bank }); }
        void bankZipFailed (juce::File f, const juce::String&) override { failed.add (f); }

        juce::Array<juce::File> saved, failed;
        juce::Array<std::pair<juce::File, juce::File>> installed;
        int count() const { return saved.size() + failed.size() + installed.size(); }
    } listener;

    const auto banks = testsupport::makeTempFolder ("banks");
    banks.getChildFile ("Drums/Kick").createDirectory();
    banks.getChildFile ("Drums/Kick/Kick.cutwyn").replaceWithText ("<PluginState/>");
    const auto out = testsupport::makeTempFolder ("out");
    out.getChildFile ("Drums.zip").replaceWithText ("keep");

    ZipThread job;
    job.setListener (&listener);
    const auto run = [&] (const juce::File& source, bool extract, const juce::String& folder)
    {
        const int before = listener.count();
        ASSERT_TRUE (job.start (source.getFullPathName(), extract, folder));
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return listener.count() > before && ! job.isBusy(); }));
    };

    // An existing zip stays; the new one takes the next free name.
    run (banks.getChildFile ("Drums"), false, out.getFullPathName());
    run (banks.getChildFile ("Drums"), false, out.getFullPathName());
    ASSERT_EQ (listener.saved.size(), 2);
    EXPECT_EQ (listener.saved[0], out.getChildFile ("Drums (2).zip"));
    EXPECT_EQ (listener.saved[1], out.getChildFile ("Drums (3).zip"));
    EXPECT_EQ (out.getChildFile ("Drums.zip").loadFileAsString(), "keep");

    // No destination at all: a failure, and nothing written at the filesystem root.
    run (banks.getChildFile ("Drums"), false, {});
    ASSERT_EQ (listener.failed.size(), 1);
    EXPECT_FALSE (juce::File ("/Drums.zip").exists());

    // The zip's own name is not the bank's: the job names the folder it made.
    const auto target = testsupport::makeTempFolder ("target");
    run (out.getChildFile ("Drums (2).zip"), true, target.getFullPathName());
    ASSERT_EQ (listener.installed.size(), 1);
    EXPECT_EQ (listener.installed[0].first, out.getChildFile ("Drums (2).zip"));
    EXPECT_EQ (listener.installed[0].second, target.getChildFile ("Drums"));
    EXPECT_TRUE (target.getChildFile ("Drums/Kick/Kick.cutwyn").existsAsFile());
}

TEST (BankZip, AStoppedJobLeavesTheOldZipAndNoHalfBank)
{
    const auto banks = testsupport::makeTempFolder ("banks");
    const auto bank = banks.getChildFile ("Big");
    juce::Random random (5);

    // Incompressible presets, so the archive takes many writes.
    for (int i = 0; i < 8; ++i)
    {
        juce::MemoryBlock noise (64 * 1024);
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        const auto file = bank.getChildFile ("P" + juce::String (i)).getChildFile ("P" + juce::String (i) + ".cutwyn");
        file.getParentDirectory().createDirectory();
        file.replaceWithData (noise.getData(), noise.getSize());
    }

    const auto desktop = testsupport::makeTempFolder ("desk");
    const auto zipFile = desktop.getChildFile ("Big.zip");
    zipFile.replaceWithText ("old");

    // Asked to stop part way: a failure that says so, the old zip, no temporary file.
    int asked = 0;
    std::atomic<double> progress { 0.0 };
    const auto stopped = ZipThread::exportBank (bank, zipFile, &progress, [&] { return ++asked > 3; });
    EXPECT_TRUE (stopped.failed());
    EXPECT_EQ (stopped.getErrorMessage(), "The export was stopped");
    EXPECT_EQ (zipFile.loadFileAsString(), "old");
    EXPECT_EQ (desktop.getNumberOfChildFiles (juce::File::findFiles), 1);

    // The whole export, then an install stopped after its first entry: no half bank.
    ASSERT_TRUE (ZipThread::exportBank (bank, zipFile, &progress).wasOk());
    const auto presetBanks = testsupport::makeTempFolder ("installed");
    asked = 0;
    EXPECT_TRUE (ZipThread::installBank (zipFile, presetBanks, nullptr, [&] { return ++asked > 1; }).failed());
    EXPECT_FALSE (presetBanks.getChildFile ("Big").exists());
    EXPECT_TRUE (ZipThread::installBank (zipFile, presetBanks).wasOk());
    EXPECT_EQ (presetBanks.getChildFile ("Big").findChildFiles (juce::File::findFiles, true).size(), 8);

    // An owner that goes while its export runs ends the job first, at once, and no zip
    // appears afterwards.
    zipFile.deleteFile();
    const auto begin = juce::Time::getMillisecondCounter();
    {
        ZipThread zipper;
        zipper.setCreateProgress (&progress);
        ASSERT_TRUE (zipper.start (bank.getFullPathName(), false, desktop.getFullPathName()));
    }
    EXPECT_LT (juce::Time::getMillisecondCounter() - begin, 5000u);
    testsupport::runMessageLoop (50);
    EXPECT_EQ (desktop.getNumberOfChildFiles (juce::File::findFiles), zipFile.existsAsFile() ? 1 : 0);
}

TEST (BankZip, TheProcessorsProgressFollowsTheExport)
{
    const auto bank = testsupport::makeTempFolder ("banks").getChildFile ("Big");
    juce::MemoryBlock data (10000, true);
    constexpr int entries = 8;

    for (int i = 0; i < entries; ++i)
    {
        const auto file = bank.getChildFile ("P" + juce::String (i)).getChildFile ("P" + juce::String (i) + ".cutwyn");
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
    }

    {
        SCOPED_TRACE ("the export's progress, as its own thread sees it before every read of an entry");
        std::atomic<double> progress { 1.0 };
        std::vector<double> seen;
        const auto desktop = testsupport::makeTempFolder ("desk");
        ASSERT_TRUE (ZipThread::exportBank (bank, desktop.getChildFile ("Big.zip"), &progress,
                                            [&] { seen.push_back (progress.load()); return false; }).wasOk());

        // 0 until the first entry is written, then a step up with every entry, 1 at the end.
        ASSERT_FALSE (seen.empty());
        EXPECT_EQ (seen.front(), 0.0);
        EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
        const std::set<double> steps (seen.begin(), seen.end());
        EXPECT_EQ (std::count_if (steps.begin(), steps.end(), [] (double v) { return v > 0.0 && v < 1.0; }), entries - 1)
            << seen.size() << " reads";
        EXPECT_EQ (progress.load(), 1.0);
    }

    {
        SCOPED_TRACE ("the processor's value, which the editor shows");
        // A preset folder that another program keeps locked holds the job right after it has
        // set the value to 0 and before it writes anything: the job reads every folder first,
        // each under its lock.
        const testsupport::LockWaitLimit limit (120000);
        const int holder = open (bank.getChildFile ("P0").getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ (flock (holder, LOCK_EX), 0);

        struct Listener : ZipListener
        {
            void bankZipSaved (juce::File f, const juce::StringArray&) override { saved.add (f); }
            void bankZipInstalled (juce::File, juce::File, const juce::StringArray&) override {}
            juce::Array<juce::File> saved;
        } listener;

        VeltrinCutwynAudioProcessor processor;
        processor.zipThread.setListener (&listener);
        EXPECT_EQ (processor.zipProgress.load(), 1.0) << "nothing runs yet";

        const auto desktop = testsupport::makeTempFolder ("desk");
        ASSERT_TRUE (processor.zipThread.start (bank.getFullPathName(), false, desktop.getFullPathName()));
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return processor.zipProgress.load() == 0.0; }, 20000));

        close (holder);

        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return listener.saved.size() == 1; }, 20000));
        EXPECT_EQ (processor.zipProgress.load(), 1.0);
        EXPECT_EQ (listener.saved[0], desktop.getChildFile ("Big.zip"));
        EXPECT_EQ (juce::ZipFile (desktop.getChildFile ("Big.zip")).getNumEntries(), entries);
        processor.zipThread.setListener (nullptr);
    }
}

// A zip is for sharing: a link inside the bank does not bring along what it points at.
TEST (BankZip, ExportLeavesLinksOut)
{
    const auto banks = testsupport::makeTempFolder ("banks");
    const auto bank = banks.getChildFile ("Drums");
    ASSERT_TRUE (bank.getChildFile ("Kick").createDirectory());
    ASSERT_TRUE (bank.getChildFile ("Kick/Kick.cutwyn").replaceWithText ("<PluginState/>"));

    const auto elsewhere = testsupport::makeTempFolder ("private");
    ASSERT_TRUE (elsewhere.getChildFile ("secret.txt").replaceWithText ("not for sharing"));
    ASSERT_TRUE (elsewhere.createSymbolicLink (bank.getChildFile ("Kick/linked folder"), false));
    ASSERT_TRUE (elsewhere.getChildFile ("secret.txt").createSymbolicLink (bank.getChildFile ("Kick/linked.txt"), false));

    const auto zipFile = testsupport::makeTempFolder ("desk").getChildFile ("Drums.zip");
    ASSERT_TRUE (ZipThread::exportBank (bank, zipFile, nullptr).wasOk());

    juce::ZipFile zip (zipFile);
    ASSERT_EQ (zip.getNumEntries(), 1);
    EXPECT_EQ (zip.getEntry (0)->filename, "Drums/Kick/Kick.cutwyn");
}

namespace
{
// The two ways a bank reaches another library: exported and installed from the zip (made
// in zipMade, when given), or copied from its folder.
struct Carry
{
    const char* name;
    bool exported;
};

constexpr Carry carries[] = { { "exported and installed", true }, { "copied into another library", false } };

juce::Result carryBank (const Carry& way, const juce::File& bank, const juce::File& library, juce::File* zipMade = nullptr)
{
    if (! way.exported)
        return veltrin::LibraryFolders::copyTree (bank, library.getChildFile (bank.getFileName()));

    const auto zip = testsupport::makeTempFolder ("desk").getChildFile (bank.getFileName() + ".zip");

    if (zipMade != nullptr)
        *zipMade = zip;

    const auto r = ZipThread::exportBank (bank, zip, nullptr);
    return r.failed() ? r : ZipThread::installBank (zip, library);
}
} // namespace

// The scratch files of a save (a journal, the hidden file it lists) belong to the folder
// they were made in. Carried into another library, a journal naming a file outside its
// folder would have the next save there move the hidden file out of the library: an
// export, an install and a library copy leave them behind, and other hidden files travel.
TEST (BankZip, ScratchFilesNeverTravelWithABank)
{
    const auto marker = "scratch " + juce::String (juce::Random::getSystemRandom().nextInt64());
    // A user that does not exist: such a name is taken relative to the working folder.
    const auto nobody = "~veltrin-nobody-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt());
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();

    // The user's Drums/Q, with what a save cut short could leave beside it: for each name
    // of a file outside the folder, a journal and the hidden file it lists.
    const auto library = testsupport::makeTempFolder ("content").getChildFile ("Preset Banks");
    const auto folder = library.getChildFile ("Drums/Q");
    {
        auto p = testsupport::makeProcessor();
        p->getPluginState().setPresetFolder (library, "cutwyn");
        ASSERT_TRUE (p->getPluginState().savePresetAs (folder));
    }

    ASSERT_TRUE (folder.getChildFile (".notes").replaceWithText ("mine"));

    for (const auto& target : { juce::String ("~"), juce::String (".."), juce::String ("."), nobody })
    {
        const auto hidden = veltrin::WholeFileWriter::unusedScratchName (folder);
        ASSERT_TRUE (hidden.replaceWithText (marker));
        ASSERT_TRUE (veltrin::WholeFileWriter::unusedScratchName (folder, ".journal")
                         .replaceWithText (hidden.getFileName() + "/" + target + "/"));
    }

    // And the hidden folder a Save New fills before it moves it into place, left by a kill.
    const auto halfMade = veltrin::WholeFileWriter::unusedScratchName (library.getChildFile ("Drums"));
    ASSERT_TRUE (halfMade.createDirectory().wasOk());
    ASSERT_TRUE (halfMade.getChildFile ("R.cutwyn").replaceWithText (marker));

    std::map<juce::String, std::map<juce::String, juce::MemoryBlock>> arrivals;   // folder: what arrived in it

    for (const auto& way : carries)
    {
        SCOPED_TRACE (way.name);
        const auto other = testsupport::makeTempFolder ("other").getChildFile ("Preset Banks");
        ASSERT_TRUE (other.createDirectory().wasOk());
        juce::File zip;
        ASSERT_TRUE (carryBank (way, library.getChildFile ("Drums"), other, &zip).wasOk());

        if (way.exported)
            EXPECT_EQ (juce::ZipFile (zip).getNumEntries(), (int) visibleTreeOf (folder).size()) << "the files of the preset's folder";

        // The carry read the folder as a load does: what an older journal names as the
        // backup of a missing file of the folder ("~", "~veltrin-nobody-...") went back
        // under that name and is a file of the folder now; the other hidden files stayed.
        // An install gives a name that starts with '~' the legal name a save would, and
        // leaves "~" out: nothing of it is a name.
        const auto travelling = visibleTreeOf (folder);
        EXPECT_TRUE (travelling.count ("Q.cutwyn") == 1 && travelling.count (".notes") == 1);
        auto landing = travelling;

        if (way.exported)
            for (const auto& [name, bytes] : travelling)
                if (const auto legal = veltrin::PresetNames::legal (name); name.startsWithChar ('~') && legal.isNotEmpty())
                    landing[legal] = landing.extract (name).mapped();
                else if (name.startsWithChar ('~'))
                    landing.erase (name);

        const auto arrived = other.getChildFile ("Drums/Q");
        arrivals[arrived.getFullPathName()] = landing;
        EXPECT_TRUE (treeOf (arrived) == landing);
        EXPECT_FALSE (other.getChildFile ("Drums").getChildFile (halfMade.getFileName()).exists());

        // A save into that preset's folder, as the user makes it.
        auto p = testsupport::makeProcessor();
        auto& state = p->getPluginState();
        state.setPresetFolder (other, "cutwyn");
        ASSERT_TRUE (state.loadPreset (arrived));
        ASSERT_TRUE (state.savePresetAs (arrived));

        // The hidden files' bytes are where they were made, and nowhere else but in the
        // files of the folder that travelled.
        for (const auto& entry : juce::RangedDirectoryIterator (testsupport::tempHome(), true, "*", juce::File::findFiles))
            if (const auto f = entry.getFile(); f.loadFileAsString() == marker)
                EXPECT_TRUE (f.getParentDirectory() == folder || f.getParentDirectory() == halfMade
                             || arrivals[f.getParentDirectory().getFullPathName()].count (f.getFileName()) == 1)
                    << f.getFullPathName();

        EXPECT_FALSE (workingFolder.getChildFile (nobody).exists());
        workingFolder.getChildFile (nobody).deleteRecursively();
    }
}

//==============================================================================
namespace
{
// A bank of presets with loops several unpacking blocks long, so that an install takes
// many steps.
juce::File makeBank (const juce::File& banks, const juce::String& name, int presets)
{
    const auto bank = banks.getChildFile (name);
    juce::Random random (presets);

    for (int i = 0; i < presets; ++i)
    {
        const auto folder = bank.getChildFile ("P" + juce::String (i));
        folder.createDirectory();
        folder.getChildFile ("P" + juce::String (i) + ".cutwyn").replaceWithText ("<PluginState n=\"" + juce::String (i) + "\"/>");
        juce::MemoryBlock loop ((size_t) (100000 + 1000 * i));
        random.fillBitsRandomly (loop.getData(), loop.getSize());
        folder.getChildFile ("P" + juce::String (i) + ".cutwynLoop").replaceWithData (loop.getData(), loop.getSize());
    }

    return bank;
}

// The two ways a new bank arrives in a library: installed from a zip, or copied under its
// own name from a folder dropped on the browser.
juce::Result arrive (bool fromZip, const juce::File& source, const juce::File& banks,
                     const std::function<bool()>& shouldStop = {})
{
    return fromZip ? ZipThread::installBank (source, banks, nullptr, shouldStop)
                   : veltrin::LibraryFolders::copyTree (source, banks.getChildFile (source.getFileName()), shouldStop);
}

// A bank's arrival run by a child process of this test program, killed with SIGKILL where
// the parent chooses. The child tells its parent through a pipe where it has got to: its
// HOME (removed by the parent once the child is gone), 'r' as it starts, 's' when it has
// stopped at the question it was told to stop at, 'd' once the bank is in.
constexpr const char* childVariable = "VELTRIN_ARRIVAL_CHILD";
constexpr int childPipe = 100;

struct ChildArrival
{
    bool fromZip;
    juce::File source, banks;
    int stopAt = 0;   // the question of the stop check to stop at; 0: none

    // Starts the child, waits for it to start, then calls atStart (which may kill it), then
    // waits until it has stopped (and kills it) or ended. Answers what it said last.
    char run (const std::function<void (pid_t)>& atStart = {}) const
    {
        int fds[2];
        if (pipe2 (fds, O_CLOEXEC) != 0)
            return 0;

        const auto setting = juce::String (childVariable) + "=" + juce::String ((int) fromZip) + "\n"
                             + source.getFullPathName() + "\n" + banks.getFullPathName() + "\n" + juce::String (stopAt);
        std::vector<std::string> env { setting.toStdString() };
        for (char** e = environ; *e != nullptr; ++e)
            if (! juce::String (*e).startsWith (juce::String (childVariable) + "="))
                env.emplace_back (*e);

        std::vector<char*> envp, argv;
        for (auto& e : env)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        std::string self = "/proc/self/exe", filter = "--gtest_filter=BankArrivalChild.*",
                    disabled = "--gtest_also_run_disabled_tests";
        argv = { self.data(), filter.data(), disabled.data(), nullptr };

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], childPipe);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn (&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);
        close (fds[1]);

        if (spawned != 0)
        {
            close (fds[0]);
            return 0;
        }

        std::string home;
        char said = 0, c = 0;

        while (read (fds[0], &c, 1) == 1 && c != '\n')
            home += c;

        while (read (fds[0], &c, 1) == 1)
        {
            said = c;

            if (c == 'r' && atStart)
                atStart (pid);

            if (c == 's')
                kill (pid, SIGKILL);
        }

        close (fds[0]);
        int status = 0;
        waitpid (pid, &status, 0);

        if (juce::String (home).startsWith ("/tmp/veltrin-test-home-"))
            juce::File (home).deleteRecursively();

        return said;
    }
};
} // namespace

// Not a test of its own: the child process of the test below (its name keeps it out of
// the test list; the test runs it by name).
TEST (BankArrivalChild, DISABLED_ArrivesAndStopsWhereTold)
{
    const auto setting = juce::StringArray::fromLines (juce::SystemStats::getEnvironmentVariable (childVariable, {}));
    ASSERT_EQ (setting.size(), 4);

    const auto tell = [] (const juce::String& text) { return write (childPipe, text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    tell (testsupport::tempHome().getFullPathName() + "\n");
    tell ("r");

    int asked = 0;
    const int stopAt = setting[3].getIntValue();
    const auto result = arrive (setting[0] == "1", juce::File (setting[1]), juce::File (setting[2]), [&]
    {
        if (++asked == stopAt)
        {
            tell ("s");
            for (;;)
                pause();
        }

        return false;
    });

    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    tell ("d");
}

// A process killed at any instant while a bank arrives (a crash, a killed host) leaves the
// bank whole or not listed at all, and the same zip or folder then arrives as if nothing had
// happened; the hidden folder the bank was put together in is gone after that.
TEST (BankArrival, AKillAtAnyInstantLeavesTheBankWholeOrNotListed)
{
    // Each kill starts a child process, which a sanitizer build makes slow: there every third
    // question and four random instants stand for the rest, so that the test stays well within
    // its time limit on two cores.
   #if defined (__SANITIZE_ADDRESS__) || defined (__SANITIZE_THREAD__)
    constexpr int questionStride = 3, randomKills = 4;
   #else
    constexpr int questionStride = 1, randomKills = 10;
   #endif
    constexpr int presets = 2;
    const auto bank = makeBank (testsupport::makeTempFolder ("banks"), "Kit", presets);
    const auto zip = testsupport::makeTempFolder ("desk").getChildFile ("Kit.zip");
    ASSERT_TRUE (ZipThread::exportBank (bank, zip, nullptr).wasOk());
    const auto whole = treeOf (bank);

    for (const bool fromZip : { true, false })
    {
        SCOPED_TRACE (fromZip ? "installed from a zip" : "copied from a dropped folder");
        const auto& source = fromZip ? zip : bank;
        int halfBanks = 0, kills = 0;

        // What a killed child left, then the bank's next arrival.
        const auto check = [&] (const juce::File& banks, const juce::String& when)
        {
            SCOPED_TRACE (when);
            const auto listed = veltrin::LibraryFolders::bankNames (banks);
            const bool there = listed.contains ("Kit");
            EXPECT_TRUE (listed.isEmpty() || listed == juce::StringArray ("Kit")) << listed.joinIntoString (", ");

            if (there && treeOf (banks.getChildFile ("Kit")) != whole)
                ++halfBanks;

            // A bank that is there is refused; one that is not arrives.
            const auto again = arrive (fromZip, source, banks);
            EXPECT_EQ (again.wasOk(), ! there) << again.getErrorMessage();
            EXPECT_TRUE (treeOf (banks.getChildFile ("Kit")) == whole);

            if (again.wasOk())
                EXPECT_EQ (banks.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1)
                    << "a leftover beside the bank";
        };

        // Stopped at each question of the stop check in turn (between entries, between the
        // blocks of each file, before the bank moves into place) until a run asks fewer,
        // then killed.
        int questions = 0;
        double wholeArrival = 0.0;

        for (int stopAt = 1;; stopAt += questionStride)
        {
            const auto banks = testsupport::makeTempFolder ("library");
            double start = 0.0;
            const char said = ChildArrival { fromZip, source, banks, stopAt }.run ([&] (pid_t)
                                                                                   { start = juce::Time::getMillisecondCounterHiRes(); });
            wholeArrival = juce::Time::getMillisecondCounterHiRes() - start;
            ASSERT_TRUE (said == 's' || said == 'd') << "the child said " << (int) said;

            kills += said == 's' ? 1 : 0;
            check (banks, "killed at question " + juce::String (stopAt));

            if (said == 'd')
            {
                questions = stopAt - 1;
                break;
            }
        }

        EXPECT_GT (questions, 2 * presets * 2) << "a question between entries and between blocks";

        // Killed at random instants of the whole arrival, the moves and syncs included: a
        // random time after the child says it starts, within the time the last run, which
        // was not stopped, took.
        juce::Random random;

        for (int i = 0; i < randomKills; ++i)
        {
            const auto banks = testsupport::makeTempFolder ("library");
            const int delay = random.nextInt ((int) (wholeArrival * 1000.0) + 1);

            // The wait picks the kill's instant; it synchronises nothing.
            const char said = ChildArrival { fromZip, source, banks }.run ([delay] (pid_t child)
            {
                std::this_thread::sleep_for (std::chrono::microseconds (delay));
                kill (child, SIGKILL);
            });

            kills += said == 'r' ? 1 : 0;
            check (banks, "killed " + juce::String (delay) + " us after the start");
        }

        EXPECT_EQ (halfBanks, 0) << "of " << kills << " kills";
    }
}

// What another instance does in the library while an install runs stays as it is: its own
// install in progress (a hidden folder with half a bank in it) and a bank of the same name
// that it makes meanwhile, even an empty one.
TEST (BankZip, AnInstallLeavesWhatOthersDoBesideItAlone)
{
    const auto zip = testsupport::makeTempFolder ("desk").getChildFile ("Kit.zip");
    ASSERT_TRUE (ZipThread::exportBank (makeBank (testsupport::makeTempFolder ("banks"), "Kit", 2), zip, nullptr).wasOk());
    const auto banks = testsupport::makeTempFolder ("library");

    {
        veltrin::BankStaging other (banks);
        ASSERT_TRUE (other.getStatus().wasOk());
        const auto half = other.getFolder().getChildFile ("Other/P0/P0.cutwyn");
        ASSERT_TRUE (half.create().wasOk());

        ASSERT_TRUE (ZipThread::installBank (zip, banks).wasOk());
        EXPECT_TRUE (half.existsAsFile());
        EXPECT_EQ (veltrin::LibraryFolders::bankNames (banks), juce::StringArray ("Kit"));
    }

    EXPECT_EQ (banks.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1) << "the other's folder went with it";

    // "Kit" made by the user while the zip unpacks.
    const auto again = testsupport::makeTempFolder ("library");
    int asked = 0;
    const auto result = ZipThread::installBank (zip, again, nullptr, [&]
    {
        if (++asked == 3)
            again.getChildFile ("Kit").createDirectory();

        return false;
    });

    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "Kit exists already");
    EXPECT_TRUE (treeOf (again).empty());
    EXPECT_EQ (again.findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);
}

//==============================================================================
namespace
{
// A preset folder of a bank with the preset, its loop and a stale file beside them, and a
// save of a new preset and loop into it (the stale file dropped) killed just before the
// loop moved in: the new preset lies beside the old loop.
juce::File crashedPresetIn (const juce::File& bank)
{
    const auto folder = bank.getChildFile ("Q");
    folder.createDirectory();
    folder.getChildFile ("Q.cutwyn").replaceWithText ("old preset");
    folder.getChildFile ("Q.cutwynLoop").replaceWithText ("old loop");
    folder.getChildFile ("Q.old").replaceWithText ("old stale");

    juce::StringPairArray values;
    values.set ("folder", folder.getFullPathName());
    values.set ("change", juce::String ((int) veltrin::WholeFileSet::Change::moveIn));
    values.set ("target", "Q.cutwynLoop");
    testsupport::ChildTest child ("WholeFileSetChild.DISABLED_ReplacesAndIsKilledBeforeAChange", values);
    EXPECT_TRUE (child.isStarted() && child.waitForEnd().killed);
    EXPECT_EQ (folder.getChildFile ("Q.cutwyn").loadFileAsString(), "new preset");
    EXPECT_EQ (folder.getChildFile ("Q.cutwynLoop").loadFileAsString(), "old loop");
    return folder;
}

juce::String pairIn (const juce::File& folder)
{
    return folder.getChildFile ("Q.cutwyn").loadFileAsString() + " / " + folder.getChildFile ("Q.cutwynLoop").loadFileAsString()
           + " / " + folder.getChildFile ("Q.old").loadFileAsString();
}
} // namespace

// A bank exported (then installed elsewhere) or copied into another library after a crash
// between the two moves of a save, before any load of that preset, carries the pair a load
// gives: the old preset with the old loop. The source folder is settled on the way; a
// read-only one (where the machine lets a test mount one) is carried as a load reads it.
TEST (BankZip, AnExportOrACopyAfterACrashCarriesThePairALoadGives)
{
    for (const bool readOnly : { false, true })
    {
        for (const auto& way : carries)
        {
            SCOPED_TRACE (juce::String (way.name) + (readOnly ? ", from a read-only mount" : ""));
            const auto bank = testsupport::makeTempFolder ("banks").getChildFile ("Drums");
            const auto source = crashedPresetIn (bank);
            const auto library = testsupport::makeTempFolder ("library");
            std::unique_ptr<testsupport::ReadOnlyView> view;

            if (readOnly)
            {
                view = std::make_unique<testsupport::ReadOnlyView> (bank.getParentDirectory());

                if (view->whyNot().isNotEmpty())
                    GTEST_SKIP() << view->whyNot();
            }

            const auto from = readOnly ? view->getFolder().getChildFile ("Drums") : bank;
            ASSERT_TRUE (carryBank (way, from, library).wasOk());

            EXPECT_EQ (pairIn (library.getChildFile ("Drums/Q")), "old preset / old loop / old stale");
            EXPECT_EQ (visibleTreeOf (library.getChildFile ("Drums/Q")).size(), 3u);
            EXPECT_EQ (pairIn (source), readOnly ? "new preset / old loop / old stale" : "old preset / old loop / old stale");
        }
    }
}

// A bank exported or copied after a crash whose record then lost what a drive acknowledged
// (emptied): the read of the preset's folder keeps every file of the crash beside Q, as a
// load would, and the export or the copy carries what was kept, and says so. Nothing of
// either save is lost on the way, and Q carries none of them.
TEST (BankZip, AnExportOrACopyAfterACrashWhoseRecordCannotBeTrustedCarriesWhatWasKept)
{
    for (const auto& way : carries)
    {
        SCOPED_TRACE (way.name);
        const auto bank = testsupport::makeTempFolder ("banks").getChildFile ("Drums");
        const auto source = crashedPresetIn (bank);
        ASSERT_EQ (::truncate (testsupport::journalIn (source).getFullPathName().toRawUTF8(), 0), 0);

        const auto library = testsupport::makeTempFolder ("library");
        juce::StringArray notes;

        if (way.exported)
        {
            const auto zip = testsupport::makeTempFolder ("desk").getChildFile ("Drums.zip");
            ASSERT_TRUE (ZipThread::exportBank (bank, zip, nullptr, {}, &notes).wasOk());
            ASSERT_TRUE (ZipThread::installBank (zip, library).wasOk());
        }
        else
        {
            ASSERT_TRUE (veltrin::LibraryFolders::copyTree (bank, library.getChildFile ("Drums"), {}, &notes).wasOk());
        }

        EXPECT_TRUE (notes.joinIntoString ("\n").contains ("does not read whole")) << notes.joinIntoString ("\n");
        EXPECT_TRUE (notes.joinIntoString ("\n").contains ("is kept as " + bank.getChildFile ("Q (kept").getFullPathName()))
            << notes.joinIntoString ("\n");

        juce::StringArray carried;

        // Each kept folder goes with its mark: it loads there as it does here.
        for (const auto& [path, bytes] : treeOf (library.getChildFile ("Drums")))
        {
            EXPECT_FALSE (path.startsWith ("Q/")) << path;

            if (! path.endsWith ("/" + juce::String (veltrin::KeptFiles::markName)))
                carried.addIfNotAlreadyThere (bytes.toString());
        }

        carried.sort (false);
        EXPECT_EQ (carried, juce::StringArray ({ "new preset", "old loop", "old preset", "old stale", "xxxxxxxxxx" }));
        EXPECT_TRUE (treeOf (library.getChildFile ("Drums")) == treeOf (bank));
    }
}

// A bank in which the user cannot read one preset's loop, or cannot open one preset's
// folder (unpacked with another owner, or on a failing card): an export, a library copy and
// a copy over that bank elsewhere carry the other presets and leave that one out whole,
// naming the file or folder and the system's reason; a load of the preset fails and says
// the same. None carries or loads the preset without its loop. A link and a socket beside
// the presets are passed by on purpose, as before.
TEST (BankZip, WhatCannotBeOpenedIsLeftOutOfAnExportOrACopyAndFailsALoadSayingWhich)
{
    const auto bank = makeBank (testsupport::makeTempFolder ("banks"), "Drums", 2);
    const auto loop = bank.getChildFile ("P1/P1.cutwynLoop");
    ASSERT_TRUE (testsupport::makeTempFolder ("private").createSymbolicLink (bank.getChildFile ("P0/linked folder"), false));

    const auto desk = testsupport::makeTempFolder ("desk");
    const auto zip = desk.getChildFile ("Drums.zip");
    const auto ours = treeOf (bank.getParentDirectory());

    auto p = testsupport::makeProcessor();
    auto& state = p->getPluginState();
    state.setPresetFolder (bank.getParentDirectory(), "cutwyn");
    ASSERT_TRUE (state.loadPreset (bank.getChildFile ("P0")));

    struct Unreadable
    {
        const char* name;
        juce::File file;
        int mode;   // what it has while it cannot be read
    };

    const Unreadable unreadables[] = { { "a preset's loop", loop, 0 }, { "a preset's folder", bank.getChildFile ("P1"), 0100 } };

    // What a carry of the bank left in the library it went to, by path.
    struct Carry
    {
        const char* name;
        std::function<juce::Result (juce::StringArray& leftOut)> carry;
        std::function<std::map<juce::String, juce::MemoryBlock>()> carried;
        std::map<juce::String, juce::MemoryBlock> expected;
    };

    auto withoutP1 = ours;
    for (auto* name : { "Drums/P1/P1.cutwyn", "Drums/P1/P1.cutwynLoop" })
        withoutP1.erase (name);

    for (const auto& unreadable : unreadables)
    {
        SCOPED_TRACE (unreadable.name);

        // Drums as another library had it before, which a copy over it merges into.
        const auto elsewhere = testsupport::makeTempFolder ("elsewhere");
        makeBank (elsewhere, "Drums", 2);
        ASSERT_TRUE (elsewhere.getChildFile ("Drums/P1/P1.cutwyn").replaceWithText ("<PluginState theirs=\"1\"/>"));
        auto theirsWithOurP0 = treeOf (elsewhere);
        for (auto* name : { "Drums/P0/P0.cutwyn", "Drums/P0/P0.cutwynLoop" })
            theirsWithOurP0[name] = ours.at (name);

        const auto newLibrary = testsupport::makeTempFolder ("library");
        const Carry carries[] = {
            { "an export", [&] (juce::StringArray& leftOut) { return ZipThread::exportBank (bank, zip, nullptr, {}, &leftOut); },
              [&]
              {
                  const auto unpacked = testsupport::makeTempFolder ("unpacked");
                  juce::ZipFile (zip).uncompressTo (unpacked);
                  return treeOf (unpacked);
              },
              withoutP1 },
            { "a copy into another library",
              [&] (juce::StringArray& leftOut) { return veltrin::LibraryFolders::copyTree (bank, newLibrary.getChildFile ("Drums"), {}, &leftOut); },
              [&] { return treeOf (newLibrary); }, withoutP1 },
            { "a copy over the bank in another library",
              [&] (juce::StringArray& leftOut) { return veltrin::LibraryFolders::copyReplacing (bank, elsewhere.getChildFile ("Drums"), {}, &leftOut); },
              [&] { return treeOf (elsewhere); }, theirsWithOurP0 },
        };

        ASSERT_EQ (::chmod (unreadable.file.getFullPathName().toRawUTF8(), (mode_t) unreadable.mode), 0);
        const auto why = unreadable.file.getFullPathName() + ": " + juce::String (std::strerror (EACCES));

        {
            const testsupport::OwnerRightsOnly asItsOwner;

            if (const auto whyNot = asItsOwner.whyNot (testsupport::makeTempFolder ("probe")); whyNot.isNotEmpty())
            {
                ::chmod (unreadable.file.getFullPathName().toRawUTF8(), unreadable.file.isDirectory() ? 0755 : 0644);
                GTEST_SKIP() << whyNot;
            }

            for (const auto& carry : carries)
            {
                SCOPED_TRACE (carry.name);
                juce::StringArray leftOut;
                const auto result = carry.carry (leftOut);
                ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
                ASSERT_EQ (leftOut.size(), 1) << leftOut.joinIntoString ("\n");
                EXPECT_TRUE (leftOut[0].startsWith ("Left out Drums/P1: ") && leftOut[0].contains (why)) << leftOut[0];
                EXPECT_TRUE (carry.carried() == carry.expected);
            }

            SCOPED_TRACE ("a load of the preset");
            EXPECT_FALSE (state.loadPreset (bank.getChildFile ("P1")));
            EXPECT_TRUE (state.getLastLoadError().contains (why)) << state.getLastLoadError();
            EXPECT_EQ (state.getPresetName(), "P0");
        }

        ASSERT_EQ (::chmod (unreadable.file.getFullPathName().toRawUTF8(), unreadable.mode == 0 ? 0644 : 0755), 0);
    }

    // Readable again, the bank exports whole, without the link and a socket beside them.
    const int socket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto socketPath = bank.getChildFile ("P0/socket").getFullPathName();
    ASSERT_LT ((size_t) socketPath.getNumBytesAsUTF8(), sizeof (address.sun_path));
    std::strcpy (address.sun_path, socketPath.toRawUTF8());
    ASSERT_EQ (::bind (socket, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);

    const auto exported = ZipThread::exportBank (bank, zip, nullptr);
    ASSERT_TRUE (exported.wasOk()) << exported.getErrorMessage();
    juce::StringArray entries;

    for (int i = 0; i < juce::ZipFile (zip).getNumEntries(); ++i)
        entries.add (juce::ZipFile (zip).getEntry (i)->filename);

    entries.sort (false);
    EXPECT_EQ (entries, juce::StringArray ({ "Drums/P0/P0.cutwyn", "Drums/P0/P0.cutwynLoop", "Drums/P1/P1.cutwyn", "Drums/P1/P1.cutwynLoop" }));
    ::close (socket);
}

// In a child process: installs the zip "zip" into the library "library", killed (SIGKILL)
// between the moves of its banks into place.
TEST (BankArrivalChild, DISABLED_InstallsAndIsKilledBetweenTheBanks)
{
    const auto zip = testsupport::childValue ("zip");

    if (zip.isEmpty())
        GTEST_SKIP() << "a BankZip test runs this in a process of its own";

    int placed = 0;
    const testsupport::StepFilter kill ([&] (const veltrin::WholeFileSet::Step& s)
    {
        if (s.change == veltrin::WholeFileSet::Change::placeFolder && ++placed == 2)
            testsupport::killThisProcess();
        return true;
    });

    ZipThread::installBank (juce::File (zip), juce::File (testsupport::childValue ("library")));
}

// A zip of several banks lands whole: an install killed between the moves of its banks
// leaves the first in the library and the others out of sight; the next look at the
// library (a listing of its banks, or the next install) brings the rest, and the retry of
// the install succeeds. The zip is then installed already, and no hidden folder is left.
TEST (BankZip, AZipOfSeveralBanksKilledBetweenTheirMovesLandsWhole)
{
    const auto banks = testsupport::makeTempFolder ("banks");
    makeBank (banks, "Alpha", 1);
    makeBank (banks, "Beta", 1);
    const auto zip = testsupport::makeTempFolder ("desk").getChildFile ("Two.zip");

    {
        juce::ZipFile::Builder builder;

        for (const auto& [path, bytes] : treeOf (banks))
            builder.addEntry (new juce::MemoryInputStream (bytes, true), 0, path, juce::Time::getCurrentTime());

        juce::FileOutputStream out (zip);
        ASSERT_TRUE (out.openedOk() && builder.writeToStream (out, nullptr));
    }

    for (const bool listFirst : { true, false })
    {
        SCOPED_TRACE (listFirst ? "the library listed next" : "installed again next");
        const auto library = testsupport::makeTempFolder ("library");

        {
            juce::StringPairArray values;
            values.set ("zip", zip.getFullPathName());
            values.set ("library", library.getFullPathName());
            testsupport::ChildTest child ("BankArrivalChild.DISABLED_InstallsAndIsKilledBetweenTheBanks", values);
            ASSERT_TRUE (child.isStarted());
            ASSERT_TRUE (child.waitForEnd().killed);
        }

        ASSERT_EQ (library.findChildFiles (juce::File::findDirectories, false, "*").size(), 2) << "one bank and the hidden folder";

        if (listFirst)
            EXPECT_EQ (veltrin::LibraryFolders::bankNames (library), juce::StringArray ({ "Alpha", "Beta" }));

        // The retry of the install is a success: the banks it brings are there, whole.
        juce::StringArray installed;
        const auto again = ZipThread::installBank (zip, library, &installed);
        EXPECT_TRUE (again.wasOk()) << again.getErrorMessage();
        EXPECT_EQ (installed, juce::StringArray ({ "Alpha", "Beta" }));

        const auto later = ZipThread::installBank (zip, library);
        EXPECT_TRUE (later.getErrorMessage().contains ("is installed already")) << later.getErrorMessage();

        EXPECT_EQ (veltrin::LibraryFolders::bankNames (library), juce::StringArray ({ "Alpha", "Beta" }));
        EXPECT_TRUE (treeOf (library) == treeOf (banks));
        EXPECT_EQ (library.findChildFiles (juce::File::findFilesAndDirectories, false, "*").size(), 2) << "a leftover beside the banks";
    }
}
