#pragma once

#include <JuceHeader.h>
#include <limits>

// Number parsing for text that comes from files: like C's atoi (leading spaces, a sign,
// the digits up to the first other character, 0 when there are none), but the value
// saturates instead of overflowing.
namespace textnumbers
{
inline juce::int64 leadingInteger (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    while (p.isWhitespace())
        ++p;

    bool negative = false;

    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    constexpr auto limit = std::numeric_limits<juce::int64>::max() / 10 - 10;
    juce::int64 value = 0;

    while (p.isDigit())
    {
        if (value < limit)
            value = value * 10 + (juce::int64) (*p - '0');

        ++p;
    }

    return negative ? -value : value;
}

inline int leadingInt (const juce::String& text) noexcept
{
    return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                               (juce::int64) std::numeric_limits<int>::max(),
                               leadingInteger (text));
}

// The value of the decimal digits at the end of the text; -1 when it ends in no digit.
inline juce::int64 trailingDigits (const juce::String& text) noexcept
{
    int start = text.length();

    while (start > 0 && juce::CharacterFunctions::isDigit (text[start - 1]))
        --start;

    if (start == text.length())
        return -1;

    return leadingInteger (text.substring (start));
}
} // namespace textnumbers
