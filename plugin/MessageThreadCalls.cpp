/*
 * Moves work onto the message thread through a mutex-guarded list that juce::AsyncUpdater drains.
 * Calls from other threads append under the lock and trigger an update; the handler takes the
 * whole list in one swap and runs it in order.
 */
#include "plugin/MessageThreadCalls.h"

#include "state/LogLine.h"

MessageThreadCalls::~MessageThreadCalls()
{
    dropWaitingCalls();
}

void MessageThreadCalls::call (std::function<void()> fn)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        fn();
    else
        queue (nullptr, std::move (fn));
}

void MessageThreadCalls::callOnce (const void* key, std::function<void()> fn)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        fn();
    else
        queue (key, std::move (fn));
}

void MessageThreadCalls::queue (const void* key, std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock (mutex);
        // A null key, as call passes, is never matched, so such calls all stay queued.
        if (key != nullptr)
            for (const auto& w : waiting)
                if (w.key == key)
                    return;
        waiting.push_back ({ key, std::move (fn) });
    }
    triggerAsyncUpdate();
}

void MessageThreadCalls::dropWaitingCalls()
{
    cancelPendingUpdate();
    // Declared outside the locked scope, so the dropped closures are destroyed after the mutex is
    // released.
    std::vector<Waiting> dropped;
    {
        std::lock_guard<std::mutex> lock (mutex);
        dropped.swap (waiting);
    }
}

void MessageThreadCalls::handleAsyncUpdate()
{
    std::vector<Waiting> due;
    {
        std::lock_guard<std::mutex> lock (mutex);
        // Swapping first leaves the mutex free while the calls run; from here an equal key can be
        // queued again.
        due.swap (waiting);
    }

    for (auto& w : due)
    {
        try
        {
            w.fn();
        }
        catch (const std::exception& e)
        {
            // nothing may leave a message callback into the host's event loop
            vorn::logLine (std::string ("Error in a call handed to the message thread: ") + e.what());
        }
    }
}
