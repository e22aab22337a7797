#pragma once

#include <atomic>

// The settings of one slice position of the loop. The editor writes them, the slice
// voices read them while they play, so every field is a single atomic word.
struct SliceSettings
{
    static constexpr float defaultFadeIn = 0.001f;
    static constexpr float defaultFadeOut = 0.01f;

    std::atomic<float> fadeIn { defaultFadeIn };
    std::atomic<float> fadeOut { defaultFadeOut };
    std::atomic<bool> loop { false };
    std::atomic<bool> reverse { false };
    std::atomic<double> pitch { 0.0 };      // semitones
    std::atomic<double> detune { 0.0 };     // semitones (the editor shows cents)
    std::atomic<int> spare { 0 };           // kept and stored with the record

    void resetToDefaults() noexcept
    {
        fadeIn = defaultFadeIn;
        fadeOut = defaultFadeOut;
        loop = false;
        reverse = false;
        pitch = 0.0;
        detune = 0.0;
        spare = 0;
    }
};
