#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <mutex>
#include <vector>

// Carries calls made on other threads to the message thread, in the order they were made; a call
// made on the message thread runs at once. Calls still waiting when the object goes are dropped.
// Any thread but the audio thread (queuing locks and allocates).
class MessageThreadCalls : private juce::AsyncUpdater
{
public:
    MessageThreadCalls() = default;
    ~MessageThreadCalls() override;

    // Runs fn now when this is the message thread, else queues it for the message thread.
    void call (std::function<void()> fn);
    // As call, but while an earlier call with the same key is still waiting, fn is dropped: the
    // waiting call does the work, and it reads what is current when it runs.
    void callOnce (const void* key, std::function<void()> fn);

    // Drops every call still waiting (the owner is going away).
    void dropWaitingCalls();
    // Message thread: runs the waiting calls now.
    void runWaitingCalls() { handleUpdateNowIfNeeded(); }

private:
    struct Waiting
    {
        const void* key;
        std::function<void()> fn;
    };

    void queue (const void* key, std::function<void()> fn);
    void handleAsyncUpdate() override;

    std::mutex mutex;
    std::vector<Waiting> waiting;
};
