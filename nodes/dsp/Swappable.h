#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Base of every object that the audio thread can clear at once by exchanging its storage in use
// for a spare that the process-wide refill worker has already cleared.
//
// Protocol for an implementer:
//  - constructor: allocate the storage, then call registerSwappable() as its last step;
//  - destructor: call removeSwapJob(this) first, then release the storage.
// The worker starts with the first registered object and stops (and is joined) when the last
// object is destroyed; both are safe from any thread.
class Swappable
{
public:
    virtual ~Swappable();

    Swappable (const Swappable&) = delete;
    Swappable& operator= (const Swappable&) = delete;

    // Clears the storage in use, in place.
    virtual void fillMainSpace() = 0;
    // Clears the spare storage. Called only by the refill worker, under swappableMutex.
    virtual void fillSwapSpace() = 0;
    // Exchanges the storage in use and the spare. Called only by the owner of the storage.
    virtual void swap() = 0;

    // Real-time. Swaps in the cleared spare when it is ready (and wakes the worker to clear the
    // old storage), else clears the storage in use in place. Never waits, never locks.
    void instantClear() noexcept;

    // Real-time. Swaps only when the spare is ready; returns whether it did. Never clears in place.
    bool swapIfReady() noexcept;

    // True when the spare has been cleared and may be swapped in.
    bool isReady() const noexcept { return ready.load (std::memory_order_acquire); }

    static void addSwapJob (Swappable* object);
    static void removeSwapJob (Swappable* object);

    // The number of live objects, and whether the refill worker runs (for tests and diagnostics).
    static int32_t getInstanceCount() noexcept { return instanceCount.load(); }
    static bool isWorkerRunning() noexcept { return workerRunning.load(); }

    // How the refill worker's thread is started (std::thread by default); a seam for tests that
    // make a start fail.
    using ThreadStarter = std::thread (*) (void (*body)());
    static void setThreadStarter (ThreadStarter starter) noexcept { threadStarter.store (starter); }
    static std::thread startThread (void (*body)()) { return std::thread (body); }

protected:
    Swappable();

    // The end of an implementer's construction: starts the worker if none runs, registers the
    // object, wakes the worker to clear the spare, and clears the storage in use. Throws what
    // starting the worker throws; the next object tries to start it again.
    void registerSwappable();

private:
    static void runWorkerThread();
    static void notifyWorker() noexcept;
    static bool anyNotReady();

    std::atomic<bool> ready { false };

    static inline std::vector<Swappable*> swappables;
    static inline std::mutex swappableMutex;
    static inline std::mutex cvMutex;
    static inline std::condition_variable refillCV;
    static inline std::thread workerThread;
    static inline std::atomic<bool> workerRunning { false };
    static inline std::atomic<ThreadStarter> threadStarter { &Swappable::startThread };
    static inline std::atomic<int32_t> instanceCount { 0 };
    // Serialises starting the worker with stopping and joining it.
    static inline std::mutex lifecycleMutex;
};
