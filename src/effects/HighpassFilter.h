#pragma once

#include "LowpassFilter.h"

// Resonant high-pass filter ("Lowcut"): the same filter with the high-pass response,
// sharing its resonance mapping and its cutoff limit.
class HighpassFilter : public LowpassFilter
{
public:
    HighpassFilter() : LowpassFilter (juce::dsp::StateVariableTPTFilterType::highpass, 30.0f) {}
};
