/*
 * Checks two things about files in the sample browser: which names the filter lets through, and
 * what a drag out to another program hands over. The filter cases are bare names in a temporary
 * folder, whereas the drag test writes a real file and compares its text with that of the copy.
 * Both rely on the temporary folder being there before any child file is named.
 */
#include <gtest/gtest.h>
#include "browsers/SampleFileFilter.h"
#include "core/DragOutFolder.h"
#include "support/TestSupport.h"

using veltrin::SampleFileFilter;

TEST (SampleFileFilter, TakesExactAudioExtensionsOfTheFileNameOnly)
{
    const auto folder = testsupport::makeTempFolder ("filter");
    SampleFileFilter filter;
    EXPECT_EQ (filter.getDescription(), "Audio Files");

    struct Case { juce::File file; bool passes; };
    // The match is case-sensitive and looks at what follows the last dot: "kick.01.wav" passes on
    // its ending, while "a.wav.txt" counts as a text file. None of these files is created, so the
    // name alone decides.
    const Case cases[] = {
        { folder.getChildFile ("a.wav"), true },
        { folder.getChildFile ("a.flac"), true },
        { folder.getChildFile ("a.aiff"), true },
        { folder.getChildFile ("a.ogg"), true },
        { folder.getChildFile ("a.mp3"), true },
        { folder.getChildFile ("kick.01.wav"), true },
        { folder.getChildFile ("A.WAV"), false },
        { folder.getChildFile ("a.aif"), false },
        { folder.getChildFile ("a.wav.txt"), false },
        { folder.getChildFile ("wav"), false },
        // A folder whose name looks like an audio file lends its file nothing.
        { folder.getChildFile ("x.wav").getChildFile ("noextension"), false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        EXPECT_EQ (filter.isFileSuitable (c.file), c.passes);
    }

    EXPECT_EQ (SampleFileFilter::extensionOf (folder.getChildFile ("x.wav").getChildFile ("noextension")), "");
    EXPECT_TRUE (filter.isDirectorySuitable (folder.getChildFile ("anything.txt")));
}

TEST (SampleFileFilter, DragOutHandsOverAPrivateCopyAndNeverTheLibraryFile)
{
    const auto bank = testsupport::makeTempFolder ("bank");
    const auto libraryFile = bank.getChildFile ("Kick 01.wav");
    ASSERT_TRUE (libraryFile.replaceWithText ("RIFF-bytes-of-the-library"));

    const auto copy = SampleFileFilter::dragOutCopy (libraryFile);
    // An empty File stands for failure, so the test stops here before it writes through the path
    // below.
    ASSERT_NE (copy, juce::File());
    EXPECT_EQ (copy.getParentDirectory(), veltrin::DragOutFolder::get());
    EXPECT_EQ (copy.getFileName(), "Kick 01.wav");
    EXPECT_EQ (copy.loadFileAsString(), "RIFF-bytes-of-the-library");
    EXPECT_EQ (libraryFile.loadFileAsString(), "RIFF-bytes-of-the-library");

    // A second drag replaces the old copy with the library's current bytes.
    ASSERT_TRUE (copy.replaceWithText ("changed by the program it went to"));
    // The path stays the same, so the copy variable above reads the refreshed file.
    EXPECT_EQ (SampleFileFilter::dragOutCopy (libraryFile), copy);
    EXPECT_EQ (copy.loadFileAsString(), "RIFF-bytes-of-the-library");

    // A file already in the private folder is handed over as it is.
    EXPECT_EQ (SampleFileFilter::dragOutCopy (copy), copy);

    // Folders and missing files give nothing.
    EXPECT_EQ (SampleFileFilter::dragOutCopy (bank), juce::File());
    EXPECT_EQ (SampleFileFilter::dragOutCopy (bank.getChildFile ("gone.wav")), juce::File());
    EXPECT_TRUE (libraryFile.existsAsFile());
}
