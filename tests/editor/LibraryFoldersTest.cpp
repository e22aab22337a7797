#include <gtest/gtest.h>
#include "browsers/LibraryFolders.h"
#include "support/TestSupport.h"

namespace LibraryFolders = veltrin::LibraryFolders;

namespace
{
// Bytes that differ from file to file (a seed per file), several copy blocks long.
juce::MemoryBlock pattern (int seed, size_t size)
{
    juce::MemoryBlock m (size);
    juce::Random random (seed);

    for (size_t i = 0; i < size; ++i)
        m[i] = (char) random.nextInt (256);

    return m;
}

void put (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock m;
    file.loadFileAsData (m);
    return m;
}

// Every file under a folder (hidden ones too), as paths relative to it.
juce::StringArray filesUnder (const juce::File& folder)
{
    juce::StringArray names;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
        names.add (entry.getFile().getRelativePathFrom (folder));

    names.sort (false);
    return names;
}

// A stop asked for after a given number of questions (never, with -1); counts them.
struct StopAfter
{
    explicit StopAfter (int n) : limit (n) {}
    bool operator()() { return limit >= 0 && ++asked > limit; }
    int limit, asked = 0;
};
} // namespace

TEST (LibraryFolders, ReplacingCopyMergesAndAStopAnywhereLeavesEveryFileWhole)
{
    constexpr size_t block = 1 << 16;
    const auto oldMine = pattern (1, 3 * block + 100), oldMine2 = pattern (2, 5000);
    const auto newMine = pattern (3, 2 * block + 7), newWav = pattern (4, 4 * block), extra = pattern (5, 10),
               fresh = pattern (6, block + 1);

    const auto desktop = testsupport::makeTempFolder ("desktop");
    const auto dropped = desktop.getChildFile ("Drums");
    put (dropped.getChildFile ("new.wav"), newWav);
    put (dropped.getChildFile ("mine.wav"), newMine);
    put (dropped.getChildFile ("Sub").getChildFile ("extra.wav"), extra);
    put (dropped.getChildFile ("Fresh").getChildFile ("f.wav"), fresh);

    // Each file under the bank, with the contents it may hold: the old one, or the
    // dropped one whole, or (for what the drop brings) none.
    struct Expected { const char* path; const juce::MemoryBlock* before; const juce::MemoryBlock* dropped; };
    const Expected expected[] = { { "mine.wav", &oldMine, &newMine }, { "Sub/mine2.wav", &oldMine2, nullptr },
                                  { "new.wav", nullptr, &newWav }, { "Sub/extra.wav", nullptr, &extra },
                                  { "Fresh/f.wav", nullptr, &fresh } };

    // Stopped after every number of questions in turn, until the copy runs to its end.
    int fullRunQuestions = 0;

    for (int limit = 0; limit < 1000 && fullRunQuestions == 0; ++limit)
    {
        const auto root = testsupport::makeTempFolder ("Samples");
        const auto bank = root.getChildFile ("Drums");
        put (bank.getChildFile ("mine.wav"), oldMine);
        put (bank.getChildFile ("Sub").getChildFile ("mine2.wav"), oldMine2);

        StopAfter stop (limit);
        const auto result = LibraryFolders::copyReplacing (dropped, bank, std::ref (stop));

        if (result.wasOk())
            fullRunQuestions = stop.asked;
        else
            EXPECT_EQ (result.getErrorMessage(), "Stopped") << "stop after " << limit;

        juce::StringArray allowed;

        for (const auto& e : expected)
        {
            const auto file = bank.getChildFile (e.path);
            allowed.add (file.getRelativePathFrom (bank));

            if (! file.exists())
            {
                EXPECT_TRUE (e.before == nullptr && ! result.wasOk()) << e.path << " is gone, stop after " << limit;
                continue;
            }

            const auto now = bytesOf (file);

            if (result.wasOk())
                EXPECT_TRUE (now == *(e.dropped != nullptr ? e.dropped : e.before)) << e.path;
            else
                EXPECT_TRUE ((e.before != nullptr && now == *e.before) || (e.dropped != nullptr && now == *e.dropped))
                    << e.path << " is not whole, stop after " << limit;
        }

        // No partial or temporary file anywhere.
        for (const auto& name : filesUnder (bank))
            EXPECT_TRUE (allowed.contains (name)) << name << ", stop after " << limit;
    }

    // The copy was asked between the blocks of its files, not only between its six
    // entries: the four files span ten blocks.
    EXPECT_GT (fullRunQuestions, 6 + 10);
}

TEST (LibraryFolders, ReplacingCopyNeverPutsAFileAndAFolderInEachOthersPlace)
{
    const auto desktop = testsupport::makeTempFolder ("desktop");
    const auto root = testsupport::makeTempFolder ("Samples");
    const auto bank = root.getChildFile ("Drums");
    put (bank.getChildFile ("Sub").getChildFile ("mine2.wav"), pattern (1, 100));
    put (bank.getChildFile ("Loop"), pattern (2, 100));
    put (root.getChildFile ("Kit"), pattern (3, 100));

    struct Case { juce::File source, target; const char* kept; };
    const auto droppedSub = desktop.getChildFile ("A").getChildFile ("Drums");
    put (droppedSub.getChildFile ("Sub"), pattern (4, 100));
    const auto droppedLoop = desktop.getChildFile ("B").getChildFile ("Drums");
    put (droppedLoop.getChildFile ("Loop").getChildFile ("l.wav"), pattern (5, 100));
    const auto droppedKit = desktop.getChildFile ("Kit");
    put (droppedKit.getChildFile ("k.wav"), pattern (6, 100));
    const auto droppedFile = desktop.getChildFile ("Drums");
    put (droppedFile, pattern (7, 100));

    for (const auto& c : { Case { droppedSub, bank, "Drums/Sub/mine2.wav" }, Case { droppedLoop, bank, "Drums/Loop" },
                           Case { droppedKit, root.getChildFile ("Kit"), "Kit" },
                           Case { droppedFile, bank, "Drums/Sub/mine2.wav" } })
    {
        const auto before = filesUnder (root);
        const auto result = LibraryFolders::copyReplacing (c.source, c.target);
        EXPECT_TRUE (result.failed()) << c.kept;
        EXPECT_TRUE (result.getErrorMessage().contains ("in the way")) << result.getErrorMessage();
        EXPECT_EQ (filesUnder (root), before) << c.kept;
        EXPECT_TRUE (root.getChildFile (c.kept).existsAsFile());
    }
}

TEST (LibraryFolders, AStoppedCopyIntoANewFolderTakesTheFolderAwayAgain)
{
    const auto desktop = testsupport::makeTempFolder ("desktop");
    const auto dropped = desktop.getChildFile ("Keys");
    put (dropped.getChildFile ("a.wav"), pattern (1, 3 << 16));
    put (dropped.getChildFile ("Sub").getChildFile ("b.wav"), pattern (2, 3 << 16));
    const auto root = testsupport::makeTempFolder ("Samples");

    // Stopped in the middle of a file, by either copy.
    for (auto* copy : { &LibraryFolders::copyReplacing, &LibraryFolders::copyTree })
    {
        StopAfter stop (4);
        EXPECT_TRUE ((*copy) (dropped, root.getChildFile ("Keys"), std::ref (stop), nullptr).failed());
        EXPECT_FALSE (root.getChildFile ("Keys").exists());
        EXPECT_TRUE (filesUnder (root).isEmpty());
    }
}

// A save's scratch files (temporary files, backups, journals) name files of the folder they
// were made in: a copy into the library leaves them behind, while other hidden files come
// along, and the target's own scratch files stay where they are.
TEST (LibraryFolders, CopiesLeaveTheScratchFilesOfSavesBehind)
{
    const auto desktop = testsupport::makeTempFolder ("desktop");
    const auto dropped = desktop.getChildFile ("Kit");
    put (dropped.getChildFile ("a.wav"), pattern (1, 100));
    put (dropped.getChildFile (".keep"), pattern (2, 10));
    put (dropped.getChildFile (".0123456789abcdef.tmp"), pattern (3, 10));
    // A whole record of a save that names no file left there (one that does not read
    // whole would keep the folder from being read at all).
    const juce::String record (".fedcba9876543210.tmp/b.wav/");
    put (dropped.getChildFile ("Sub").getChildFile (".0123456789abcdef.journal"), juce::MemoryBlock (record.toRawUTF8(), record.length()));
    put (dropped.getChildFile ("Sub").getChildFile ("b.wav"), pattern (5, 10));

    struct Case { const char* name; bool existing; juce::Result (*copy) (const juce::File&, const juce::File&, const std::function<bool()>&, juce::StringArray*); };

    for (const auto& c : { Case { "a new folder", false, &LibraryFolders::copyTree },
                           Case { "a new folder, replacing", false, &LibraryFolders::copyReplacing },
                           Case { "merged into a folder", true, &LibraryFolders::copyReplacing } })
    {
        SCOPED_TRACE (c.name);
        const auto target = testsupport::makeTempFolder ("Samples").getChildFile ("Kit");
        juce::StringArray expected ({ ".keep", "Sub/b.wav", "a.wav" });

        if (c.existing)
        {
            put (target.getChildFile (".fedcba9876543210.tmp"), pattern (6, 10));
            expected.add (".fedcba9876543210.tmp");
            expected.sort (false);
        }

        ASSERT_TRUE (c.copy (dropped, target, {}, nullptr).wasOk());
        EXPECT_EQ (filesUnder (target), expected);
    }
}
