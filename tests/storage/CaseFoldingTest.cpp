#include <gtest/gtest.h>
#include <map>
#include "storage/CaseFolding.h"
#include "support/TestSupport.h"

using veltrin::CaseFolding::keyOf;
using veltrin::CaseFolding::upperCaseOf;

namespace
{
// The up-case table that mkfs.exfat writes into a new volume, as the volume holds it: for each
// character of the Basic Multilingual Plane that the drive folds, its upper case. Empty where
// no volume can be made here (the reason in why).
std::map<juce::juce_wchar, juce::juce_wchar> exfatUpCaseTable (juce::String& why)
{
    std::map<juce::juce_wchar, juce::juce_wchar> folds;
    const auto image = testsupport::makeTempFolder ("exfat").getChildFile ("volume.img");
    juce::ChildProcess mkfs;

    if (! juce::File ("/usr/sbin/mkfs.exfat").existsAsFile() || ! image.replaceWithData (juce::MemoryBlock (32 << 20, true).getData(), 32 << 20)
        || ! mkfs.start (juce::StringArray { "/usr/sbin/mkfs.exfat", image.getFullPathName() }) || ! mkfs.waitForProcessToFinish (60000)
        || mkfs.getExitCode() != 0)
    {
        why = "mkfs.exfat (exfatprogs) cannot make a volume here";
        return folds;
    }

    juce::MemoryBlock bytes;
    image.loadFileAsData (bytes);
    const auto* d = static_cast<const juce::uint8*> (bytes.getData());
    const auto u32 = [d] (size_t at) { return juce::ByteOrder::littleEndianInt (d + at); };

    // The boot sector: sector and cluster sizes, where the clusters begin, the root folder's cluster.
    const size_t sector = (size_t) 1 << d[108], cluster = sector << d[109];
    const size_t heap = u32 (88) * sector, root = heap + (u32 (96) - 2) * cluster;

    for (size_t entry = root; entry < root + cluster; entry += 32)
    {
        // The up-case table's entry: its first cluster and length; the table runs identity
        // mappings together as 0xffff and their count.
        if (d[entry] != 0x82)
            continue;

        const auto* table = d + heap + (u32 (entry + 20) - 2) * cluster;
        const auto length = (size_t) juce::ByteOrder::littleEndianInt64 (d + entry + 24) / 2;
        juce::juce_wchar c = 0;

        for (size_t i = 0; i < length; ++i)
        {
            const auto value = juce::ByteOrder::littleEndianShort (table + 2 * i);

            if (value == 0xffff && i + 1 < length)
                c += juce::ByteOrder::littleEndianShort (table + 2 * ++i);
            else if (value != c++)
                folds[c - 1] = value;
        }
    }

    if (folds.empty())
        why = "the volume holds no up-case table that this test can read";

    return folds;
}
} // namespace

// Every two characters that an exFAT volume takes for one (each the upper case of the other
// by its up-case table, or both of a third) have one key, so two names a drive takes for
// one are never both planned for it; the key does not depend on the program's locale.
TEST (CaseFolding, EveryTwoCharactersAnExfatVolumeFoldsIntoOneHaveOneKey)
{
    juce::String why;
    const auto folds = exfatUpCaseTable (why);

    if (folds.empty())
        GTEST_SKIP() << why;

    EXPECT_GT (folds.size(), 800u);
    juce::StringArray apart;

    for (const auto& [c, upper] : folds)
        if (upperCaseOf (c) != upperCaseOf (upper))
            apart.add (juce::String::toHexString ((int) c) + " and " + juce::String::toHexString ((int) upper));

    EXPECT_TRUE (apart.isEmpty()) << "folded by the drive, keyed apart: " << apart.joinIntoString (", ");
}

// Names as such a drive compares them: each letter by its upper case, in ASCII and beyond it,
// in and beyond the Basic Multilingual Plane; what has no case stays, and so does the form
// of a letter (composed or decomposed), which the drive does not change either.
TEST (CaseFolding, ANameIsKeyedLetterByLetter)
{
    struct Row
    {
        const char* a;
        const char* b;
        bool oneKey;
    };

    const Row rows[] = {
        { "Kick", "KICK", true },
        { "\xc3\x84ther", "\xc3\xa4ther", true },            // Äther, äther
        { "\xce\xa9mega", "\xcf\x89mega", true },            // Ωmega, ωmega
        { "\xd0\x91\xd0\xb0\xd1\x81", "\xd0\xb1\xd0\x90\xd0\xa1", true },   // Бас, бАС
        { "\xf0\x90\x90\x80", "\xf0\x90\x90\xa8", true },    // Deseret, beyond the plane
        { "Caf\xc3\xa9", "Cafe\xcc\x81", false },            // composed and decomposed
        { "Stra\xc3\x9f" "e", "STRASSE", false },            // ß has no single upper case
        { "Pad 1", "Pad 2", false },
    };

    for (const auto& row : rows)
    {
        const auto a = juce::String (juce::CharPointer_UTF8 (row.a)), b = juce::String (juce::CharPointer_UTF8 (row.b));
        EXPECT_EQ (keyOf (a) == keyOf (b), row.oneKey) << a << " / " << b;
    }

    EXPECT_EQ (keyOf ("Pad (2).cutwyn"), "PAD (2).CUTWYN");
}
