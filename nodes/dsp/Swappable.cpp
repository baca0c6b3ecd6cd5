/*
 * Runs one shared worker thread that clears spare storage ahead of time, so the audio thread can
 * exchange instead of clearing. registerSwappable starts the worker and lists the object; the
 * worker fills each spare whose ready flag is false, then sets the flag. instantClear and
 * swapIfReady swap, lower the flag and notify. The flag decides who may touch the spare: the
 * worker while it is false, the swapping thread while it is true.
 */
#include "nodes/dsp/Swappable.h"

#include <algorithm>
#include <chrono>

namespace
{
// The worker also looks for work this often, so a wake-up lost by the audio thread's
// lock-free notify only delays a refill.
constexpr auto workerRecheckInterval = std::chrono::milliseconds (50);
} // namespace

Swappable::Swappable()
{
    ready.store (false);
    instanceCount.fetch_add (1);
}

// The derived part is already destroyed here, so removeSwapJob must have run before, or the worker
// could call fillSwapSpace on a dead object.
Swappable::~Swappable()
{
    std::thread finished;
    {
        std::lock_guard<std::mutex> lifecycle (lifecycleMutex);
        if (instanceCount.fetch_sub (1) != 1 || ! workerRunning.exchange (false))
            return;
        {
            // Taking cvMutex orders the flag before the worker's next check, so the wake-up
            // cannot fall between its check and its sleep.
            std::lock_guard<std::mutex> cv (cvMutex);
        }
        refillCV.notify_all();
        // Joining under lifecycleMutex keeps a concurrent registration from assigning workerThread
        // while it is still joinable. runWorkerThread itself does not take that mutex.
        if (workerThread.joinable())
            workerThread.join();
    }
}

void Swappable::registerSwappable()
{
    {
        std::lock_guard<std::mutex> lifecycle (lifecycleMutex);
        bool expected = false;
        if (workerRunning.compare_exchange_strong (expected, true))
        {
            try
            {
                workerThread = threadStarter.load() (&Swappable::runWorkerThread);
            }
            catch (...)
            {
                // Otherwise the flag would claim a running worker and later objects would not
                // start one. The object is not listed yet, so the throw leaves no dangling
                // pointer.
                workerRunning.store (false);
                throw;
            }
        }
    }
    addSwapJob (this);
    refillCV.notify_one();
    fillMainSpace();
}

void Swappable::addSwapJob (Swappable* object)
{
    std::lock_guard<std::mutex> lock (swappableMutex);
    swappables.push_back (object);
}

void Swappable::removeSwapJob (Swappable* object)
{
    std::lock_guard<std::mutex> lock (swappableMutex);
    swappables.erase (std::remove (swappables.begin(), swappables.end(), object), swappables.end());
}

void Swappable::notifyWorker() noexcept
{
    refillCV.notify_one();
}

void Swappable::instantClear() noexcept
{
    if (ready.load (std::memory_order_acquire))
    {
        // The swap comes before the flag is lowered: in the other order the worker could start
        // clearing storage that is still being exchanged.
        swap();
        ready.exchange (false);
        notifyWorker();
    }
    else
    {
        fillMainSpace();
    }
}

bool Swappable::swapIfReady() noexcept
{
    if (! ready.load (std::memory_order_acquire))
        return false;
    swap();
    ready.exchange (false);
    notifyWorker();
    return true;
}

bool Swappable::anyNotReady()
{
    std::lock_guard<std::mutex> lock (swappableMutex);
    return std::any_of (swappables.begin(), swappables.end(),
                        [] (const Swappable* s) { return ! s->ready.load (std::memory_order_acquire); });
}

void Swappable::runWorkerThread()
{
    while (workerRunning.load())
    {
        std::unique_lock<std::mutex> cv (cvMutex);
        while (! anyNotReady() && workerRunning.load())
            refillCV.wait_for (cv, workerRecheckInterval);

        const bool running = workerRunning.load();
        if (running)
        {
            // Held during the fills, so removeSwapJob waits until no spare is being cleared and
            // its caller can then release the storage.
            std::lock_guard<std::mutex> lock (swappableMutex);
            for (Swappable* s : swappables)
            {
                if (! s->ready.load (std::memory_order_acquire))
                {
                    s->fillSwapSpace();
                    s->ready.exchange (true);
                }
            }
        }
        cv.unlock();
        if (! running)
            return;
    }
}
