/*
 * Stores the channel pointers of four stereo buses at construction and passes set-up calls to the
 * racks by index, so bus b goes through rack b. The buses must outlive this object and must not be
 * resized later, because process uses the stored pointers without asking the buffers again.
 */
#include "EffectRackHolder.h"

EffectRackHolder::EffectRackHolder (juce::AudioBuffer<float>& bus0, juce::AudioBuffer<float>& bus1,
                                    juce::AudioBuffer<float>& bus2, juce::AudioBuffer<float>& bus3)
{
    juce::AudioBuffer<float>* buses[] = { &bus0, &bus1, &bus2, &bus3 };

    for (int b = 0; b < 4; ++b)
    {
        // Channels 0 and 1 must already exist in the bus at this point.
        left[b] = buses[b]->getWritePointer (0);
        right[b] = buses[b]->getWritePointer (1);
    }
}

void EffectRackHolder::setSlotOrders (veltrin::IntArrayProperty* order1, veltrin::IntArrayProperty* order2,
                                      veltrin::IntArrayProperty* order3, veltrin::IntArrayProperty* order4)
{
    racks[0].setSlotOrder (order1);
    racks[1].setSlotOrder (order2);
    racks[2].setSlotOrder (order3);
    racks[3].setSlotOrder (order4);
}

void EffectRackHolder::bindToParameters (veltrin::PluginState& state)
{
    // The order follows the bus index: i = 2 binds racks[2] under "FX2".
    static const char* const prefixes[] = { "M", "FX1", "FX2", "FX3" };

    for (int i = 0; i < 4; ++i)
        racks[(size_t) i].bindToParameters (state, prefixes[i]);
}

void EffectRackHolder::prepare (double sampleRate)
{
    for (auto& r : racks)
        r.prepare (sampleRate);
}

void EffectRackHolder::reset()
{
    for (auto& r : racks)
        r.reset();
}
