#pragma once

#include <JuceHeader.h>
#include <atomic>
#include <functional>
#include <thread>

namespace testsupport
{
// Plays the role of a plug-in wrapper's audio thread: one block after another, each
// under the processor's callback lock; silence while the processor is suspended,
// otherwise the given block function (which renders and reads what the audio thread may
// read). The optional end function runs on the render thread after the last block.
class HostRenderThread
{
public:
    using BlockFunction = std::function<void (juce::AudioBuffer<float>&, juce::MidiBuffer&)>;

    HostRenderThread (juce::AudioProcessor& processor, BlockFunction onBlock, std::function<void()> onEnd = {},
                      int blockSize = 256);
    // Stops and joins.
    ~HostRenderThread();

    void stop() noexcept { stopRequested = true; }

    std::atomic<int> renderedBlocks { 0 }, silentBlocks { 0 };

private:
    void run();

    juce::AudioProcessor& processor;
    const BlockFunction onBlock;
    const std::function<void()> onEnd;
    const int blockSize;
    std::atomic<bool> stopRequested { false };
    std::thread thread;
};
} // namespace testsupport
