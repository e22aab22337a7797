#include "HostRenderThread.h"

namespace testsupport
{
HostRenderThread::HostRenderThread (juce::AudioProcessor& p, BlockFunction block, std::function<void()> end, int size)
    : processor (p), onBlock (std::move (block)), onEnd (std::move (end)), blockSize (size)
{
    thread = std::thread ([this] { run(); });
}

HostRenderThread::~HostRenderThread()
{
    stop();
    thread.join();
}

void HostRenderThread::run()
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);

    while (! stopRequested)
    {
        {
            const juce::ScopedLock sl (processor.getCallbackLock());

            if (processor.isSuspended())
            {
                buffer.clear();
                ++silentBlocks;
            }
            else
            {
                onBlock (buffer, midi);
                ++renderedBlocks;
            }
        }

        std::this_thread::yield();
    }

    if (onEnd)
        onEnd();
}
} // namespace testsupport
