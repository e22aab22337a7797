#pragma once

#include "CutwynEffectRack.h"

// The processor's four racks: "M" on the main bus, "FX1".."FX3" on the rack buses.
class EffectRackHolder
{
public:
    EffectRackHolder (juce::AudioBuffer<float>& bus0, juce::AudioBuffer<float>& bus1,
                      juce::AudioBuffer<float>& bus2, juce::AudioBuffer<float>& bus3);

    void setSlotOrders (veltrin::IntArrayProperty* order1, veltrin::IntArrayProperty* order2,
                        veltrin::IntArrayProperty* order3, veltrin::IntArrayProperty* order4);
    void bindToParameters (veltrin::PluginState& state);
    void prepare (double sampleRate);
    void reset();

    // Runs the rack of bus b (0 main, 1..3 FX1..FX3) over its bus.
    void process (int b, int numSamples) { racks[(size_t) b].process (left[b], right[b], numSamples); }

    CutwynEffectRack& getRack (int index) noexcept { return racks[(size_t) juce::jlimit (0, 3, index)]; }

private:
    std::array<CutwynEffectRack, 4> racks;
    float* left[4];
    float* right[4];

    JUCE_DECLARE_NON_COPYABLE (EffectRackHolder)
};
