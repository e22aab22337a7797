/*
 * Exercises the per-user drag-out folder on the real file system, using POSIX calls to set up and
 * inspect what the library makes. The tests share one folder under the temp directory, whose name
 * ends in the user id, so what one test leaves there is visible to the next. They compare what
 * DragOutFolder returns with a path and mode worked out here independently. Refusal shows up as an
 * empty juce::File, or as a count of 0 from the clean-up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include "core/DragOutFolder.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/TestSupport.h"

namespace DragOutFolder = veltrin::DragOutFolder;

namespace
{
// Uses lstat so that a symbolic link reports its own mode, not its target's. The mask keeps the
// nine permission bits, and -1 means nothing could be read at that path.
int modeOf (const juce::File& f)
{
    struct stat info {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}

juce::File folderPath()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("veltrin-cutwyn-drag-" + juce::String ((juce::int64) ::getuid()));
}
} // namespace

TEST (DragOutFolder, IsTheUsersOwnFolderUnderTheTempDirectory)
{
    const auto folder = DragOutFolder::get();
    ASSERT_NE (folder, juce::File());
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_EQ (folder, folderPath());
    EXPECT_EQ (folder.getParentDirectory(), juce::File::getSpecialLocation (juce::File::tempDirectory));
    EXPECT_EQ (modeOf (folder), 0700);

    // A folder someone left open to others is closed again.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0777), 0);
    // The second call has to repair the mode on an existing folder, not just set it on creation:
    // 0777 goes back to 0700.
    EXPECT_EQ (DragOutFolder::get(), folder);
    EXPECT_EQ (modeOf (folder), 0700);
}

TEST (DragOutFolder, NamesFromPresetsStayPlainFileNamesInsideIt)
{
    const auto folder = DragOutFolder::get();

    struct Case { const char* name; const char* fileName; };

    // Separators and the colon are dropped while dots stay, so "../x Slice 1.mid" becomes "..x
    // Slice 1.mid", a plain name that no longer climbs a level.
    for (const auto& c : { Case { "Deep Slice 1.mid", "Deep Slice 1.mid" },
                           Case { "../x Slice 1.mid", "..x Slice 1.mid" },
                           Case { "a/b\\c:d Drum 2.mid", "abcd Drum 2.mid" },
                           Case { "/etc/passwd", "etcpasswd" } })
    {
        const auto file = DragOutFolder::getFile (c.name);
        EXPECT_EQ (file.getParentDirectory(), folder) << c.name;
        EXPECT_EQ (file.getFileName(), c.fileName) << c.name;
    }

    for (const auto* nothing : { "", "..", " . ", "/" })
        EXPECT_EQ (DragOutFolder::getFile (nothing), juce::File()) << "'" << nothing << "'";

    // Losing both slashes turns "../../Kick.wav" into "....Kick.wav", which ends the unique name.
    // The call hands out a path without creating the file.
    const auto unique = DragOutFolder::createUniqueFile ("../../Kick.wav");
    EXPECT_EQ (unique.getParentDirectory(), folder);
    EXPECT_FALSE (unique.exists());
    EXPECT_TRUE (unique.getFileName().startsWith ("temp_"));
    EXPECT_TRUE (unique.getFileName().endsWith ("....Kick.wav")) << unique.getFileName();
}

TEST (DragOutFolder, ALinkOrAForeignThingInItsPlaceIsRefused)
{
    const auto path = folderPath();
    // The folder must be gone first, because symlink fails when its path already exists.
    ASSERT_TRUE (DragOutFolder::get().deleteRecursively());

    // A link planted where the folder belongs, pointing at a folder of the attacker's choice.
    const auto elsewhere = testsupport::makeTempFolder ("elsewhere");
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), path.getFullPathName().toRawUTF8()), 0);
    EXPECT_EQ (DragOutFolder::get(), juce::File());
    EXPECT_EQ (DragOutFolder::getFile ("Veltrin Slice 1.mid"), juce::File());
    EXPECT_EQ (DragOutFolder::createUniqueFile ("Slice1.wav"), juce::File());
    EXPECT_EQ (DragOutFolder::removeOldFiles(), 0);
    // unlink removes the link itself and leaves the folder it points to.
    ASSERT_EQ (::unlink (path.getFullPathName().toRawUTF8()), 0);

    // A plain file there.
    ASSERT_TRUE (path.replaceWithText ("not a folder"));
    EXPECT_EQ (DragOutFolder::get(), juce::File());
    ASSERT_TRUE (path.deleteFile());

    // Gone: made again.
    EXPECT_EQ (DragOutFolder::get(), path);
    EXPECT_EQ (modeOf (path), 0700);
}

TEST (DragOutFolder, DayOldFilesGoWhenTheProcessorStarts)
{
    const auto folder = DragOutFolder::get();
    const auto now = juce::Time::getCurrentTime();

    struct Case { const char* name; juce::RelativeTime age; bool stays; };
    const Case cases[] = { { "fresh.mid", juce::RelativeTime::minutes (5), true },
                           { "almost a day.wav", juce::RelativeTime::hours (23), true },
                           { "a day and a minute.mid", juce::RelativeTime::days (1) + juce::RelativeTime::minutes (1), false },
                           { "last week.wav", juce::RelativeTime::days (7), false } };

    for (const auto& c : cases)
    {
        const auto f = folder.getChildFile (c.name);
        ASSERT_TRUE (f.replaceWithText ("x"));
        // Set after the write, which would otherwise stamp the file with the current time.
        ASSERT_TRUE (f.setLastModificationTime (now - c.age));
    }

    // Other things beside the folder are not touched.
    const auto outside = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("old neighbour.txt");
    ASSERT_TRUE (outside.replaceWithText ("x"));
    ASSERT_TRUE (outside.setLastModificationTime (now - juce::RelativeTime::days (30)));

    {
        VeltrinCutwynAudioProcessor processor;
    }

    for (const auto& c : cases)
        EXPECT_EQ (folder.getChildFile (c.name).existsAsFile(), c.stays) << c.name;

    EXPECT_TRUE (outside.existsAsFile());
    // The start-up pass has already taken the old files, and the 23-hour one is still under the
    // limit, so nothing remains to count.
    EXPECT_EQ (DragOutFolder::removeOldFiles(), 0);
}
