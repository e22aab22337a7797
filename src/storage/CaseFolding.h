#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// How a drive that takes two names differing only in case for one compares names: exFAT by
// the up-case table every volume carries, FAT32 and NTFS alike, character by character,
// each by its upper case, letters outside ASCII included. This folds every character that
// has a simple upper-case mapping in Unicode (14.0; scripts/upper-case-table.pl makes the
// table), in the Basic Multilingual Plane and beyond it, which holds what such a drive's
// table folds: two names a drive takes for one have one key here. It does not depend on
// the program's locale.
//
// Any thread; no file work.
namespace CaseFolding
{
    // A character's simple upper case (itself where it has none).
    juce::juce_wchar upperCaseOf (juce::juce_wchar c);

    // The name as such a drive compares it: each character by its upper case.
    juce::String keyOf (const juce::String& name);
}

} // namespace veltrin
