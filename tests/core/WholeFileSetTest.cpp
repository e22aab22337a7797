#include <gtest/gtest.h>
#include <map>
#include <vector>
#include "core/WholeFileSet.h"
#include "support/CommitSteps.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

using veltrin::WholeFileSet;
using testsupport::Crash;
using testsupport::StepFilter;

namespace
{
// A preset, its loop and a stale file beside them, as the user had them.
struct Folder
{
    Folder()
    {
        preset.replaceWithText ("old preset");
        loop.replaceWithText ("old loop");
        stale.replaceWithText ("old stale");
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

    juce::File folder = testsupport::makeTempFolder ("set");
    juce::File preset = folder.getChildFile ("Q.cutwyn"), loop = folder.getChildFile ("Q.cutwynLoop"),
               stale = folder.getChildFile ("Q.old");
};

const juce::String absent = "(absent)", newLoop = juce::String::repeatedString ("x", 10);

// What each file of a folder holds by name, hidden ones apart.
struct Contents
{
    explicit Contents (const juce::File& folder)
    {
        for (const auto& e : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
        {
            const auto f = e.getFile();
            (f.getFileName().startsWithChar ('.') ? hidden : visible)[f.getFileName()] = f.loadFileAsString();
        }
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
} // namespace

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

// A crash (a killed host, a power cut) at any step of a replace leaves every file the set
// touches whole, old or new, and never a target missing that was there, except a file the
// new set removes; the old preset never stands without its loop. The next commit into the
// folder deals with what the crash left: it changes none of the set's files (a removed file
// stays removed: the new set was whole by then), and no hidden file is left.
TEST (WholeFileSet, ACrashAtAnyStepLeavesEveryFileWholeAndTheNextCommitTidiesUp)
{
    const auto steps = stepsOfAReplace();
    ASSERT_GE (steps.size(), 3u);

    for (size_t stop = 0; stop < steps.size(); ++stop)
    {
        SCOPED_TRACE ("stopped before " + testsupport::describe (steps[stop]));
        Folder f;

        {
            size_t step = 0;
            const StepFilter crash ([&] (const WholeFileSet::Step&) { if (step++ == stop) throw Crash(); return true; });
            EXPECT_THROW (f.replace (10), Crash);
        }

        const Contents stopped (f.folder);
        EXPECT_TRUE (stopped["Q.cutwyn"] == "old preset" || stopped["Q.cutwyn"] == "new preset") << stopped["Q.cutwyn"];
        EXPECT_TRUE (stopped["Q.cutwynLoop"] == "old loop" || stopped["Q.cutwynLoop"] == newLoop) << stopped["Q.cutwynLoop"];
        EXPECT_TRUE (stopped["Q.old"] == "old stale" || stopped["Q.old"] == absent) << stopped["Q.old"];

        if (stopped["Q.cutwyn"] == "old preset")
            EXPECT_EQ (stopped["Q.cutwynLoop"], "old loop") << "the old preset keeps its loop";

        if (stopped["Q.old"] == absent)
            EXPECT_TRUE (stopped["Q.cutwyn"] == "new preset" && stopped["Q.cutwynLoop"] == newLoop)
                << "a removed file is gone only once the new set is whole";

        ASSERT_TRUE (f.writeOther().wasOk());
        const Contents tidied (f.folder);
        EXPECT_EQ (tidied.hidden.size(), 0u);

        for (auto* name : { "Q.cutwyn", "Q.cutwynLoop", "Q.old" })
            EXPECT_EQ (tidied[name], stopped[name]) << name;
    }
}

// A step the file system refuses fails the commit and leaves the folder as it was: keeping
// an old file (neither a second name nor a copy can be made), moving a new one in,
// removing one. When the old file cannot be moved back either, it stays where it is: no
// undo deletes the only copy of a file, nor does a later commit.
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

            for (auto* old : { "old preset", "old loop", "old stale" })
                EXPECT_TRUE (Contents (f.folder).holds (old)) << old << " is lost later";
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
