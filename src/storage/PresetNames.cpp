#include "PresetNames.h"

#include <cstring>

namespace veltrin
{

namespace
{
    constexpr size_t maxNameBytes = 255;

    // A separator, or what some file system refuses in a name. Everything else (",", "#",
    // "@", ";", "^" ...) is an ordinary character of a name.
    bool refusedInNames (juce::juce_wchar c)
    {
        return c < 32 || c == 127 || juce::CharPointer_ASCII ("/\\:*?\"<>|").indexOf (c) >= 0;
    }
}

namespace PresetNames
{

bool isLegal (const juce::String& name)
{
    if (name.isEmpty() || name.endsWithChar ('.') || name.startsWithChar ('~') || name != name.trim()
        || name.getNumBytesAsUTF8() > maxNameBytes)
        return false;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (refusedInNames (*p))
            return false;

    return true;
}

bool isLegalPresetName (const juce::String& name, const juce::String& presetExtension)
{
    const auto longestExtension = juce::jmax (presetExtension.getNumBytesAsUTF8(), std::strlen (loopExtension),
                                              std::strlen (beatStarterExtension));
    return isLegal (name) && name.getNumBytesAsUTF8() + longestExtension <= maxNameBytes;
}

juce::String legal (const juce::String& name)
{
    juce::String kept;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (! refusedInNames (*p))
            kept += juce::String::charToString (*p);

    kept = kept.trim().trimCharactersAtStart ("~").trimStart();

    // Too long a name loses the end of its stem and keeps a short extension.
    if (kept.getNumBytesAsUTF8() > maxNameBytes)
    {
        const int dot = kept.lastIndexOfChar ('.');
        const auto extension = dot > 0 && kept.length() - dot <= 12 ? kept.substring (dot) : juce::String();
        auto stem = kept.dropLastCharacters (extension.length());

        while (stem.isNotEmpty() && (stem + extension).getNumBytesAsUTF8() > maxNameBytes)
            stem = stem.dropLastCharacters (1);

        kept = stem.trimEnd() + extension;
    }

    kept = kept.trimCharactersAtEnd (". ");
    return isLegal (kept) ? kept : juce::String();
}

} // namespace PresetNames
} // namespace veltrin
