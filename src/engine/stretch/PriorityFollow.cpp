#include "PriorityFollow.h"

#ifndef SCHED_RESET_ON_FORK
 #define SCHED_RESET_ON_FORK 0x40000000
#endif

PriorityFollow::Class PriorityFollow::targetUnder (Class audio, Class start) noexcept
{
    if (! audio.isRealtime())
        return start;

    // One step below; below the lowest real-time priority there is only the ordinary class.
    if (audio.priority >= 2)
        return { audio.policy, audio.priority - 1 };

    return { SCHED_OTHER, 0 };
}

bool PriorityFollow::readCallingThread (Class& result) noexcept
{
    const int policy = sched_getscheduler (0);
    sched_param param {};

    if (policy < 0 || sched_getparam (0, &param) != 0)
        return false;

    result.policy = policy & ~SCHED_RESET_ON_FORK;
    result.priority = result.isRealtime() ? param.sched_priority : 0;
    return true;
}

bool PriorityFollow::expediteTarget (Class& target) const noexcept
{
    if (! hasCurrent || ! current.audio.isRealtime())
        return false;

    constexpr int highest = 99;   // of both real-time classes, on Linux
    target = { current.audio.policy, current.audio.priority < highest ? current.audio.priority + 1 : highest };
    return true;
}

void PriorityFollow::restart (Class startClass) noexcept
{
    start = startClass;
    hasApplied = hasCurrent = false;
    slots = {};
    nextSlot = 0;
}

PriorityFollow::Known* PriorityFollow::find (int thread) noexcept
{
    if (thread == 0)
        return nullptr;

    for (auto& k : slots)
        if (k.thread == thread)
            return &k;

    return nullptr;
}
