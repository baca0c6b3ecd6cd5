#include "convolution/StaticConvThread.h"

#include "convolution/FDLWorker.h"

#include <algorithm>
#include <string>

#if defined(__linux__) || defined(__APPLE__)
#include <pthread.h>
#include <sched.h>
#endif

StaticConvThread::StaticConvThread (int P) : partitionSize (P)
{
    thread = std::thread ([this] { run(); });

#if defined(__linux__) || defined(__APPLE__)
    sched_param param {};
    param.sched_priority = sched_get_priority_max (SCHED_OTHER);
    pthread_setschedparam (thread.native_handle(), SCHED_OTHER, &param);
#endif
#if defined(__linux__)
    const std::string name = "vorn-conv-" + std::to_string (P);
    pthread_setname_np (thread.native_handle(), name.substr (0, 15).c_str());
#endif
}

StaticConvThread::~StaticConvThread()
{
    {
        // Set under the mutex, so the request cannot fall between the thread's test and its wait.
        std::lock_guard<std::mutex> lock (mutex);
        stopRequested.store (true);
    }
    wakeUp.notify_all();
    if (thread.joinable())
        thread.join();
}

bool StaticConvThread::anyWorkerReady() const noexcept
{
    return std::any_of (active.begin(), active.end(), [] (auto const& w) { return w->hasWork(); });
}

void StaticConvThread::run()
{
    std::unique_lock<std::mutex> lock (mutex);
    while (! stopRequested.load())
    {
        // Cleared before the look at the workers: input pushed after that look finds it clear
        // and sends a wake-up.
        for (;;)
        {
            awake.exchange (false, std::memory_order_acq_rel);
            if (stopRequested.load() || pendingChanged.load() || anyWorkerReady())
                break;
            wakeUp.wait_for (lock, wakeCheckInterval);
        }
        awake.store (true);

        if (stopRequested.load())
            break;

        // Only ever try the list lock: an editor holding it must not hold up the partitions.
        if (listLock.tryLock())
        {
            if (pendingChanged.exchange (false))
                std::swap (active, pending);
            listLock.unlock();
        }

        for (auto& worker : active)
            worker->perform();
    }
}

template <typename Edit>
void StaticConvThread::editList (Edit&& edit)
{
    listLock.lock();
    if (! pendingChanged.load())
        pending = active;
    edit (pending);
    pendingChanged.store (true);
    wakeUp.notify_one();
    listLock.unlock();
}

void StaticConvThread::assignFDLWorker (std::shared_ptr<FDLWorker> worker)
{
    editList ([&worker] (WorkerList& list) { list.push_back (std::move (worker)); });
}

void StaticConvThread::removeFDLWorker (std::shared_ptr<FDLWorker> worker)
{
    editList ([&worker] (WorkerList& list) { std::erase (list, worker); });
}

size_t StaticConvThread::getNumWorkers()
{
    listLock.lock();
    const size_t n = pendingChanged.load() ? pending.size() : active.size();
    listLock.unlock();
    return n;
}
