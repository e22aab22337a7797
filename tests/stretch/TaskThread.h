#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace stretchtest
{
// A thread that runs what it is handed, one task at a time, until it ends: a host's render
// thread, the worker or the message thread, as a test casts it. post() hands a task on and
// returns at once; wait() returns once every task handed on has run; run() does both.
class TaskThread
{
public:
    TaskThread() : thread ([this] { loop(); }) {}
    ~TaskThread() { end(); }

    void post (std::function<void()> task)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return pending == nullptr && ! running; });
        pending = std::move (task);
        changed.notify_all();
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait (lock, [this] { return pending == nullptr && ! running; });
    }

    void run (std::function<void()> task)
    {
        post (std::move (task));
        wait();
    }

    void end()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ending = true;
        }
        changed.notify_all();

        if (thread.joinable())
            thread.join();
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock (mutex);

        while (true)
        {
            changed.wait (lock, [this] { return ending || pending != nullptr; });

            if (pending == nullptr)
                return;

            auto task = std::move (pending);
            pending = nullptr;
            running = true;
            lock.unlock();
            task();
            lock.lock();
            running = false;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> pending;
    bool running = false, ending = false;
    std::thread thread;
};
} // namespace stretchtest
