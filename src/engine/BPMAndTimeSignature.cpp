#include "BPMAndTimeSignature.h"

#include <chrono>
#include <thread>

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

void BPMAndTimeSignature::holdForBlocks() noexcept
{
    if (heldForBlocks.exchange (true))
        return;

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (noticeWaitMs);

    while (telling.load() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
}

void BPMAndTimeSignature::releaseFromBlocks() noexcept
{
    heldForBlocks = false;
}

void BPMAndTimeSignature::timerCallback()
{
    telling = true;

    // Lowered before the values are read: a tempo stored from now on raises it again and is
    // told at the next tick, so none is lost (lowering it after telling could swallow one
    // that arrived between the last read and the lowering). While blocks hold the tempo it
    // stays raised.
    if (! heldForBlocks.load() && changed.exchange (false))
    {
        const double b = bpm.load();
        const int n = numerator.load(), d = denominator.load();
        listeners.call ([&] (Listener& l) { l.tempoChanged (b, n, d); });
    }

    telling = false;
}

} // namespace veltrin
