#include <gtest/gtest.h>
#include "core/WholeFileSet.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

using veltrin::WholeFileSet;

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

    juce::File folder = testsupport::makeTempFolder ("set");
    juce::File preset = folder.getChildFile ("Q.cutwyn"), loop = folder.getChildFile ("Q.cutwynLoop"),
               stale = folder.getChildFile ("Q.old");
};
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
