/*
 * Holds one process-wide filter under a mutex and asks it about each offered change; with none
 * set, every change goes ahead.
 */
#include "StorageSteps.h"

#include <cerrno>
#include <mutex>

namespace veltrin
{

namespace
{
    std::mutex filterLock;
    std::function<bool (const StorageSteps::Step&)> stepFilter;
}

namespace StorageSteps
{

void setFilter (std::function<bool (const Step&)> filter)
{
    const std::lock_guard<std::mutex> guard (filterLock);
    stepFilter = std::move (filter);
}

bool offer (Change change, const juce::File& file, const juce::File& target)
{
    // Called on a copy outside the lock, so a slow or throwing filter holds up no other thread.
    std::function<bool (const Step&)> filter;

    {
        const std::lock_guard<std::mutex> guard (filterLock);
        filter = stepFilter;
    }

    if (filter == nullptr || filter ({ change, file, target }))
        return true;

    // Set last, since callers read errno after a refusal.
    errno = ENOSPC;
    return false;
}

} // namespace StorageSteps
} // namespace veltrin
