#include "BPMAndTimeSignature.h"

namespace veltrin
{

BPMAndTimeSignature::BPMAndTimeSignature()
{
    startTimer (100);
}

BPMAndTimeSignature::~BPMAndTimeSignature()
{
    stopTimer();
}

void BPMAndTimeSignature::addListener (Listener* l)
{
    listeners.add (l); // ignores null and duplicates
}

void BPMAndTimeSignature::removeListener (Listener* l)
{
    listeners.remove (l);
}

void BPMAndTimeSignature::setTempo (double newBpm, int num, int den) noexcept
{
    if (! isValidTempo (newBpm) || num < 1 || den < 1)
        return;

    if (newBpm == bpm.load() && num == numerator.load() && den == denominator.load())
        return;

    bpm.store (newBpm);
    reciprocal.store (1.0 / newBpm);
    numerator.store (num);
    denominator.store (den);
    changed.store (true); // raised only after the values are in place
}

void BPMAndTimeSignature::timerCallback()
{
    if (! changed.load())
        return;

    const double b = bpm.load();
    const int n = numerator.load(), d = denominator.load();
    listeners.call ([&] (Listener& l) { l.tempoChanged (b, n, d); });

    // Lowered after the listeners were told, unless a newer tempo arrived meanwhile:
    // that one stays pending for the next tick instead of being lost.
    if (b == bpm.load() && n == numerator.load() && d == denominator.load())
        changed.store (false);
}

} // namespace veltrin
