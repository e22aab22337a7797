#include <gtest/gtest.h>
#include <algorithm>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "engine/ZipThread.h"
#include "support/TestSupport.h"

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
        // A named pipe in the bank holds the job right after it has set the value to 0 and
        // before it writes anything: the job opens every entry first, and opening a pipe
        // waits for a writer.
        const auto pipe = bank.getChildFile ("Pipe.cutwyn");
        ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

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

        // The pipe's writer comes and goes at once: an empty entry, and the job goes on.
        const int writer = open (pipe.getFullPathName().toRawUTF8(), O_WRONLY);
        ASSERT_GE (writer, 0);
        close (writer);

        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return listener.saved.size() == 1; }, 20000));
        EXPECT_EQ (processor.zipProgress.load(), 1.0);
        EXPECT_EQ (listener.saved[0], desktop.getChildFile ("Big.zip"));
        EXPECT_EQ (juce::ZipFile (desktop.getChildFile ("Big.zip")).getNumEntries(), entries + 1);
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
