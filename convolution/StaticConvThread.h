#pragma once

#include "convolution/SpinFlag.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class FDLWorker;

// A background thread that performs the partitions of every FDLWorker of one partition size, in
// the whole process. Its worker list is edited through a pending copy that the thread adopts
// at its next pass, so edits never block it.
class StaticConvThread
{
public:
    // Starts the thread at the highest priority of the normal policy. Throws std::system_error
    // when the thread cannot be started.
    explicit StaticConvThread (int P);
    // Stops and joins the thread.
    ~StaticConvThread();

    StaticConvThread (const StaticConvThread&) = delete;
    StaticConvThread& operator= (const StaticConvThread&) = delete;

    // Any thread but this one; callers hold PartConv::workerMutex.
    void assignFDLWorker (std::shared_ptr<FDLWorker> worker);
    void removeFDLWorker (std::shared_ptr<FDLWorker> worker);

    // The size of the newest worker list (the pending one when it has not been adopted yet).
    size_t getNumWorkers();

    // Real-time. Wakes the thread without taking its mutex.
    void wake() noexcept { wakeUp.notify_one(); }
    // Real-time. Wakes the thread unless it is already awake or another caller has woken it
    // since it last looked at its workers (then that look or the pass in progress sees the
    // caller's input, pushed before this call).
    void wakeUnlessAwake() noexcept
    {
        // Both sides exchange the flag, so whichever comes second sees the other's work: the
        // thread's look sees this caller's input, or this caller sees the flag clear.
        if (! awake.exchange (true, std::memory_order_acq_rel))
            wakeUp.notify_one();
    }

    int getPartitionSize() const noexcept { return partitionSize; }
    std::thread::id getThreadId() const noexcept { return thread.get_id(); }

    // How long the thread sleeps at most before it looks at its workers again. A wake-up lost
    // between its check and its wait is repeated by the next block, and by an audio thread
    // waiting for output; this bound only keeps even a lost last wake-up from stalling a worker.
    static constexpr std::chrono::milliseconds wakeCheckInterval { 50 };

private:
    using WorkerList = std::vector<std::shared_ptr<FDLWorker>>;

    void run();
    bool anyWorkerReady() const noexcept;
    template <typename Edit>
    void editList (Edit&& edit);

    WorkerList active;
    WorkerList pending;
    SpinFlag listLock;
    std::atomic<bool> pendingChanged { false };
    std::thread thread;
    int partitionSize = 0;
    std::atomic<bool> stopRequested { false };
    // True while the thread performs a pass or once a wake-up has been sent to it.
    std::atomic<bool> awake { true };
    std::condition_variable wakeUp;
    std::mutex mutex;
};
