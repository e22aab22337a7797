/*
 * Runs a stereo block in place through a user-ordered chain of slots that share one set of effect
 * objects. The constructor gives each slot pointers to the same effects, and parameter callbacks
 * then choose a slot's effect, switch it on or off and adjust the shared settings. process() first
 * carries out pending clear requests, then walks the slot order and lets each effect run at most
 * once. Because the effects are shared, a setting applies to whichever slot runs the effect. A
 * slot order must be set before any slot is processed.
 */
#include "CutwynEffectRack.h"

CutwynEffectRack::CutwynEffectRack()
{
    // Slots keep a link to this rack, which is why the rack must stay at one address.
    for (auto& slot : slots)
        slot.setRack (this);

    assignEffectsToSlots();

    for (int i = 0; i < numSlots; ++i)
        addSlot ("Slot" + juce::String (i + 1), &slots[(size_t) i]);

    // setKnee() does not recompute the curve itself, so an update has to follow it. The 2:1 ratio
    // is also the fallback of the compRatio callback below.
    compressorEffect.setRatio (2.0f);
    compressorEffect.setKnee (2.0f);
    compressorEffect.updateGainCurve();
    compressorEffect.setMakeUp (0.0f);
    compressorEffect.updateGainCurve();
    compressorEffect.setFixedRelease (false);
    compressorEffect.updateGainCurve();

    delayEffect.setMaximumDelay (882000);
}

CutwynEffectRack::~CutwynEffectRack() = default;

// Appends a slot without taking ownership. Its position in the list is the index that the slot
// order refers to, so the order of these calls matters.
void CutwynEffectRack::addSlot (const juce::String& name, EffectRackSlot* slot)
{
    const juce::ScopedLock sl (rackLock);
    slot->setName (name);
    slotList.add (slot);
    ++slotCount;
}

void CutwynEffectRack::assignEffectsToSlots()
{
    // Indexed by EffectType, so the entries must stay in the enum's order. Entry 0 is noEffect and
    // is skipped by the loop below. Note that highcut maps to the lowpass and lowcut to the
    // highpass.
    veltrin::AudioComponent* table[EffectRackSlot::numEffectTypes] = {
        nullptr, &saturation, &compressorEffect, &delayEffect, &reverbEffect, &chorusEffect, &tape,
        &lowpass, &highpass, &clipperEffect, &saturator, &multibandEffect
    };

    for (auto& slot : slots)
        for (int t = 1; t < EffectRackSlot::numEffectTypes; ++t)
            slot.setEffect (t, table[t]);
}

// Only raises a flag, so the caller does not touch the effect's buffers. Repeated requests before
// the next block collapse into one, and other effect types are ignored.
void CutwynEffectRack::requestClear (int effectType) noexcept
{
    if (effectType == delay)
        clearDelay = true;
    else if (effectType == reverb)
        clearReverb = true;
}

void CutwynEffectRack::process (float* left, float* right, int numSamples)
{
    // exchange() reads and lowers the flag in one step, so a request that arrives during the clear
    // is kept for the next block. This comes before the early return, so clears work without a
    // slot order too.
    if (clearDelay.exchange (false))
        delayEffect.clear();

    if (clearReverb.exchange (false))
        reverbEffect.clear();

    // Without an order the audio passes through unchanged.
    if (slotOrder == nullptr)
        return;

    // One snapshot of the order per block; a reorder takes effect at the next block.
    int order[veltrin::IntArrayProperty::size];
    slotOrder->copyTo (order);

    // An effect instance runs at most once per block: in the first enabled slot that holds it.
    bool used[EffectRackSlot::numEffectTypes] = {};

    // The order lists slot indices by position: one that begins 2, 0, 1 runs Slot3, then Slot1,
    // then Slot2.
    for (int i = 0; i < juce::jmin (slotCount, veltrin::IntArrayProperty::size); ++i)
    {
        // An index outside the list skips just this position, so a damaged order cannot read past
        // the slots.
        if (! juce::isPositiveAndBelow (order[i], slotList.size()))
            continue;

        auto* slot = slotList.getUnchecked (order[i]);

        // Tested before the effect is marked as used, so a disabled slot does not claim it: if two
        // slots hold the delay and the first is off, the second runs it.
        if (! slot->isEnabled())
            continue;

        const int type = slot->getEffectType();

        // Slots without an effect claim nothing, so several can be enabled at once; the test also
        // keeps negative types from indexing used.
        if (type > 0)
        {
            if (used[type])
                continue;

            used[type] = true;
        }

        slot->processStereo (left, right, numSamples);
    }

    // A compressor that ran in no slot (switched off, or its slot given another effect)
    // shows no reduction instead of freezing at its last reading.
    if (! used[compressor])
        compressorEffect.clearMeterReading();

    if (! used[multiband])
        multibandEffect.clearMeterReadings();
}

void CutwynEffectRack::prepare (double sampleRate)
{
    saturation.setSampleRate (sampleRate);
    compressorEffect.setSampleRate (sampleRate);
    delayEffect.setSampleRate (sampleRate);
    reverbEffect.setSampleRate (sampleRate);
    chorusEffect.setSampleRate (sampleRate);
    tape.setSampleRate (sampleRate);
    lowpass.setSampleRate (sampleRate);
    highpass.setSampleRate (sampleRate);
    clipperEffect.setSampleRate (sampleRate);
    multibandEffect.setSampleRate (sampleRate);
    multibandEffect.setCrossoverFrequencies();
    // Both calls derive their values from the compressor's stored sample rate, so they must follow
    // its setSampleRate() above.
    compressorEffect.setAttackExponent();
    compressorEffect.setReleaseScale (0.024f);
}

void CutwynEffectRack::reset()
{
    saturation.reset();
    delayEffect.clear();
    reverbEffect.clear();
    lowpass.reset();
    highpass.reset();
    saturator.reset();
    multibandEffect.reset();
}

// Connects each parameter, named prefix plus suffix, to its setter. The prefix lets several racks
// share one state. The callbacks capture this rack, so it must outlive any further calls to them.
void CutwynEffectRack::bindToParameters (veltrin::PluginState& state, const juce::String& prefix)
{
    auto bind = [&] (const juce::String& suffix, std::function<void (float)> cb)
    {
        state.addParameterListener (prefix + suffix, std::move (cb), true);
    };

    // List choices arrive as floats; rounding keeps a value such as 2.9999 from being truncated to
    // 2.
    auto listItem = [] (float x) { return juce::roundToIntAccurate ((double) x); };

    // n is captured by value, because the callback runs after the loop variable is gone.
    for (int n = 0; n < numSlots; ++n)
        bind ("fxS" + juce::String (n + 1) + "On", [this, n] (float x) { slots[(size_t) n].setEnabled (x != 0.0f); });

    // List items count from 1 while effect types count from 0: item 1 is noEffect and item 4 is
    // delay.
    for (int n = 0; n < numSlots; ++n)
        bind ("fxS" + juce::String (n + 1) + "fx", [this, n, listItem] (float x) { slots[(size_t) n].setEffectType (listItem (x) - 1); });

    bind ("distAmt", [this] (float x) { saturation.setAmount (x); });
    bind ("compRatio", [this, listItem] (float x)
    {
        // Item 1 selects 4:1 and item 2 selects 10:1; other values give 2:1.
        const int k = listItem (x);
        compressorEffect.setRatio (k == 1 ? 4.0f : (k == 2 ? 10.0f : 2.0f));
    });
    bind ("compThresh", [this] (float x) { compressorEffect.setThreshold (x); });
    bind ("compMakeUp", [this] (float x) { compressorEffect.setMakeUp (x); });
    bind ("dspe", [this] (float x) { delayEffect.setRate (x); });
    bind ("dfee", [this] (float x) { delayEffect.setFeedback (x); });
    bind ("dLcut", [this] (float x) { delayEffect.setLowCut (x); });
    bind ("dDamp", [this] (float x) { delayEffect.setDamping (x); });
    bind ("dMod", [this] (float x) { delayEffect.setDetune (x); });
    bind ("dmix", [this] (float x) { delayEffect.setOutputGain (x); });
    bind ("dPingPong", [this] (float x) { delayEffect.setPingPong (x != 0.0f); });
    bind ("verbSize", [this] (float x) { reverbEffect.setSize (x); });
    bind ("verbPreDelay", [this] (float x) { reverbEffect.setPreDelay (x); });
    bind ("verbWidth", [this] (float x) { reverbEffect.setWidth (x); });
    bind ("verbDamp", [this] (float x) { reverbEffect.setDamping (x); });
    bind ("verbHighcut", [this] (float x) { reverbEffect.setHighCut (x); });
    bind ("verbMix", [this] (float x) { reverbEffect.setMix (x); });
    bind ("chorRate", [this] (float x) { chorusEffect.setRate (x); });
    bind ("chorDepth", [this] (float x) { chorusEffect.setDepth (x); });
    bind ("chorMix", [this] (float x) { chorusEffect.setMix (x); });
    bind ("chorLowpass", [this] (float x) { chorusEffect.setSplitFrequency (x); });
    bind ("anaNoiseGain", [this] (float x) { tape.setNoiseGain (x); });
    bind ("wowRate", [this] (float x) { tape.setWowRate (x); });
    bind ("wowDepth", [this] (float x) { tape.setWowDepth (x); });
    bind ("flutRate", [this] (float x) { tape.setFlutterRate (x); });
    bind ("flutDepth", [this] (float x) { tape.setFlutterDepth (x); });
    // These parameter names run opposite to the EffectType names: "lowcut" sets the lowpass, which
    // the effect table holds under highcut, and "highcut" sets the highpass.
    bind ("lowcut", [this] (float x) { lowpass.setCutoff (x); });
    bind ("lowRes", [this] (float x) { lowpass.setResonance (x); });
    bind ("highcut", [this] (float x) { highpass.setCutoff (x); });
    bind ("highRes", [this] (float x) { highpass.setResonance (x); });
    bind ("inflaPos", [this] (float x) { saturator.setPositiveDrive (x); });
    bind ("inflaNeg", [this] (float x) { saturator.setNegativeDrive (x); });
    bind ("clipThresh", [this] (float x) { clipperEffect.setThreshold (x); });
    bind ("clipGain", [this] (float x) { clipperEffect.setGain (x); });
    // Band indices are 0 for low, 1 for mid and 2 for high.
    bind ("lowGain", [this] (float x) { multibandEffect.setBandGain (0, x); });
    bind ("lowThresh", [this] (float x) { multibandEffect.setBandThreshold (0, x); });
    bind ("midGain", [this] (float x) { multibandEffect.setBandGain (1, x); });
    bind ("midThresh", [this] (float x) { multibandEffect.setBandThreshold (1, x); });
    bind ("highGain", [this] (float x) { multibandEffect.setBandGain (2, x); });
    bind ("highThresh", [this] (float x) { multibandEffect.setBandThreshold (2, x); });
}
