#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "storage/KeptFiles.h"
#include "storage/WholeFileSet.h"
#include "support/ChildTest.h"
#include "support/CommitSteps.h"
#include "support/FileRights.h"
#include "support/FileSizeLimit.h"
#include "support/Remount.h"
#include "support/TestSupport.h"

using veltrin::WholeFileSet;
using testsupport::ChildTest;
using testsupport::Crash;
using testsupport::StepFilter;
using testsupport::asAnEarlierBuildWroteIt;
using testsupport::journalIn;

namespace
{
// A preset, its loop and a stale file beside them, as the user had them.
struct Folder
{
    explicit Folder (const juce::File& where = testsupport::makeTempFolder ("set"), bool asTheUserHadIt = true)
        : folder (where)
    {
        if (asTheUserHadIt)
        {
            preset.replaceWithText ("old preset");
            loop.replaceWithText ("old loop");
            stale.replaceWithText ("old stale");
        }
    }

    // A set that writes the preset and the loop anew and drops the stale file.
    juce::Result replace (int loopBytes)
    {
        WholeFileSet files;
        files.write (preset).getStream().writeText ("new preset", false, false, nullptr);
        files.write (loop).getStream().writeRepeatedByte ('x', (size_t) loopBytes);
        files.remove (stale);
        return files.commit();
    }

    // A later commit into the folder, of a file of its own.
    juce::Result writeOther()
    {
        WholeFileSet files;
        files.write (folder.getChildFile ("other")).getStream().writeText ("other", false, false, nullptr);
        return files.commit();
    }

    juce::File folder;
    juce::File preset = folder.getChildFile ("Q.cutwyn"), loop = folder.getChildFile ("Q.cutwynLoop"),
               stale = folder.getChildFile ("Q.old");
};

const juce::String absent = "(absent)", newLoop = juce::String::repeatedString ("x", 10);

// What each file of a folder holds by name, hidden ones apart; the mark of a folder kept
// after a crash is neither.
struct Contents
{
    explicit Contents (const juce::File& folder)
    {
        for (const auto& e : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
            if (const auto f = e.getFile(); f.getFileName() != veltrin::KeptFiles::markName)
                (f.getFileName().startsWithChar ('.') ? hidden : visible)[f.getFileName()] = f.loadFileAsString();
    }

    juce::String operator[] (const juce::String& name) const
    {
        const auto i = visible.find (name);
        return i != visible.end() ? i->second : absent;
    }

    // Whether some file, hidden or not, holds these bytes.
    bool holds (const juce::String& text) const
    {
        for (const auto* files : { &visible, &hidden })
            for (const auto& f : *files)
                if (f.second == text)
                    return true;

        return false;
    }

    // The preset, its loop and the stale file all as they were, or all as the set has them.
    bool isOldOrNewSet() const
    {
        const juce::String names[] = { "Q.cutwyn", "Q.cutwynLoop", "Q.old" };
        const juce::String olds[] = { "old preset", "old loop", "old stale" }, news[] = { "new preset", newLoop, absent };
        bool old = true, fresh = true;

        for (int i = 0; i < 3; ++i)
        {
            old = old && (*this)[names[i]] == olds[i];
            fresh = fresh && (*this)[names[i]] == news[i];
        }

        return old || fresh;
    }

    std::map<juce::String, juce::String> visible, hidden;
};

// The steps of Folder::replace when nothing stops it.
std::vector<WholeFileSet::Step> stepsOfAReplace()
{
    std::vector<WholeFileSet::Step> steps;
    Folder f;
    const StepFilter record ([&] (const WholeFileSet::Step& s) { steps.push_back (s); return true; });
    EXPECT_TRUE (f.replace (10).wasOk());
    return steps;
}

bool changesATarget (WholeFileSet::Change c)
{
    return c == WholeFileSet::Change::moveIn || c == WholeFileSet::Change::remove;
}

// Runs Folder::replace on a folder in a child process killed (SIGKILL) at the step
// numbered stop.
bool replaceInAProcessKilledAt (const juce::File& folder, int stop)
{
    juce::StringPairArray values;
    values.set ("folder", folder.getFullPathName());
    values.set ("stop", juce::String (stop));
    ChildTest child ("WholeFileSetChild.DISABLED_ReplacesAndIsKilledAtAStep", values);
    return child.isStarted() && child.waitForEnd().killed;
}

// Runs Folder::replace on a folder in a child process killed (SIGKILL) just before the first
// change of that kind to the named target, whatever steps the folder's file system takes.
bool replaceInAProcessKilledBefore (const juce::File& folder, WholeFileSet::Change change, const juce::String& targetName)
{
    juce::StringPairArray values;
    values.set ("folder", folder.getFullPathName());
    values.set ("change", juce::String ((int) change));
    values.set ("target", targetName);
    ChildTest child ("WholeFileSetChild.DISABLED_ReplacesAndIsKilledBeforeAChange", values);
    return child.isStarted() && child.waitForEnd().killed;
}


// A read as a load makes it: what the preset and its loop hold, or the reason it failed.
juce::String readPair (const Folder& f, juce::StringArray* notices = nullptr)
{
    std::vector<std::shared_ptr<WholeFileSet::OpenedFile>> opened;

    if (const auto r = WholeFileSet::read ({ f.preset, f.loop }, opened, notices); r.failed())
        return "refused: " + r.getErrorMessage();

    const auto text = [] (const std::shared_ptr<WholeFileSet::OpenedFile>& file)
    {
        return file == nullptr ? absent : std::unique_ptr<juce::InputStream> (file->createInputStream())->readEntireStreamAsString();
    };

    return text (opened[0]) + " / " + text (opened[1]);
}

int stepNumber (const std::vector<WholeFileSet::Step>& steps, WholeFileSet::Change change, const juce::String& targetName)
{
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].change == change && steps[i].target.getFileName() == targetName)
            return (int) i;

    return -1;
}

// A file's bytes by path, for everything under top except under one folder inside it and
// the folders kept beside it after a crash ("<its name> (old)").
std::map<juce::String, juce::String> filesUnderBut (const juce::File& top, const juce::File& except)
{
    auto files = testsupport::filesUnder (top);

    const auto excepted = [&except] (const juce::File& f)
    {
        for (auto folder = f.getParentDirectory(); folder != folder.getParentDirectory(); folder = folder.getParentDirectory())
            if (folder == except
                || (folder.getParentDirectory() == except.getParentDirectory() && folder.getFileName().startsWith (except.getFileName() + " (")))
                return true;

        return false;
    };

    for (auto i = files.begin(); i != files.end();)
        i = excepted (top.getChildFile (i->first)) ? files.erase (i) : std::next (i);

    return files;
}

// Whether some file under a folder, hidden or not, holds these bytes.
bool holdsUnder (const juce::File& top, const juce::String& text)
{
    for (const auto& [path, digest] : testsupport::filesUnder (top))
        if (digest == juce::MD5 (text.toUTF8()).toHexString())
            return true;

    return false;
}

// How many names the file has.
int linksTo (const juce::File& f)
{
    struct stat s {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &s) == 0 ? (int) s.st_nlink : 0;
}

// While it lives, the process's working folder is a fresh one inside the temporary HOME,
// where a look at the HOME sees what a relative path made.
struct WorkingFolder
{
    WorkingFolder() { testsupport::makeTempFolder ("cwd").setAsCurrentWorkingDirectory(); }
    ~WorkingFolder() { previous.setAsCurrentWorkingDirectory(); }

    juce::File previous = juce::File::getCurrentWorkingDirectory();
};
} // namespace

namespace
{
// In a child process: act on the parent's folder, killed (SIGKILL) at the step numbered "stop".
void killedAtAStepOf (const std::function<void (Folder&&)>& act)
{
    const int stop = testsupport::childValue ("stop").getIntValue();
    int step = 0;
    const StepFilter kill ([&] (const WholeFileSet::Step&) { if (step++ == stop) testsupport::killThisProcess(); return true; });
    act (Folder (juce::File (testsupport::childValue ("folder")), false));
}
} // namespace

// In a child process: Folder::replace on the parent's folder, killed (SIGKILL) at the step
// numbered "stop".
TEST (WholeFileSetChild, DISABLED_ReplacesAndIsKilledAtAStep)
{
    if (testsupport::childValue ("folder").isEmpty())
        GTEST_SKIP() << "a WholeFileSet test runs this in a process of its own";

    killedAtAStepOf ([] (Folder&& f) { f.replace (10); });
}

// In a child process: Folder::replace on the parent's folder, killed (SIGKILL) before the
// first change of kind "change" to the file named "target".
TEST (WholeFileSetChild, DISABLED_ReplacesAndIsKilledBeforeAChange)
{
    const auto folder = testsupport::childValue ("folder");

    if (folder.isEmpty())
        GTEST_SKIP() << "a WholeFileSet test runs this in a process of its own";

    const StepFilter kill (testsupport::killedBefore ((WholeFileSet::Change) testsupport::childValue ("change").getIntValue(),
                                                      testsupport::childValue ("target")));
    Folder (juce::File (folder), false).replace (10);
}

// In a child process: writes two files into the parent's folder, tells it, and waits with
// the files unfinished until it is killed.
TEST (WholeFileSetChild, DISABLED_WritesAndWaits)
{
    const auto folder = testsupport::childValue ("folder");

    if (folder.isEmpty())
        GTEST_SKIP() << "a WholeFileSet test runs this in a process of its own";

    WholeFileSet files;
    files.write (juce::File (folder).getChildFile ("Mix.wav")).getStream().writeRepeatedByte ('m', 200000);
    files.write (juce::File (folder).getChildFile ("Stem.wav")).getStream().writeRepeatedByte ('s', 1000);
    testsupport::reportToParent ("written");
    testsupport::waitForParent();
}

// In a child process: a read of the preset and its loop in the parent's folder, killed
// (SIGKILL) at the step numbered "stop" of what the look into the folder changes.
TEST (WholeFileSetChild, DISABLED_ReadsAndIsKilledAtAStep)
{
    if (testsupport::childValue ("folder").isEmpty())
        GTEST_SKIP() << "a WholeFileSet test runs this in a process of its own";

    killedAtAStepOf ([] (Folder&& f) { readPair (f); });
}

// In a child process: holds the parent's folder locked (flock), as another program that
// saves there would, until it is killed.
TEST (WholeFileSetChild, DISABLED_HoldsTheFolderLocked)
{
    const auto folder = testsupport::childValue ("folder");

    if (folder.isEmpty())
        GTEST_SKIP() << "a WholeFileSet test runs this in a process of its own";

    const int fd = ::open (folder.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ (::flock (fd, LOCK_EX), 0);
    testsupport::reportToParent ("locked");
    testsupport::waitForParent();
}

TEST (WholeFileSet, EveryFileIsReplacedOrNone)
{
    {
        SCOPED_TRACE ("room for all of it");
        Folder f;
        ASSERT_TRUE (f.replace (100000).wasOk());
        EXPECT_EQ (f.preset.loadFileAsString(), "new preset");
        EXPECT_EQ (f.loop.getSize(), 100000);
        EXPECT_FALSE (f.stale.exists());
        EXPECT_EQ (f.folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "no temporary or old file stays";
    }

    {
        SCOPED_TRACE ("the loop cut short after the preset was written");
        Folder f;
        const auto before = testsupport::filesUnder (f.folder);
        juce::Result result = juce::Result::ok();

        {
            const testsupport::FileSizeLimit full (99960);
            result = f.replace (100000);
        }

        EXPECT_TRUE (result.failed());
        EXPECT_EQ (testsupport::filesUnder (f.folder), before);
    }

    {
        SCOPED_TRACE ("a folder where the loop goes");
        Folder f;
        ASSERT_TRUE (f.loop.deleteFile());
        ASSERT_TRUE (f.loop.getChildFile ("mine.txt").create());
        const auto before = testsupport::filesUnder (f.folder);
        EXPECT_TRUE (f.replace (10).failed());
        EXPECT_EQ (testsupport::filesUnder (f.folder), before);
    }

    {
        SCOPED_TRACE ("a folder of the stale file's name is no file of the set");
        Folder f;
        ASSERT_TRUE (f.stale.deleteFile());
        ASSERT_TRUE (f.stale.getChildFile ("mine.txt").create());
        EXPECT_TRUE (f.replace (10).wasOk());
        EXPECT_TRUE (f.stale.getChildFile ("mine.txt").existsAsFile());
    }
}

// A process killed (a crashed host, a power cut) at any step of a replace leaves every file
// the set touches whole, old or new, and never a target missing that was there, except a
// file the new set removes. The next look into the folder, a read or a commit, finishes
// what the kill left: the files are then all old or all new, and no hidden file is left.
TEST (WholeFileSet, AKillAtAnyStepLeavesEveryFileWholeAndTheNextLookMakesTheSetWhole)
{
    const auto steps = stepsOfAReplace();
    ASSERT_GE (steps.size(), 3u);

    for (bool lookIsARead : { true, false })
    {
        for (size_t stop = 0; stop < steps.size(); ++stop)
        {
            SCOPED_TRACE ("killed before " + testsupport::describe (steps[stop]) + (lookIsARead ? ", then read" : ", then a commit"));
            Folder f;
            ASSERT_TRUE (replaceInAProcessKilledAt (f.folder, (int) stop));

            const Contents stopped (f.folder);
            EXPECT_TRUE (stopped["Q.cutwyn"] == "old preset" || stopped["Q.cutwyn"] == "new preset") << stopped["Q.cutwyn"];
            EXPECT_TRUE (stopped["Q.cutwynLoop"] == "old loop" || stopped["Q.cutwynLoop"] == newLoop) << stopped["Q.cutwynLoop"];
            EXPECT_TRUE (stopped["Q.old"] == "old stale" || stopped["Q.old"] == absent) << stopped["Q.old"];

            if (lookIsARead)
            {
                std::vector<std::shared_ptr<WholeFileSet::OpenedFile>> opened;
                ASSERT_TRUE (WholeFileSet::read ({ f.preset, f.loop }, opened).wasOk());
                const std::unique_ptr<juce::InputStream> preset (opened[0]->createInputStream());
                EXPECT_EQ (preset->readEntireStreamAsString(), Contents (f.folder)["Q.cutwyn"]);
            }
            else
            {
                ASSERT_TRUE (f.writeOther().wasOk());
            }

            const Contents looked (f.folder);
            EXPECT_TRUE (looked.isOldOrNewSet()) << looked["Q.cutwyn"] << ", " << looked["Q.cutwynLoop"] << ", " << looked["Q.old"];
            EXPECT_EQ (looked.hidden.size(), 0u);
        }
    }
}

// What the user did by hand between a crash and the next look into the folder stands. The
// crash left the new preset beside the old loop; then the user changed the folder, and the
// next commit came. Its put-back never replaces a file that another writer put in place.
TEST (WholeFileSet, TheTidyUpAfterACrashLeavesWhatTheUserDidSince)
{
    const auto steps = stepsOfAReplace();
    const int beforeTheLoop = stepNumber (steps, WholeFileSet::Change::moveIn, "Q.cutwynLoop");
    ASSERT_GE (beforeTheLoop, 0);

    struct Row
    {
        const char* name;
        std::function<juce::File (Folder&)> byHand;   // answers the folder the next commit goes to
        std::map<juce::String, juce::String> expected;
    };

    const juce::String theirs = "their preset";
    const Row rows[] = {
        { "nothing done by hand: the set goes back", [] (Folder& f) { return f.folder; },
          { { "Q.cutwyn", "old preset" }, { "Q.cutwynLoop", "old loop" }, { "Q.old", "old stale" } } },
        { "the loop deleted by hand", [] (Folder& f) { f.loop.deleteFile(); return f.folder; },
          { { "Q.cutwyn", "new preset" }, { "Q.cutwynLoop", absent }, { "Q.old", "old stale" } } },
        { "the preset replaced by hand", [&] (Folder& f) { f.preset.replaceWithText ("mine"); return f.folder; },
          { { "Q.cutwyn", "mine" }, { "Q.cutwynLoop", "old loop" }, { "Q.old", "old stale" } } },
        { "folder and files renamed to R", [] (Folder& f)
          {
              const auto renamed = f.folder.getSiblingFile ("R");
              f.folder.moveFileTo (renamed);
              for (auto* name : { "Q.cutwyn", "Q.cutwynLoop" })
                  renamed.getChildFile (name).moveFileTo (renamed.getChildFile (juce::String (name).replace ("Q.", "R.")));
              return renamed;
          },
          { { "R.cutwyn", "new preset" }, { "R.cutwynLoop", "old loop" }, { "Q.old", "old stale" }, { "Q.cutwyn", absent },
            { "Q.cutwynLoop", absent } } },
        { "another writer's preset put in place just before the old one goes back", [] (Folder& f) { return f.folder; },
          { { "Q.cutwyn", theirs }, { "Q.cutwynLoop", "old loop" }, { "Q.old", "old stale" } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto q = testsupport::makeTempFolder ("tidy").getChildFile ("Q");
        ASSERT_TRUE (q.createDirectory().wasOk());
        Folder f (q);
        ASSERT_TRUE (replaceInAProcessKilledAt (f.folder, beforeTheLoop));
        ASSERT_EQ (Contents (f.folder)["Q.cutwyn"], "new preset");
        ASSERT_EQ (Contents (f.folder)["Q.cutwynLoop"], "old loop");

        const auto next = row.byHand (f);
        const bool anotherWriter = juce::String (row.name).startsWith ("another writer");

        {
            const StepFilter writer ([&] (const WholeFileSet::Step& s)
            {
                if (anotherWriter && s.change == WholeFileSet::Change::putBack && s.target.getFileName() == "Q.cutwyn")
                    s.target.replaceWithText (theirs);
                return true;
            });

            // A put-back that another writer got in the way of leaves the record, and the
            // commit is refused, saying why, rather than add a record of its own.
            Folder later (next, false);
            const auto result = later.writeOther();
            ASSERT_EQ (result.wasOk(), ! anotherWriter) << result.getErrorMessage();

            if (anotherWriter)
                EXPECT_TRUE (result.getErrorMessage().contains ("could not be put back")) << result.getErrorMessage();
        }

        // A second look finds nothing left to do, or settles what the first could not.
        ASSERT_TRUE (Folder (next, false).writeOther().wasOk());
        const Contents after (next);

        for (const auto& [name, text] : row.expected)
            EXPECT_EQ (after[name], text) << name;

        EXPECT_EQ (after.hidden.size(), 0u);

        // Where the user acted, nothing of either save that is not in place is lost: it is
        // kept beside the folder.
        if (&row != &rows[0])
            for (const auto& text : { juce::String ("old preset"), juce::String ("old loop"), juce::String ("old stale"), newLoop })
                EXPECT_TRUE (holdsUnder (q.getParentDirectory(), text)) << text << " is lost";

        // A kept file is a copy of its own: a program that writes a file of the folder in
        // place changes nothing kept.
        for (const auto& e : juce::RangedDirectoryIterator (q.getParentDirectory(), true, "*", juce::File::findFiles))
            EXPECT_EQ (linksTo (e.getFile()), 1) << e.getFile().getFullPathName();
    }
}

// A name in a journal is one entry of the journal's folder: "~" (a home folder to
// juce::File), "~someone" (a path relative to the working folder when there is no such
// user), ".", "..", journals garbled by names with "/" and links out of the folder touch
// nothing outside it, in this build's journals and in an older build's. A garbled journal
// keeps the folder from new commits.
TEST (WholeFileSet, AJournalNameReachesNothingOutsideItsFolder)
{
    const WorkingFolder working;
    const auto outside = testsupport::makeTempFolder ("outside");
    ASSERT_TRUE (outside.getChildFile ("x").replaceWithText ("outside x"));
    const juce::String hidden = ".0123456789abcdef.tmp";

    const juce::String names[] = { "~", "~veltrin-nobody", "~/x", "~veltrin-nobody/x", "../outside/y",
                                   outside.getFullPathName() + "/y", ".", "..", "a/b", "link" };

    for (bool olderJournal : { false, true })
    {
        for (const auto& name : names)
        {
            SCOPED_TRACE ((olderJournal ? "an older journal, target " : "target ") + name);
            Folder f (testsupport::makeTempFolder ("hostile"), false);
            ASSERT_TRUE (f.preset.replaceWithText ("old preset"));
            ASSERT_TRUE (f.folder.getChildFile (hidden).replaceWithText ("hidden"));
            ASSERT_TRUE (outside.getChildFile ("x").createSymbolicLink (f.folder.getChildFile ("link"), true));

            // The hostile target lost its file to the set (its backup goes back where nothing
            // is), and a file that was not there before is: the set stands partly new.
            const auto journal = olderJournal ? hidden + "/" + name + "/"
                                              : juce::String ("set2/") + name + "/1:2:3:4.5/" + hidden + "////"
                                                    + "absent.txt///9:9:9:9.9///";
            ASSERT_TRUE (f.folder.getChildFile (".fedcba9876543210.journal").replaceWithText (journal));

            // A name with a '/' garbles the journal: it does not read whole, so it is no
            // evidence of anything: what it may concern is kept beside the folder, and says so.
            const bool garbled = name.containsChar ('/');
            const auto home = filesUnderBut (testsupport::tempHome(), f.folder);
            WholeFileSet other;
            other.write (f.folder.getChildFile ("other")).getStream().writeText ("other", false, false, nullptr);
            const auto result = other.commit();
            EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (other.getNotices().joinIntoString ("\n").contains ("does not read whole"), garbled)
                << other.getNotices().joinIntoString ("\n");

            EXPECT_EQ (filesUnderBut (testsupport::tempHome(), f.folder), home);
            EXPECT_EQ (outside.getChildFile ("x").loadFileAsString(), "outside x");
            EXPECT_EQ (f.preset.loadFileAsString(), "old preset");
            EXPECT_TRUE (f.folder.getChildFile ("link").isSymbolicLink());
        }
    }
}

// A pipe, or anything else that is no plain file, named like a journal or a temporary file
// is never opened: a commit and a read go by it at once, and it keeps what was written
// into it. A pipe named like a preset's loop reads as no loop.
TEST (WholeFileSet, AJournalThatIsNoPlainFileIsNeverRead)
{
    Folder f;
    const auto journal = f.folder.getChildFile (".0123456789abcdef.journal");
    const auto temporary = f.folder.getChildFile (".0123456789abcdef.tmp");

    for (const auto& pipe : { journal, temporary })
        ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    ASSERT_TRUE (f.loop.deleteFile());
    ASSERT_EQ (::mkfifo (f.loop.getFullPathName().toRawUTF8(), 0600), 0);

    // Held open at both ends, so that a reader would not wait for a writer, only for bytes.
    const int held = ::open (journal.getFullPathName().toRawUTF8(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE (held, 0);
    const juce::String marker = "set2/Q.cutwyn/1:2:3:4.5/.0123456789abcdef.tmp///";
    ASSERT_EQ (::write (held, marker.toRawUTF8(), marker.length()), (ssize_t) marker.length());

    EXPECT_TRUE (f.writeOther().wasOk());

    std::vector<std::shared_ptr<WholeFileSet::OpenedFile>> opened;
    ASSERT_TRUE (WholeFileSet::read ({ f.preset, f.loop }, opened).wasOk());
    EXPECT_NE (opened[0], nullptr);
    EXPECT_EQ (opened[1], nullptr);

    char back[256] = {};
    EXPECT_EQ (::read (held, back, sizeof (back)), (ssize_t) marker.length()) << "what was written into the pipe was read";
    ::close (held);

    for (const auto& pipe : { journal, temporary, f.loop })
        EXPECT_TRUE (pipe.exists()) << pipe.getFileName();

    EXPECT_EQ (f.preset.loadFileAsString(), "old preset");
}

// The journal of a commit without its last record of a new file's content: cut where a
// record ends.
juce::String withoutTheLastContentRecord (const juce::String& text)
{
    auto fields = juce::StringArray::fromTokens (text, "/", {});
    int last = -1;

    for (int i = 3; i + 6 < fields.size(); i += 6)
        if (fields[i].isEmpty())
            last = i;

    fields.removeRange (last, last < 0 ? 0 : 6);
    return fields.joinIntoString ("/");
}

// A crash between the two moves of a replace, its journal then damaged as a drive that
// lost what it acknowledged (or a copy cut short) leaves one: emptied, filled with zeros,
// cut in its first entry, cut after a record, one byte short, bytes that are no text, or a
// record this program cannot read. Such a record is no evidence, and the next look does
// not act on it: every file of the crash is kept beside Q (both saves whole, each as a
// preset with its loop, where the whole entries before a cut tell them apart; each file
// alone otherwise), Q then holds none of them, so nothing there loads the new preset with
// the old loop, and the record goes, saying so. Nothing is lost or mixed, and two later
// saves of Q leave every kept file as it was.
TEST (WholeFileSet, ACrashWhoseRecordCannotBeTrustedIsKeptWholeAndItsFolderTakesSavesAgain)
{
    struct Damage
    {
        const char* name;
        std::function<juce::MemoryBlock (const juce::String&)> of;   // the damaged bytes, from the whole text
        std::map<juce::String, std::map<juce::String, juce::String>> kept;   // kept folders, where the record tells them
    };

    const auto bytes = [] (const juce::String& text) { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };
    const std::map<juce::String, std::map<juce::String, juce::String>> bothSaves {
        { "Q (old)", { { "Q (old).cutwyn", "old preset" }, { "Q (old).cutwynLoop", "old loop" }, { "Q (old).old", "old stale" } } },
        { "Q (new)", { { "Q (new).cutwyn", "new preset" }, { "Q (new).cutwynLoop", newLoop } } } };

    const Damage damages[] = {
        { "emptied", [] (const juce::String&) { return juce::MemoryBlock(); }, {} },
        { "filled with zeros", [] (const juce::String& t) { return juce::MemoryBlock (t.getNumBytesAsUTF8(), true); }, {} },
        { "cut in its first entry", [&] (const juce::String& t) { return bytes (t.substring (0, 20)); }, {} },
        { "cut after a record", [&] (const juce::String& t) { return bytes (withoutTheLastContentRecord (t)); }, bothSaves },
        { "one byte short", [&] (const juce::String& t) { return bytes (t.dropLastCharacters (1)); }, bothSaves },
        { "no text", [] (const juce::String&) { return juce::MemoryBlock ("set2/\xff\xfe/", 8); }, {} },
        // Last: where this cannot be arranged, the test skips from here.
        { "that cannot be read", [&] (const juce::String& t) { return bytes (t); }, {} },
    };

    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.name);
        const auto bank = testsupport::makeTempFolder ("damaged");
        const auto q = bank.getChildFile ("Q");
        ASSERT_TRUE (q.createDirectory().wasOk());
        Folder f (q);
        ASSERT_TRUE (replaceInAProcessKilledBefore (f.folder, WholeFileSet::Change::moveIn, "Q.cutwynLoop"));
        const auto journal = journalIn (f.folder);
        const auto whole = journal.loadFileAsString();
        ASSERT_TRUE (whole.startsWith ("set3/"));
        const auto damaged = damage.of (whole);
        // (JUCE removes a file replaced with no bytes.)
        ASSERT_TRUE (damaged.isEmpty() ? ::truncate (journal.getFullPathName().toRawUTF8(), 0) == 0
                                       : journal.replaceWithData (damaged.getData(), damaged.getSize()));

        const bool unreadable = juce::String (damage.name) == "that cannot be read";
        std::unique_ptr<testsupport::OwnerRightsOnly> asItsOwner;

        if (unreadable)
        {
            ::chmod (journal.getFullPathName().toRawUTF8(), 0);
            asItsOwner = std::make_unique<testsupport::OwnerRightsOnly>();

            if (const auto why = asItsOwner->whyNot (testsupport::makeTempFolder ("probe")); why.isNotEmpty())
                GTEST_SKIP() << why;
        }

        juce::StringArray notices;
        EXPECT_EQ (readPair (f, &notices), absent + " / " + absent);
        EXPECT_TRUE (notices[0].contains (unreadable ? "cannot be read (Permission denied)" : "does not read whole")
                     && notices[0].contains (journal.getFullPathName()))
            << notices.joinIntoString ("\n");

        // Q holds nothing of the crash; the crash's every file is kept beside it, each saying where.
        EXPECT_TRUE (Contents (q).visible.empty() && Contents (q).hidden.empty());
        const auto besideQ = bank.findChildFiles (juce::File::findDirectories, false, "Q (*");
        EXPECT_EQ (notices.size(), besideQ.size() + 1) << notices.joinIntoString ("\n");

        for (const auto& text : { juce::String ("old preset"), juce::String ("old loop"), juce::String ("old stale"),
                                  juce::String ("new preset"), newLoop })
            EXPECT_TRUE (holdsUnder (bank, text)) << text << " is lost";

        for (const auto& kept : besideQ)
        {
            const Contents held (kept);
            const auto preset = held[kept.getFileName() + ".cutwyn"], loop = held[kept.getFileName() + ".cutwynLoop"];
            EXPECT_TRUE (preset == absent || loop == absent || (preset == "old preset") == (loop == "old loop"))
                << kept.getFileName() << " holds " << preset << " with " << loop;
            EXPECT_TRUE (notices.joinIntoString ("\n").contains (kept.getFullPathName())) << kept.getFileName();
        }

        for (const auto& [name, files] : damage.kept)
            EXPECT_EQ (Contents (bank.getChildFile (name)).visible, files) << name;

        // The record went with the crash: Q takes saves again, and they leave what was kept.
        asItsOwner.reset();
        EXPECT_FALSE (journal.exists());

        const auto keptBesideQ = [&bank]
        {
            auto files = testsupport::filesUnder (bank);

            for (auto i = files.begin(); i != files.end();)
                i = i->first.startsWith ("Q/") ? files.erase (i) : std::next (i);

            return files;
        };

        const auto kept = keptBesideQ();
        ASSERT_TRUE (f.replace (20).wasOk());
        ASSERT_TRUE (f.replace (30).wasOk());
        EXPECT_EQ (readPair (f), "new preset / " + juce::String::repeatedString ("x", 30));
        EXPECT_EQ (keptBesideQ(), kept);
    }
}

// A folder where a crash's record stays, because it cannot be settled now (a step of its
// roll-back refused), or because it cannot be read or does not read whole and what it may
// concern cannot be kept (each copy refused, as a full disk refuses it): a commit there is
// refused, says why and writes nothing, so that no second record ever meets the first.
// Once that ends, the next commit settles the record and goes in: a record read whole by
// its roll-back, one that does not read whole by keeping the crash's files beside Q.
TEST (WholeFileSet, ACommitIntoAFolderWhoseRecordStaysIsRefusedAndSaysWhy)
{
    struct Row
    {
        const char* name;
        const char* reason;                    // what the refusal says
        std::function<void (const juce::File& journal)> before, after;   // the cause, and its end
        std::map<juce::String, juce::String> settled;                    // Q's files once settled
    };

    std::unique_ptr<testsupport::OwnerRightsOnly> asItsOwner;
    std::unique_ptr<StepFilter> refuse;

    const auto refusing = [&refuse] (WholeFileSet::Change change)
    {
        refuse = std::make_unique<StepFilter> ([change] (const WholeFileSet::Step& s) { return s.change != change; });
    };

    const std::map<juce::String, juce::String> rolledBack { { "Q.cutwyn", "old preset" }, { "Q.cutwynLoop", "old loop" },
                                                            { "Q.old", "old stale" }, { "other", "other" } };
    const Row rows[] = {
        { "a record whose roll-back is refused", "could not be put back",
          [&] (const juce::File&) { refusing (WholeFileSet::Change::putBack); }, [&] (const juce::File&) { refuse.reset(); }, rolledBack },
        { "a record that does not read whole, where nothing can be kept", "does not read whole",
          [&] (const juce::File& j) { j.replaceWithText ("set2/Q.cutwyn/1:2"); refusing (WholeFileSet::Change::keepVisible); },
          [&] (const juce::File&) { refuse.reset(); }, { { "other", "other" } } },
        // Last: where this cannot be arranged, the test skips from here.
        { "a record that cannot be read, where nothing can be kept", "cannot be read (Permission denied)",
          [&] (const juce::File& j)
          {
              ::chmod (j.getFullPathName().toRawUTF8(), 0);
              asItsOwner = std::make_unique<testsupport::OwnerRightsOnly>();
              refusing (WholeFileSet::Change::keepVisible);
          },
          [&] (const juce::File& j) { refuse.reset(); asItsOwner.reset(); ::chmod (j.getFullPathName().toRawUTF8(), 0600); }, rolledBack },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto q = testsupport::makeTempFolder ("refused").getChildFile ("Q");
        ASSERT_TRUE (q.createDirectory().wasOk());
        Folder f (q);
        ASSERT_TRUE (replaceInAProcessKilledBefore (f.folder, WholeFileSet::Change::moveIn, "Q.cutwynLoop"));
        const auto journal = journalIn (f.folder);
        row.before (journal);

        if (asItsOwner != nullptr)
            if (const auto why = asItsOwner->whyNot (testsupport::makeTempFolder ("probe")); why.isNotEmpty())
            {
                row.after (journal);
                GTEST_SKIP() << why;
            }

        for (int attempt = 0; attempt < 2; ++attempt)
        {
            const auto committed = f.writeOther();
            EXPECT_TRUE (committed.failed());
            EXPECT_TRUE (committed.getErrorMessage().contains (row.reason) && committed.getErrorMessage().contains (f.folder.getFullPathName()))
                << committed.getErrorMessage();
            EXPECT_FALSE (f.folder.getChildFile ("other").exists());
            EXPECT_EQ (f.folder.findChildFiles (juce::File::findFiles, false, ".*.journal").size(), 1);
        }

        row.after (journal);
        ASSERT_TRUE (f.writeOther().wasOk());
        const Contents settled (f.folder);
        EXPECT_EQ (settled.visible, row.settled);
        EXPECT_EQ (settled.hidden.size(), 0u);

        // Where nothing decided which save stands, both are kept.
        if (row.settled != rolledBack)
            for (const auto& text : { juce::String ("old preset"), juce::String ("old loop"), juce::String ("new preset"), newLoop })
                EXPECT_TRUE (holdsUnder (q.getParentDirectory(), text)) << text << " is lost";
    }
}

// Temporary files of a writer that was killed before its commit wrote a journal (a bounce
// or a save stopped while it wrote) go with the next commit into the folder. Those of a
// writer that is still writing, in another process or in this one, stay.
TEST (WholeFileSet, AKilledWritersTemporaryFilesGoWithTheNextCommit)
{
    Folder f;
    juce::StringPairArray values;
    values.set ("folder", f.folder.getFullPathName());
    ChildTest writer ("WholeFileSetChild.DISABLED_WritesAndWaits", values);
    ASSERT_TRUE (writer.isStarted());
    ASSERT_EQ (writer.waitForReport(), "written");
    ASSERT_EQ (Contents (f.folder).hidden.size(), 2u);

    WholeFileSet own;
    own.write (f.folder.getChildFile ("Own.wav")).getStream().writeText ("own", false, false, nullptr);

    ASSERT_TRUE (f.writeOther().wasOk());
    EXPECT_EQ (Contents (f.folder).hidden.size(), 3u) << "a live writer's file went";

    writer.kill();
    ASSERT_TRUE (writer.waitForEnd().killed);
    ASSERT_TRUE (f.writeOther().wasOk());
    EXPECT_EQ (Contents (f.folder).hidden.size(), 1u) << "a killed writer's files stayed, or a live one's went";

    ASSERT_TRUE (own.commit().wasOk());
    EXPECT_EQ (Contents (f.folder).hidden.size(), 0u);
    EXPECT_EQ (f.folder.getChildFile ("Own.wav").loadFileAsString(), "own");
}

// A folder that another program keeps locked: a commit into it waits at most the bound,
// then fails, saying so, and writes nothing; a read fails the same way. A commit into
// another folder does not wait for it, not even while a commit into the locked folder
// waits in this process.
TEST (WholeFileSet, AFolderLockedElsewhereFailsInTimeAndNoOtherFolderWaits)
{
    Folder held, free;
    juce::StringPairArray values;
    values.set ("folder", held.folder.getFullPathName());
    ChildTest other ("WholeFileSetChild.DISABLED_HoldsTheFolderLocked", values);
    ASSERT_TRUE (other.isStarted());
    ASSERT_EQ (other.waitForReport(), "locked");

    {
        constexpr int bound = 300;
        const testsupport::LockWaitLimit limit (bound);
        const auto before = testsupport::filesUnder (held.folder);
        const auto start = std::chrono::steady_clock::now();
        const auto result = held.replace (10);
        const auto waited = std::chrono::steady_clock::now() - start;

        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains ("Another program is saving into " + held.folder.getFullPathName()))
            << result.getErrorMessage();
        EXPECT_GE (waited, std::chrono::milliseconds (bound));
        EXPECT_LT (waited, std::chrono::milliseconds (bound + 5000));
        EXPECT_EQ (testsupport::filesUnder (held.folder), before);

        std::vector<std::shared_ptr<WholeFileSet::OpenedFile>> opened;
        EXPECT_TRUE (WholeFileSet::read ({ held.preset }, opened).failed());
    }

    // A commit into the held folder waits (with a bound that will not pass here); meanwhile
    // one into a free folder goes through, and the waiting one once the other program ends.
    const testsupport::LockWaitLimit limit (120000);
    std::promise<void> waiting;
    const StepFilter tell ([&] (const WholeFileSet::Step& s)
    {
        if (s.change == WholeFileSet::Change::waitForLock && s.file == held.folder)
            waiting.set_value();
        return true;
    });

    auto heldCommit = std::async (std::launch::async, [&] { return held.replace (10); });
    waiting.get_future().wait();

    EXPECT_TRUE (free.replace (10).wasOk());
    EXPECT_EQ (heldCommit.wait_for (std::chrono::seconds (0)), std::future_status::timeout) << "the held folder was not held";

    other.kill();
    EXPECT_TRUE (heldCommit.get().wasOk());
    EXPECT_EQ (held.preset.loadFileAsString(), "new preset");
}

// A step the file system refuses fails the commit and leaves the folder as it was: keeping
// an old file (neither a second name nor a copy can be made), writing the journal, moving
// a new one in, removing one. When the old file cannot be moved back either, it stays
// where it is: no undo deletes the only copy of a file, and a later commit puts it back.
TEST (WholeFileSet, ARefusedStepLeavesTheOldFilesAndAnUndoNeverDeletesOne)
{
    using Change = WholeFileSet::Change;

    for (bool moveBackRefused : { false, true })
    {
        for (const auto& refused : stepsOfAReplace())
        {
            if (refused.change == Change::dropOld || (moveBackRefused && ! changesATarget (refused.change)))
                continue;

            SCOPED_TRACE ("refused: " + testsupport::describe (refused) + (moveBackRefused ? ", and moving back" : ""));
            Folder f;
            const auto before = testsupport::filesUnder (f.folder);
            juce::Result result = juce::Result::ok();

            {
                const StepFilter refuse ([&] (const WholeFileSet::Step& s)
                {
                    // An old file that cannot be linked is copied: both are refused.
                    const bool keeping = s.change == Change::linkOld || s.change == Change::copyOld;
                    const bool sameStep = s.change == refused.change || (keeping && refused.change == Change::linkOld);
                    const bool thisOne = sameStep && s.target.getFileName() == refused.target.getFileName();
                    return ! thisOne && ! (moveBackRefused && s.change == Change::putBack);
                });
                result = f.replace (10);
            }

            EXPECT_TRUE (result.failed());

            if (! moveBackRefused)
            {
                EXPECT_EQ (testsupport::filesUnder (f.folder), before);
                continue;
            }

            const Contents after (f.folder);
            EXPECT_TRUE (after["Q.cutwyn"] == "old preset" || after["Q.cutwyn"] == "new preset") << after["Q.cutwyn"];
            EXPECT_TRUE (after["Q.cutwynLoop"] == "old loop" || after["Q.cutwynLoop"] == newLoop) << after["Q.cutwynLoop"];

            for (auto* old : { "old preset", "old loop", "old stale" })
                EXPECT_TRUE (after.holds (old)) << old << " is lost";

            ASSERT_TRUE (f.writeOther().wasOk());
            const Contents later (f.folder);
            EXPECT_EQ (later["Q.cutwyn"], "old preset");
            EXPECT_EQ (later["Q.cutwynLoop"], "old loop");
            EXPECT_EQ (later["Q.old"], "old stale");
            EXPECT_EQ (later.hidden.size(), 0u);
        }
    }
}

// A folder that takes no second name for a file (some file systems have no hard links):
// the old files are kept as copies, and the set goes in all the same.
TEST (WholeFileSet, WithoutLinksTheOldFilesAreCopied)
{
    Folder f;
    int copies = 0;

    {
        const StepFilter noLinks ([&] (const WholeFileSet::Step& s)
        {
            copies += s.change == WholeFileSet::Change::copyOld ? 1 : 0;
            return s.change != WholeFileSet::Change::linkOld;
        });
        ASSERT_TRUE (f.replace (10).wasOk());
    }

    EXPECT_GT (copies, 0);
    const Contents after (f.folder);
    EXPECT_EQ (after["Q.cutwyn"], "new preset");
    EXPECT_EQ (after["Q.cutwynLoop"], newLoop);
    EXPECT_EQ (after["Q.old"], absent);
    EXPECT_TRUE (after.hidden.empty());
}

// A drive mounted again after a crash, or a folder copied with its journal, numbers its
// files anew and keeps coarser times: the roll-back knows the files by their contents and
// reaches the verdict it reaches in place. Killed before the loop moved in, the set goes
// back to the old files; killed once every new file was in, it stays new. Either way no
// hidden file is left and nothing else appears.
TEST (WholeFileSet, ACrashIsSettledTheSameAfterARemountOrACopy)
{
    using Change = WholeFileSet::Change;

    struct Where
    {
        const char* name;
        std::function<juce::File (const juce::File&)> after;   // the crashed folder as the next look finds it
    };

    const auto shm = juce::File ("/dev/shm");
    std::vector<Where> places { { "in place", [] (const juce::File& f) { return f; } },
                                { "copied elsewhere, times cut to 2 s",
                                  [] (const juce::File& f) { return testsupport::copiedAsARemountLeavesIt (f, testsupport::makeTempFolder ("copy")); } } };
    juce::File other;

    if (shm.isDirectory() && shm.hasWriteAccess())
    {
        other = shm.getChildFile ("veltrin-remount-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        places.push_back ({ "on another device, times cut to 2 s",
                            [&other] (const juce::File& f) { other.createDirectory(); return testsupport::copiedAsARemountLeavesIt (f, other); } });
    }

    struct Kill
    {
        Change change;
        const char* target;
        const char* expected;
    };

    const Kill kills[] = { { Change::moveIn, "Q.cutwynLoop", "old preset / old loop" },
                           { Change::remove, "Q.old", "old preset / old loop" },
                           { Change::dropOld, "Q.cutwyn", "new preset / xxxxxxxxxx" } };

    for (const auto& where : places)
    {
        for (const auto& kill : kills)
        {
            SCOPED_TRACE (juce::String (where.name) + ", killed before " + testsupport::describe ({ kill.change, {}, juce::File ("/" + juce::String (kill.target)) }));
            Folder crashed;
            ASSERT_TRUE (replaceInAProcessKilledBefore (crashed.folder, kill.change, kill.target));
            Folder next (where.after (crashed.folder), false);

            juce::StringArray notices;
            EXPECT_EQ (readPair (next, &notices), kill.expected);
            EXPECT_TRUE (notices.isEmpty()) << notices.joinIntoString ("\n");

            const Contents looked (next.folder);
            EXPECT_TRUE (looked.isOldOrNewSet()) << looked["Q.cutwyn"] << ", " << looked["Q.cutwynLoop"] << ", " << looked["Q.old"];
            EXPECT_EQ (looked.hidden.size(), 0u);
            EXPECT_LE (looked.visible.size(), 3u);
        }
    }

    if (other != juce::File())
        other.deleteRecursively();
}

// A journal an earlier build wrote records no contents. In place it is settled as that
// build settled it. After a remount or a copy its new files are known by their sizes
// alone, which cannot tell them from a file the user put there: the folder is settled as a
// read would have it (the old files back where the set stands partly new), and first each
// whole set is kept in a folder of its own beside it, a preset with its loop, which later
// saves into the folder leave alone. The read says so; no read gives the half of one save
// beside the half of another.
TEST (WholeFileSet, AnEarlierBuildsJournalIsSettledAndWhereItCannotBeToldNothingIsLost)
{
    struct Kill
    {
        WholeFileSet::Change change;
        const char* target;
        const char* inPlace;   // what the folder holds once settled
    };

    const Kill kills[] = { { WholeFileSet::Change::moveIn, "Q.cutwynLoop", "old preset / old loop" },
                           { WholeFileSet::Change::dropOld, "Q.cutwyn", "new preset / xxxxxxxxxx" } };

    for (const auto& kill : kills)
    {
        for (const bool remounted : { false, true })
        {
            SCOPED_TRACE (juce::String (remounted ? "copied, times cut to 2 s" : "in place") + ", killed before "
                          + testsupport::describe ({ kill.change, {}, juce::File ("/" + juce::String (kill.target)) }));
            const auto q = testsupport::makeTempFolder ("crash").getChildFile ("Q");
            ASSERT_TRUE (q.createDirectory().wasOk());
            Folder crashed (q);
            ASSERT_TRUE (replaceInAProcessKilledBefore (crashed.folder, kill.change, kill.target));
            asAnEarlierBuildWroteIt (journalIn (crashed.folder));

            Folder next (remounted ? testsupport::copiedAsARemountLeavesIt (crashed.folder, testsupport::makeTempFolder ("copy"))
                                   : crashed.folder,
                         false);
            juce::StringArray notices;
            EXPECT_EQ (readPair (next, &notices), kill.inPlace);
            EXPECT_EQ (Contents (next.folder).hidden.size(), 0u);

            const auto old = next.folder.getSiblingFile ("Q (old)"), fresh = next.folder.getSiblingFile ("Q (new)");

            if (! remounted)
            {
                EXPECT_TRUE (notices.isEmpty()) << notices.joinIntoString ("\n");
                EXPECT_FALSE (old.exists() || fresh.exists());
                continue;
            }

            for (const auto& kept : { old, fresh })
                EXPECT_TRUE (notices.joinIntoString ("\n").contains (kept.getFullPathName())) << notices.joinIntoString ("\n");

            // A load and two saves into Q leave both kept sets whole.
            ASSERT_TRUE (next.replace (20).wasOk());
            ASSERT_TRUE (next.replace (30).wasOk());
            EXPECT_EQ (readPair (next), "new preset / " + juce::String::repeatedString ("x", 30));

            const Contents keptOld (old), keptNew (fresh);
            EXPECT_EQ (keptOld.visible, (std::map<juce::String, juce::String> { { "Q (old).cutwyn", "old preset" },
                                                                                { "Q (old).cutwynLoop", "old loop" },
                                                                                { "Q (old).old", "old stale" } }));
            EXPECT_EQ (keptNew.visible, (std::map<juce::String, juce::String> { { "Q (new).cutwyn", "new preset" },
                                                                                { "Q (new).cutwynLoop", newLoop } }));
            EXPECT_TRUE (keptOld.hidden.empty() && keptNew.hidden.empty());
        }
    }
}

// Where both saves of a crash must be kept and the folder beside Q takes no new folder,
// they are kept inside Q, and the notice names the folder that refused; where Q itself
// takes no writes, they are kept beside it, and the reads that cannot settle Q get the old
// pair. Either way each crash is kept once, however many looks follow, and each kept folder
// is named by every look until the user has been told of it, then by none.
TEST (WholeFileSet, WhereAKeepingCannotMakeItsFoldersItKeepsWhereItCanAndOnce)
{
    struct Row
    {
        const char* name;
        bool parentRefuses;   // else Q refuses
    };

    for (const Row row : { Row { "the parent takes no new folder", true }, Row { "Q takes no writes", false } })
    {
        SCOPED_TRACE (row.name);
        const auto crash = testsupport::makeTempFolder ("crash").getChildFile ("Q");
        ASSERT_TRUE (crash.createDirectory().wasOk());
        Folder crashed (crash);
        ASSERT_TRUE (replaceInAProcessKilledBefore (crashed.folder, WholeFileSet::Change::moveIn, "Q.cutwynLoop"));
        asAnEarlierBuildWroteIt (journalIn (crashed.folder));

        // After a remount the roll-back cannot tell the new preset for certain: both are kept.
        Folder next (testsupport::copiedAsARemountLeavesIt (crashed.folder, testsupport::makeTempFolder ("copy")), false);
        const auto bank = next.folder.getParentDirectory();
        const auto refusing = row.parentRefuses ? bank : next.folder;
        const auto keptIn = row.parentRefuses ? next.folder : bank;
        ASSERT_EQ (::chmod (refusing.getFullPathName().toRawUTF8(), 0555), 0);

        {
            const testsupport::OwnerRightsOnly asItsOwner;

            if (const auto why = asItsOwner.whyNot (testsupport::makeTempFolder ("probe")); why.isNotEmpty())
            {
                ::chmod (refusing.getFullPathName().toRawUTF8(), 0755);
                GTEST_SKIP() << why;
            }

            juce::StringArray notices;
            EXPECT_EQ (readPair (next, &notices), "old preset / old loop");
            ASSERT_EQ (notices.size(), row.parentRefuses ? 3 : 2) << notices.joinIntoString ("\n");

            const auto namesBoth = [&] (const juce::StringArray& said)
            {
                for (const auto* kept : { "Q (old)", "Q (new)" })
                    EXPECT_TRUE (said.joinIntoString ("\n").contains (keptIn.getChildFile (kept).getFullPathName())) << kept;
            };

            namesBoth (notices);

            if (row.parentRefuses)
                EXPECT_TRUE (notices.joinIntoString ("\n").contains ("Could not make a folder in " + bank.getFullPathName() + ": "
                                                                     + juce::String (std::strerror (EACCES))))
                    << notices.joinIntoString ("\n");

            // Until the user is told, each look names both again and keeps nothing anew.
            const auto keptOnce = testsupport::filesUnder (bank);
            std::vector<std::shared_ptr<WholeFileSet::OpenedFile>> opened;
            juce::StringArray again, folders;
            ASSERT_TRUE (WholeFileSet::read ({ next.preset, next.loop }, opened, &again, false, &folders).wasOk());
            EXPECT_EQ (again.size(), 2) << again.joinIntoString ("\n");
            namesBoth (again);
            EXPECT_EQ (folders.size(), 2) << folders.joinIntoString ("\n");
            EXPECT_EQ (testsupport::filesUnder (bank), keptOnce);

            veltrin::KeptFiles::markTold (folders);
            const auto told = testsupport::filesUnder (bank);

            for (int look = 0; look < 3; ++look)
            {
                juce::StringArray later;
                EXPECT_EQ (readPair (next, &later), "old preset / old loop");
                EXPECT_TRUE (later.isEmpty()) << later.joinIntoString ("\n");
            }

            EXPECT_EQ (testsupport::filesUnder (bank), told);
            EXPECT_EQ (next.replace (20).wasOk(), row.parentRefuses);
        }

        ASSERT_EQ (::chmod (refusing.getFullPathName().toRawUTF8(), 0755), 0);
        ASSERT_TRUE (next.replace (30).wasOk());
        EXPECT_EQ (readPair (next), "new preset / " + juce::String::repeatedString ("x", 30));

        const Contents keptOld (keptIn.getChildFile ("Q (old)")), keptNew (keptIn.getChildFile ("Q (new)"));
        EXPECT_EQ (keptOld["Q (old).cutwyn"], "old preset");
        EXPECT_EQ (keptOld["Q (old).cutwynLoop"], "old loop");
        EXPECT_EQ (keptNew["Q (new).cutwyn"], "new preset");
        EXPECT_EQ (keptNew["Q (new).cutwynLoop"], newLoop);
        EXPECT_FALSE (keptIn.getChildFile ("Q (old 2)").exists() || keptIn.getChildFile ("Q (new 2)").exists());
    }
}

namespace
{
// The kinds of crash record whose files a look keeps, each by a way of its own: what is done
// to the record of a save of Q killed between its two moves.
struct Origin
{
    const char* name;
    std::function<void (const juce::File& journal)> leave;
};

const Origin keepingOrigins[] = {
    // Both saves kept whole, then the set rolled back.
    { "an earlier build's record after a remount", [] (const juce::File& j) { asAnEarlierBuildWroteIt (j); } },
    // Each file alone.
    { "an emptied record", [] (const juce::File& j) { ::truncate (j.getFullPathName().toRawUTF8(), 0); } },
    // Both saves kept whole from a record that does not read whole, nothing rolled back.
    { "a record one byte short", [] (const juce::File& j) { ::truncate (j.getFullPathName().toRawUTF8(), j.getSize() - 1); } },
};

// Q after such a crash, in a bank of its own.
juce::File crashedQ (const Origin& origin)
{
    const auto q = testsupport::makeTempFolder ("crash").getChildFile ("Q");
    q.createDirectory();
    Folder f (q);
    EXPECT_TRUE (replaceInAProcessKilledBefore (f.folder, WholeFileSet::Change::moveIn, "Q.cutwynLoop"));
    origin.leave (journalIn (f.folder));
    return q;
}

// That Q in a bank of its own, as the next look finds it after a remount.
Folder leftAsARemount (const juce::File& crashed)
{
    return Folder (testsupport::copiedAsARemountLeavesIt (crashed, testsupport::makeTempFolder ("bank")), false);
}

// The folders a crash's keeping may have put Q's files in: beside Q, or inside it.
juce::Array<juce::File> keptFoldersOf (const juce::File& q)
{
    auto kept = q.getParentDirectory().findChildFiles (juce::File::findDirectories, false, "Q (*");
    kept.addArray (q.findChildFiles (juce::File::findDirectories, false, "Q (*"));
    return kept;
}

// Each of those that the notices do not name.
juce::StringArray keptFoldersNotNamedIn (const juce::File& q, const juce::StringArray& notices)
{
    juce::StringArray unnamed;

    for (const auto& kept : keptFoldersOf (q))
    {
        bool named = false;

        for (const auto& notice : notices)
            named = named || notice.endsWith (kept.getFullPathName()) || notice.contains (kept.getFullPathName() + " ");

        if (! named)
            unnamed.add (kept.getFileName());
    }

    return unnamed;
}

// Every hidden file or folder under a folder, by path, but the marks of kept folders.
juce::String hiddenUnder (const juce::File& top)
{
    juce::StringArray hidden;

    for (const auto& e : juce::RangedDirectoryIterator (top, true, "*", juce::File::findFilesAndDirectories))
        if (e.getFile().getFileName().startsWithChar ('.') && e.getFile().getFileName() != veltrin::KeptFiles::markName)
            hidden.add (e.getFile().getRelativePathFrom (top));

    return hidden.joinIntoString (", ");
}

const juce::String crashTexts[] = { "old preset", "old loop", "old stale", "new preset", newLoop };

// Each file of both saves lies in one folder kept of Q, and in no other.
void expectEachCrashFileKeptOnce (const juce::File& q)
{
    std::map<juce::String, int> keptTimes;

    for (const auto& kept : keptFoldersOf (q))
        for (const auto& [name, text] : Contents (kept).visible)
            ++keptTimes[text];

    for (const auto& text : crashTexts)
        EXPECT_EQ (keptTimes[text], 1) << text;
}
} // namespace

// The look that keeps a crash's files, killed (SIGKILL) at any of its steps, loses nothing:
// where it keeps both saves (an earlier build's record after a remount) and where it keeps
// every file of a record that does not read whole. The next look finishes the keeping:
// every kept folder is whole, each save or file is kept once, every kept folder is named to
// the user, whichever look made it, no hidden folder of the killed look is left in the bank,
// and Q takes saves again.
TEST (WholeFileSet, AKeepingKilledAtAnyStepLosesNothingAndKeepsOnce)
{
    for (const auto& origin : keepingOrigins)
    {
        const auto crashed = crashedQ (origin);
        std::vector<WholeFileSet::Step> steps;
        {
            const auto f = leftAsARemount (crashed);
            const StepFilter record ([&] (const WholeFileSet::Step& s) { steps.push_back (s); return true; });
            readPair (f);
        }

        ASSERT_GE (steps.size(), 4u) << origin.name;

        for (size_t stop = 0; stop < steps.size(); ++stop)
        {
            SCOPED_TRACE (juce::String (origin.name) + ", killed before " + testsupport::describe (steps[stop]));
            auto f = leftAsARemount (crashed);
            const auto bank = f.folder.getParentDirectory();

            juce::StringPairArray values;
            values.set ("folder", f.folder.getFullPathName());
            values.set ("stop", juce::String ((int) stop));
            ChildTest child ("WholeFileSetChild.DISABLED_ReadsAndIsKilledAtAStep", values);
            ASSERT_TRUE (child.isStarted() && child.waitForEnd().killed);

            for (const auto& text : crashTexts)
                EXPECT_TRUE (holdsUnder (bank, text)) << text << " is lost";

            juce::StringArray notices;
            readPair (f, &notices);
            EXPECT_EQ (keptFoldersNotNamedIn (f.folder, notices).joinIntoString (", "), "") << notices.joinIntoString ("\n");
            EXPECT_EQ (hiddenUnder (bank), "");
            expectEachCrashFileKeptOnce (f.folder);

            EXPECT_TRUE (f.replace (20).wasOk());
            EXPECT_EQ (Contents (f.folder).hidden.size(), 0u);
        }
    }
}

// A look that keeps a crash's files on a drive that fills up part way (each copy refused
// from some copy on, as a full disk refuses it) fails, deletes nothing, gives a read no
// mix (the old pair where the record reads whole, nothing where it does not), and names
// each folder it did keep before it failed; the next look, with room again, keeps the rest
// and names every kept folder, its own and the failed look's. Nothing is kept twice.
TEST (WholeFileSet, AKeepingStoppedByAFullDriveNamesWhatItKeptAndTheNextLookNamesAll)
{
    for (const auto& origin : keepingOrigins)
    {
        const auto crashed = crashedQ (origin);
        int copies = 0;
        {
            const auto f = leftAsARemount (crashed);
            const StepFilter count ([&] (const WholeFileSet::Step& s) { copies += s.change == WholeFileSet::Change::keepVisible ? 1 : 0; return true; });
            readPair (f);
        }

        ASSERT_GE (copies, 2) << origin.name;

        for (int room = 1; room < copies; ++room)
        {
            SCOPED_TRACE (juce::String (origin.name) + ", room for " + juce::String (room) + " copies");
            auto f = leftAsARemount (crashed);
            const auto bank = f.folder.getParentDirectory();
            juce::StringArray failed, next;

            {
                int made = 0;
                const StepFilter full ([&] (const WholeFileSet::Step& s)
                                       { return s.change != WholeFileSet::Change::keepVisible || made++ < room; });
                const auto got = readPair (f, &failed);
                EXPECT_TRUE (got.startsWith ("refused: ") || got == "old preset / old loop") << got;
            }

            EXPECT_EQ (keptFoldersNotNamedIn (f.folder, failed).joinIntoString (", "), "") << failed.joinIntoString ("\n");

            for (const auto& text : crashTexts)
                EXPECT_TRUE (holdsUnder (bank, text)) << text << " is lost";

            readPair (f, &next);
            EXPECT_EQ (keptFoldersNotNamedIn (f.folder, next).joinIntoString (", "), "") << next.joinIntoString ("\n");
            EXPECT_EQ (hiddenUnder (bank), "");
            expectEachCrashFileKeptOnce (f.folder);
        }
    }
}

// A folder of the user's beside Q named as the keeping names its folders ("Q (old)", made
// by a Save As as a backup of Q, so holding Q's preset and loop bytes) is the user's, not a
// copy the product kept: after a crash whose record cannot be trusted, Q's files are kept in
// folders of the product's own and named, and the user's folder is left as it is. Once the
// user changes their backup, nothing of the crash is lost.
TEST (WholeFileSet, AUsersFolderNamedLikeAKeptOneIsNeverTakenForOne)
{
    for (const auto* own : { "Q (old)", "Q (new)", "Q (kept)" })
    {
        SCOPED_TRACE (own);
        const auto bank = testsupport::makeTempFolder ("bank");
        const auto q = bank.getChildFile ("Q");
        ASSERT_TRUE (q.createDirectory().wasOk());
        Folder f (q);

        const auto backup = bank.getChildFile (own);
        ASSERT_TRUE (backup.createDirectory().wasOk());
        ASSERT_TRUE (f.preset.copyFileTo (backup.getChildFile (juce::String (own) + ".cutwyn")));
        ASSERT_TRUE (f.loop.copyFileTo (backup.getChildFile (juce::String (own) + ".cutwynLoop")));

        ASSERT_TRUE (replaceInAProcessKilledBefore (f.folder, WholeFileSet::Change::moveIn, "Q.cutwynLoop"));
        ASSERT_EQ (::truncate (journalIn (f.folder).getFullPathName().toRawUTF8(), 0), 0);

        juce::StringArray notices;
        readPair (f, &notices);
        EXPECT_EQ (Contents (backup).visible.size(), 2u);
        EXPECT_FALSE (notices.joinIntoString ("\n").contains (backup.getFullPathName() + "\n")
                      || notices.joinIntoString ("\n").endsWith (backup.getFullPathName()))
            << "the user's folder is named as a kept one:\n" << notices.joinIntoString ("\n");

        // The user changes their backup: the crash's files are still there, where the notices say.
        for (const auto& file : backup.findChildFiles (juce::File::findFiles, false))
            ASSERT_TRUE (file.replaceWithText ("mine"));

        for (const auto& text : crashTexts)
        {
            bool named = false;

            for (const auto& kept : keptFoldersOf (q))
                if (kept != backup && Contents (kept).holds (text))
                    named = named || notices.joinIntoString ("\n").contains (kept.getFullPathName());

            EXPECT_TRUE (named) << text << " is kept in no folder the notices name:\n" << notices.joinIntoString ("\n");
        }
    }
}

namespace
{
// Folders on a file system in memory where the machine has one (its syncs cost nothing,
// whatever else the machine writes meanwhile), else in the temporary HOME; the ones in
// memory go with it.
struct FoldersInMemory
{
    FoldersInMemory()
    {
        if (const juce::File shm ("/dev/shm"); shm.isDirectory() && shm.hasWriteAccess())
            if (const auto folder = shm.getChildFile ("veltrin-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
                folder.createDirectory().wasOk())
                top = folder;
    }

    ~FoldersInMemory()
    {
        if (top != juce::File())
            top.deleteRecursively();
    }

    juce::File make (const juce::String& prefix) const
    {
        if (top == juce::File())
            return testsupport::makeTempFolder (prefix);

        const auto folder = top.getNonexistentChildFile (prefix, "", false);
        folder.createDirectory();
        return folder;
    }

    juce::File top;
};

// The folder as it is, under new names for the same files (so each keeps its identity, as
// in place), in a bank of its own made in place; the record beside them written anew with
// the bytes given.
juce::File linkedCopyOf (const juce::File& folder, const juce::File& journal, const juce::MemoryBlock& record,
                         const FoldersInMemory& place)
{
    const auto copy = place.make ("cut").getChildFile (folder.getFileName());
    copy.createDirectory();

    for (const auto& e : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        if (e.getFile() != journal)
            EXPECT_EQ (::link (e.getFile().getFullPathName().toRawUTF8(), copy.getChildFile (e.getFile().getFileName()).getFullPathName().toRawUTF8()), 0);

    const auto cut = copy.getChildFile (journal.getFileName());

    if (record.isEmpty())
        cut.create();
    else
        cut.replaceWithData (record.getData(), record.getSize());

    return copy;
}
} // namespace

// A save's record cut at any byte of its length (a drive that lost the end of what it
// acknowledged, a copy cut short), the crash between the two moves: no cut leaves a record
// that reads whole, so the next look never settles a set on its word. Q then holds one
// save's preset with that save's loop or nothing of the crash, no kept folder holds one
// save's preset beside the other's loop, and every file of both saves is still there.
TEST (WholeFileSet, ARecordCutAtAnyByteShowsTheCut)
{
    const FoldersInMemory place;
    const auto q = place.make ("crash").getChildFile ("Q");
    ASSERT_TRUE (q.createDirectory().wasOk());
    Folder crashed (q);
    ASSERT_TRUE (replaceInAProcessKilledBefore (crashed.folder, WholeFileSet::Change::moveIn, "Q.cutwynLoop"));
    const auto journal = journalIn (crashed.folder);
    juce::MemoryBlock whole;
    ASSERT_TRUE (journal.loadFileAsData (whole));
    ASSERT_GT (whole.getSize(), 40u);

    juce::StringArray mixed, lost;

    for (size_t cut = 0; cut < whole.getSize(); ++cut)
    {
        const auto copy = linkedCopyOf (crashed.folder, journal, juce::MemoryBlock (whole.getData(), cut), place);
        const auto bank = copy.getParentDirectory();
        const Folder next (copy, false);
        const auto got = readPair (next);
        const auto at = "cut at byte " + juce::String ((int) cut) + ": ";

        if (! (got == "old preset / old loop" || got == "new preset / " + newLoop || got == absent + " / " + absent || got.startsWith ("refused: ")))
            mixed.add (at + "Q reads " + got);

        for (const auto& kept : keptFoldersOf (copy))
        {
            const Contents held (kept);
            const auto preset = held[kept.getFileName() + ".cutwyn"], loop = held[kept.getFileName() + ".cutwynLoop"];

            if (! (preset == absent || loop == absent || (preset == "old preset") == (loop == "old loop")))
                mixed.add (at + kept.getFileName() + " holds " + preset + " with " + loop);
        }

        for (const auto& text : crashTexts)
            if (! holdsUnder (bank, text))
                lost.add (at + text);
    }

    EXPECT_TRUE (mixed.isEmpty()) << mixed.joinIntoString ("\n");
    EXPECT_TRUE (lost.isEmpty()) << "lost: " << lost.joinIntoString ("\n");
}

// A crashed folder on a read-only mount (a system mounts a dirty volume read-only as a
// rule) cannot be settled: a read gets the pair the roll-back would give, from the backup
// of the old preset, never the new preset beside the old loop. Writable again, the next
// look settles it.
TEST (WholeFileSet, AReadOnlyCrashedFolderReadsThePairTheRollBackWouldGive)
{
    Folder crashed;
    ASSERT_TRUE (replaceInAProcessKilledBefore (crashed.folder, WholeFileSet::Change::moveIn, "Q.cutwynLoop"));
    const auto asLeft = testsupport::filesUnder (crashed.folder);

    {
        const testsupport::ReadOnlyView view (crashed.folder);

        if (view.whyNot().isNotEmpty())
            GTEST_SKIP() << view.whyNot();

        Folder readOnly (view.getFolder(), false);
        EXPECT_EQ (readPair (readOnly), "old preset / old loop");
        EXPECT_EQ (testsupport::filesUnder (crashed.folder), asLeft);

        // A commit there fails and says why.
        const auto saved = readOnly.replace (10);
        EXPECT_TRUE (saved.failed());
        EXPECT_TRUE (saved.getErrorMessage().contains ("Read-only file system")) << saved.getErrorMessage();
    }

    EXPECT_EQ (readPair (crashed), "old preset / old loop");
    EXPECT_EQ (Contents (crashed.folder).hidden.size(), 0u);
}

// A save often writes a file with the bytes it had (a loop the user did not touch): that
// file is as much new as old, and the set is judged by the others, in place and after a
// copy alike. A commit that ends keeps the new preset; one killed once every file was in
// too; one killed before the loop moved in goes back to the old preset.
TEST (WholeFileSet, AFileSavedWithTheBytesItHadLeavesTheSetWhole)
{
    struct Kill
    {
        WholeFileSet::Change change;
        const char* target;
        const char* expected;
    };

    const Kill kills[] = { { WholeFileSet::Change::journal, "none", "new preset / xxxxxxxxxx" },
                           { WholeFileSet::Change::dropOld, "Q.cutwyn", "new preset / xxxxxxxxxx" },
                           { WholeFileSet::Change::moveIn, "Q.cutwynLoop", "old preset / xxxxxxxxxx" } };

    for (const bool copied : { false, true })
    {
        for (const auto& kill : kills)
        {
            SCOPED_TRACE (juce::String (copied ? "copied, " : "in place, ") + "killed before " + kill.target);
            Folder f;
            ASSERT_TRUE (f.loop.replaceWithText (newLoop));
            const bool killed = replaceInAProcessKilledBefore (f.folder, kill.change, kill.target);
            EXPECT_EQ (killed, juce::String (kill.target) != "none");

            Folder next (copied ? testsupport::copiedAsARemountLeavesIt (f.folder, testsupport::makeTempFolder ("copy")) : f.folder, false);
            EXPECT_EQ (readPair (next), kill.expected);
            EXPECT_EQ (Contents (next.folder).hidden.size(), 0u);
        }
    }
}

// A real exFAT volume (where the machine lets a test make one) mounted again after a crash
// between the two moves: it numbers its files anew, keeps coarse times, takes no second
// names for files and cannot exchange two; the next read still gets the old pair, and
// nothing hidden is left.
TEST (WholeFileSet, ACrashOnAnExfatVolumeMountedAgainGoesBackToTheOldPair)
{
    testsupport::ExfatVolume volume;

    if (volume.whyNot().isNotEmpty())
        GTEST_SKIP() << volume.whyNot();

    const auto q = volume.getFolder().getChildFile ("Q");
    ASSERT_TRUE (q.createDirectory().wasOk());
    Folder crashed (q);
    ASSERT_TRUE (replaceInAProcessKilledBefore (crashed.folder, WholeFileSet::Change::moveIn, "Q.cutwynLoop"));
    ASSERT_EQ (Contents (q)["Q.cutwyn"], "new preset");
    ASSERT_EQ (Contents (q)["Q.cutwynLoop"], "old loop");

    ASSERT_TRUE (volume.mountAgain());
    EXPECT_EQ (readPair (Folder (q, false)), "old preset / old loop");

    const Contents looked (q);
    EXPECT_TRUE (looked.isOldOrNewSet());
    EXPECT_EQ (looked.hidden.size(), 0u);
}
