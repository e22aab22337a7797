#pragma once

#include <JuceHeader.h>
#include <atomic>

namespace veltrin
{

// An asynchronous update that any thread may ask for, the audio thread included. Asked on
// the message thread, it is posted at once, as juce::AsyncUpdater does. Asked on any other
// thread, it only raises an atomic flag (no lock, no allocation, no message): one timer on the
// message thread, shared by every updater of the process, exchanges the flag and runs the
// update, which then reads the newest values, so no request is lost. Requests that come
// before the update runs make one update.
class RealtimeAsyncUpdater : private juce::AsyncUpdater
{
public:
    RealtimeAsyncUpdater();
    ~RealtimeAsyncUpdater() override;

    // Any thread.
    void triggerRealtimeUpdate() noexcept;
    void cancelRealtimeUpdate() noexcept;
    // Any thread: asks for the update at the timer's next look, never sooner (an update
    // that finds it is not due yet hands itself on this way).
    void deferRealtimeUpdate() noexcept { flag.store (true); }
    bool isRealtimeUpdatePending() const noexcept;

    // Message thread: runs a pending update now.
    void handleRealtimeUpdateNow();

    // Any thread, without a lock: whether this is the message thread. JUCE's own test takes a
    // mutex that the message thread holds on every one of its own tests, so an audio thread
    // asking it would wait whenever the message thread is preempted there.
    static bool isMessageThread() noexcept
    {
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        return mm != nullptr && mm->getCurrentMessageThread() == juce::Thread::getCurrentThreadId();
    }

    // How often the shared timer looks for raised flags.
    static constexpr int pollMilliseconds = 20;

protected:
    // Message thread.
    virtual void handleRealtimeUpdate() = 0;

private:
    class Poller;
    friend class Poller;

    void handleAsyncUpdate() override;
    bool takeFlag() noexcept { return flag.load (std::memory_order_relaxed) && flag.exchange (false); }

    std::atomic<bool> flag { false };
    juce::SharedResourcePointer<Poller> poller;

    JUCE_DECLARE_NON_COPYABLE (RealtimeAsyncUpdater)
};

} // namespace veltrin
