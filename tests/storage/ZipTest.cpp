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
#include "storage/WholeFileWriter.h"
#include "storage/BankStaging.h"
#include "storage/ZipThread.h"
#include "support/ChildTest.h"
#include "support/CommitSteps.h"
#include "support/FileRights.h"
#include "support/ProcessorSupport.h"
#include "support/Remount.h"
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
    });

    juce::StringArray installed;
    ASSERT_TRUE (ZipThread::installBank (zipFile, banks, &installed).wasOk());
    EXPECT_EQ (installed, juce::StringArray ({ "Good" }));
    EXPECT_TRUE (banks.getChildFile ("Good/Preset/Preset.cutwyn").existsAsFile());

    // Loose files would land among the banks: only what lies inside a bank folder goes in.
    EXPECT_EQ (banks.findChildFiles (juce::File::findFiles, false).size(), 0);
    EXPECT_FALSE (root.getChildFile ("evil.txt").exists());
    EXPECT_FALSE (root.getChildFile ("evil2.txt").exists());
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

// The job on its worker: what it tells its listener on the message thread.
TEST (BankZip, JobReportsTheZipItWroteAndTheBankItMade)
{
    struct Listener : ZipListener
    {
        void bankZipSaved (juce::File f) override { saved.add (f); }
        void bankZipInstalled (juce::File zip, juce::File bank) override { installed.add ({ zip, bank }); }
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
            void bankZipSaved (juce::File f) override { saved.add (f); }
            void bankZipInstalled (juce::File, juce::File) override {}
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

    juce::Array<juce::File> arrivedFolders;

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
        const auto travelling = visibleTreeOf (folder);
        EXPECT_TRUE (travelling.count ("Q.cutwyn") == 1 && travelling.count (".notes") == 1);
        const auto arrived = other.getChildFile ("Drums/Q");
        arrivedFolders.add (arrived);
        EXPECT_TRUE (treeOf (arrived) == travelling);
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
                             || (arrivedFolders.contains (f.getParentDirectory()) && travelling.count (f.getFileName()) == 1))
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

// A bank in which the user cannot read one preset's loop (unpacked with another owner, or
// on a failing card): an export, a library copy, a copy over that bank elsewhere and a load
// of the preset each fail, naming the file and the system's reason, and leave what they
// would have written as it was; none carries or loads the preset without its loop. A link
// and a socket beside the presets are passed by on purpose, as before.
TEST (BankZip, AFileThatCannotBeOpenedFailsAnExportACopyOrALoadAndSaysWhich)
{
    const auto bank = makeBank (testsupport::makeTempFolder ("banks"), "Drums", 2);
    const auto loop = bank.getChildFile ("P1/P1.cutwynLoop");
    ASSERT_TRUE (testsupport::makeTempFolder ("private").createSymbolicLink (bank.getChildFile ("P0/linked folder"), false));

    const auto desk = testsupport::makeTempFolder ("desk");
    const auto zip = desk.getChildFile ("Drums.zip");
    ASSERT_TRUE (zip.replaceWithText ("old zip"));

    // Drums as another library had it before, which a copy over it merges into.
    const auto elsewhere = testsupport::makeTempFolder ("elsewhere");
    makeBank (elsewhere, "Drums", 2);
    ASSERT_TRUE (elsewhere.getChildFile ("Drums/P1/P1.cutwyn").replaceWithText ("<PluginState theirs=\"1\"/>"));
    const auto theirs = treeOf (elsewhere);

    const auto newLibrary = testsupport::makeTempFolder ("library");
    auto p = testsupport::makeProcessor();
    auto& state = p->getPluginState();
    state.setPresetFolder (bank.getParentDirectory(), "cutwyn");
    ASSERT_TRUE (state.loadPreset (bank.getChildFile ("P0")));

    ASSERT_EQ (::chmod (loop.getFullPathName().toRawUTF8(), 0), 0);

    struct Reader
    {
        const char* name;
        std::function<juce::Result()> read;
        std::function<bool()> leftAsItWas;
    };

    const Reader readers[] = {
        { "an export", [&] { return ZipThread::exportBank (bank, zip, nullptr); },
          [&] { return zip.loadFileAsString() == "old zip" && desk.getNumberOfChildFiles (juce::File::findFiles) == 1; } },
        { "a copy into another library", [&] { return veltrin::LibraryFolders::copyTree (bank, newLibrary.getChildFile ("Drums")); },
          [&] { return newLibrary.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0; } },
        { "a copy over the bank in another library", [&] { return veltrin::LibraryFolders::copyReplacing (bank, elsewhere.getChildFile ("Drums")); },
          [&] { return treeOf (elsewhere) == theirs; } },
        { "a load of the preset", [&]
          {
              return state.loadPreset (bank.getChildFile ("P1")) ? juce::Result::ok() : juce::Result::fail (state.getLastLoadError());
          },
          [&] { return state.getPresetName() == "P0"; } },
    };

    {
        const testsupport::OwnerRightsOnly asItsOwner;

        if (const auto why = asItsOwner.whyNot (testsupport::makeTempFolder ("probe")); why.isNotEmpty())
            GTEST_SKIP() << why;

        for (const auto& reader : readers)
        {
            SCOPED_TRACE (reader.name);
            const auto result = reader.read();
            EXPECT_TRUE (result.failed());
            EXPECT_TRUE (result.getErrorMessage().contains (loop.getFullPathName() + ": " + juce::String (std::strerror (EACCES))))
                << result.getErrorMessage();
            EXPECT_TRUE (reader.leftAsItWas());
        }
    }

    // Readable again, the bank exports whole, without the link and a socket beside them.
    const int socket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto socketPath = bank.getChildFile ("P0/socket").getFullPathName();
    ASSERT_LT ((size_t) socketPath.getNumBytesAsUTF8(), sizeof (address.sun_path));
    std::strcpy (address.sun_path, socketPath.toRawUTF8());
    ASSERT_EQ (::bind (socket, reinterpret_cast<const sockaddr*> (&address), sizeof (address)), 0);

    ASSERT_EQ (::chmod (loop.getFullPathName().toRawUTF8(), 0644), 0);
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
