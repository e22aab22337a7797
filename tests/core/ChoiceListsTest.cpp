/*
 * Pins the positions of entries in the choice lists, because other code finds names and slicer
 * keywords by index.
 */
#include <gtest/gtest.h>
#include "core/ChoiceLists.h"

TEST (ChoiceLists, NoteNamesRunFromC2ToB9)
{
    ChoiceLists lists;
    lists.fill();

    // Eight octaves of 12 names: C4 is at 2 * 12 = 24, B9 at 7 * 12 + 11 = 95.
    ASSERT_EQ (lists.noteNames.size(), 96);
    EXPECT_EQ (lists.noteNames[0], "C2");
    EXPECT_EQ (lists.noteNames[24], "C4");
    EXPECT_EQ (lists.noteNames[95], "B9");
    EXPECT_EQ (lists.findNoteName ("C3") + 24, 36);
    EXPECT_EQ (lists.findNoteName ("c2"), -1); // exact and case-sensitive
}

TEST (ChoiceLists, SliceModesShareTheirIndexWithTheSlicerKeywords)
{
    ChoiceLists lists;
    lists.fill();

    ASSERT_EQ (lists.sliceModes.size(), ChoiceLists::numSliceModes);
    // Inserting a mode in one list alone would shift this pair apart.
    EXPECT_EQ (lists.sliceModes[7], "Auto: Veltrin Cutwyn");
    EXPECT_STREQ (ChoiceLists::sliceKeywords[7], "mkl");
    EXPECT_STREQ (ChoiceLists::sliceKeywords[13], "energy");
    ASSERT_EQ (lists.effectTypes.size(), 12);
    EXPECT_EQ (lists.effectTypes[0], "No Effect");
    EXPECT_EQ (lists.effectTypes[11], "Multiband");
}
