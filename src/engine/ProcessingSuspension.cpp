#include "ProcessingSuspension.h"

namespace
{
    struct Entry
    {
        juce::AudioProcessor* processor;
        int depth;
        bool ownsFlag;
    };

    // The engine's suspensions in progress, per processor.
    struct SuspensionTable
    {
        juce::CriticalSection lock;
        juce::Array<Entry> entries;

        int indexOf (juce::AudioProcessor* p) const
        {
            for (int i = 0; i < entries.size(); ++i)
                if (entries.getReference (i).processor == p)
                    return i;

            return -1;
        }
    };

    SuspensionTable& table()
    {
        static SuspensionTable t;
        return t;
    }
}

ScopedProcessingSuspension::ScopedProcessingSuspension (juce::AudioProcessor* p)
    : processor (p)
{
    if (processor == nullptr)
        return;

    // The callback lock first (as the wrappers and suspendProcessing take it), then the table.
    const juce::ScopedLock callback (processor->getCallbackLock());
    auto& t = table();
    const juce::ScopedLock sl (t.lock);

    const int index = t.indexOf (processor);

    if (index >= 0)
    {
        ++t.entries.getReference (index).depth;
        return;
    }

    const bool owns = ! processor->isSuspended();

    if (owns)
        processor->suspendProcessing (true);

    t.entries.add ({ processor, 1, owns });
}

ScopedProcessingSuspension::~ScopedProcessingSuspension()
{
    if (processor == nullptr)
        return;

    const juce::ScopedLock callback (processor->getCallbackLock());
    auto& t = table();
    const juce::ScopedLock sl (t.lock);

    const int index = t.indexOf (processor);

    if (index < 0)
    {
        jassertfalse;
        return;
    }

    auto& e = t.entries.getReference (index);

    if (--e.depth > 0)
        return;

    const bool owns = e.ownsFlag;
    t.entries.remove (index);

    if (owns)
        processor->suspendProcessing (false);
}
