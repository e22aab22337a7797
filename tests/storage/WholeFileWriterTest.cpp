#include <gtest/gtest.h>
#include "storage/WholeFileWriter.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

using veltrin::WholeFileWriter;

namespace
{
juce::MemoryBlock randomBytes (size_t size, int seed)
{
    juce::MemoryBlock block (size);
    juce::Random (seed).fillBitsRandomly (block.getData(), size);
    return block;
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return block;
}

// Writes in pieces of the given size (the last one shorter): small pieces fill the
// writer's buffer, large ones pass it by.
bool writeInPieces (juce::OutputStream& out, const juce::MemoryBlock& data, size_t piece)
{
    bool ok = true;

    for (size_t at = 0; at < data.getSize(); at += piece)
        ok = out.write (static_cast<const char*> (data.getData()) + at, juce::jmin (piece, data.getSize() - at)) && ok;

    return ok;
}
} // namespace

// Wherever the file system stops taking bytes, in a buffer's middle, at its edge, or at
// the very last byte, the target keeps its old bytes, the reason names the file and no
// temporary file stays. A limit that leaves room for every byte lets the file through.
TEST (WholeFileWriter, AWriteCutShortAnywhereKeepsTheOldFile)
{
    const auto folder = testsupport::makeTempFolder ("writer");
    const auto target = folder.getChildFile ("Song.cutwyn");
    const auto oldBytes = randomBytes (5000, 1);
    const auto newBytes = randomBytes (3 * 65536 + 100, 2);
    const auto size = (juce::int64) newBytes.getSize();

    for (size_t piece : { (size_t) 1000, (size_t) 200000 })
    {
        for (juce::int64 limit : { (juce::int64) 0, (juce::int64) 1, (juce::int64) 65535, (juce::int64) 65536,
                                   (juce::int64) 65537, size - 1, size })
        {
            SCOPED_TRACE ("pieces of " + juce::String ((int) piece) + ", room for " + juce::String (limit) + " bytes");
            ASSERT_TRUE (target.replaceWithData (oldBytes.getData(), oldBytes.getSize()));
            juce::Result result = juce::Result::ok();

            {
                WholeFileWriter writer (target);
                const testsupport::FileSizeLimit full (limit);
                ASSERT_TRUE (full.isActive());
                writeInPieces (writer.getStream(), newBytes, piece);
                result = writer.replaceTarget();
            }

            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file stays";

            if (limit >= size)
            {
                EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
                EXPECT_EQ (bytesOf (target), newBytes);
            }
            else
            {
                EXPECT_TRUE (result.failed());
                EXPECT_TRUE (result.getErrorMessage().contains (target.getFullPathName())) << result.getErrorMessage();
                EXPECT_EQ (bytesOf (target), oldBytes);
            }
        }
    }
}

// The temporary file's name does not grow with the target's, so every name a file may
// have can be written.
TEST (WholeFileWriter, ANameAsLongAsAFileNameMayBeIsWritten)
{
    const auto folder = testsupport::makeTempFolder ("writer");
    juce::String name;
    while (name.getNumBytesAsUTF8() + 4 <= 255)
        name << juce::String::charToString ((juce::juce_wchar) 0x97f3);   // three bytes each
    name = name.substring (0, name.length() - 1) + "ab.txt";
    ASSERT_EQ (name.getNumBytesAsUTF8(), 255u);

    const auto target = folder.getChildFile (name);
    juce::XmlElement xml ("Settings");
    xml.setAttribute ("Author", "Me");

    for (int round = 0; round < 2; ++round)   // new, then replacing
    {
        ASSERT_TRUE (WholeFileWriter::writeXml (target, xml, {}).wasOk());
        EXPECT_EQ (juce::parseXML (target)->getStringAttribute ("Author"), "Me");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
    }
}

// Audio writers go back to the start to complete the header: the file holds the same
// bytes as the same audio written to memory.
TEST (WholeFileWriter, AWriterThatSeeksBackWritesTheSameBytesAsToMemory)
{
    const auto audio = testsupport::makeHits ({ 0, 30000 }, 100000, 44100.0);
    juce::WavAudioFormat wav;

    const auto writeWav = [&] (juce::OutputStream* stream)
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, 44100.0, 2, 24, {}, 0));
        return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    };

    juce::MemoryBlock inMemory;
    ASSERT_TRUE (writeWav (new juce::MemoryOutputStream (inMemory, false)));

    const auto target = testsupport::makeTempFolder ("writer").getChildFile ("Bounce.wav");
    WholeFileWriter writer (target);
    ASSERT_TRUE (writeWav (writer.createStreamForOwner().release()));
    ASSERT_TRUE (writer.replaceTarget().wasOk());
    EXPECT_EQ (bytesOf (target), inMemory);
}

TEST (WholeFileWriter, WhatIsNotReplacedLeavesNothingBehind)
{
    const auto folder = testsupport::makeTempFolder ("writer");
    const auto target = folder.getChildFile ("Settings.txt");
    ASSERT_TRUE (target.replaceWithText ("old"));
    ASSERT_TRUE (folder.getChildFile ("Kit/mine.wav").create());

    struct Case { const char* name; std::function<void()> act; };

    const Case cases[] = {
        { "a writer dropped unfinished", [&]
          {
              WholeFileWriter writer (target);
              writer.getStream().writeText ("new", false, false, nullptr);
          } },
        { "a writer finished but not moved", [&]
          {
              WholeFileWriter writer (target);
              writer.getStream().writeText ("new", false, false, nullptr);
              EXPECT_TRUE (writer.finish().wasOk());
          } },
        { "a folder in the target's place", [&]
          {
              EXPECT_TRUE (WholeFileWriter::copyFile (target, folder.getChildFile ("Kit")).failed());
          } },
        { "a folder that is missing", [&]
          {
              EXPECT_TRUE (WholeFileWriter::copyFile (target, folder.getChildFile ("Missing/Settings.txt")).failed());
          } },
        { "a copy asked to stop", [&]
          {
              EXPECT_TRUE (WholeFileWriter::copyFile (target, folder.getChildFile ("Copy.txt"), [] { return true; }).failed());
          } },
    };

    const auto before = testsupport::filesUnder (folder);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.act();
        EXPECT_EQ (testsupport::filesUnder (folder), before);
    }
}
