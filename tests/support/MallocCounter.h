#pragma once

#include <cstddef>

namespace testsupport
{
// Counts malloc, calloc and realloc calls of the current thread while alive. JUCE's
// containers (arrays, MIDI buffers, audio buffers) allocate through these rather than
// operator new, which the shared allocation counter watches. Not available in
// sanitizer builds, whose runtime owns malloc: isAvailable() is then false.
class ScopedMallocCounter
{
public:
    ScopedMallocCounter();
    ~ScopedMallocCounter();

    std::size_t getCount() const;
    static bool isAvailable();

private:
    std::size_t start;
    bool wasCounting;
};
} // namespace testsupport
