#pragma once

#include "Clipper.h"
#include "Compressor.h"
#include "EffectRackSlot.h"
#include "HighpassFilter.h"
#include "LowpassFilter.h"
#include "MegaAR1Reverb.h"
#include "MultiSaturation.h"
#include "MultibandCompressor.h"
#include "TapeEffect.h"
#include "VeltrinChorus.h"
#include "VeltrinDelay.h"
#include "VeltrinSaturator.h"
#include "core/PluginState.h"

// One effect rack: ten ordered slots sharing one instance of each of the eleven effects.
class CutwynEffectRack
{
public:
    static constexpr int numSlots = 10;

    enum EffectType { noEffect, vodarE, compressor, delay, reverb, chorus, loFi, highcut, lowcut,
                      clipper, saturate, multiband };

    CutwynEffectRack();
    ~CutwynEffectRack();

    void addSlot (const juce::String& name, EffectRackSlot* slot);
    void assignEffectsToSlots();
    void setSlotOrder (veltrin::IntArrayProperty* order) noexcept { slotOrder = order; }
    veltrin::IntArrayProperty* getSlotOrder() const noexcept { return slotOrder; }
    void bindToParameters (veltrin::PluginState& state, const juce::String& prefix);

    // Runs the enabled slots in the slot order on one stereo block, in place.
    void process (float* left, float* right, int numSamples);
    void prepare (double sampleRate);
    // Clears the effects' audio state; no setting changes.
    void reset();

    // Asks the audio thread to clear a delay or reverb before its next block.
    void requestClear (int effectType) noexcept;

    EffectRackSlot& getSlot (int index) noexcept { return slots[(size_t) juce::jlimit (0, numSlots - 1, index)]; }

    MultiSaturation<2> saturation;
    veltrin::Compressor<float> compressorEffect;
    VeltrinDelay delayEffect;
    MegaAR1Reverb reverbEffect;
    VeltrinChorus chorusEffect;
    TapeEffect tape;
    LowpassFilter lowpass;
    HighpassFilter highpass;
    VeltrinSaturator<2, 2> saturator;
    Clipper clipperEffect;
    MultibandCompressor multibandEffect;

private:
    veltrin::IntArrayProperty* slotOrder = nullptr;
    int slotCount = 0;
    juce::CriticalSection rackLock;
    juce::Array<EffectRackSlot*> slotList;
    std::array<EffectRackSlot, numSlots> slots;
    std::atomic<bool> clearDelay { false }, clearReverb { false };

    JUCE_DECLARE_NON_COPYABLE (CutwynEffectRack)
};
