/*
 * Runs each web request on a thread of its own and delivers the result to the caller's callback on
 * the message thread. A request's state is shared by its registry entry, its worker thread and the
 * message that carries the answer, so it lives until the last of them lets go. Finished threads
 * are joined when the next request starts; cancelAll stops and joins whatever is left, and also
 * runs when the registry is destroyed.
 */
#include "plugin/HTTPRequest.h"

#include "state/PluginUtils.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
struct RequestState
{
    std::unique_ptr<juce::WebInputStream> stream;
    HTTPRequest::Callback callback;
    std::atomic<bool> cancelled { false };
    // Set as the worker's last step, so joining a thread marked this way hardly waits.
    std::atomic<bool> finished { false };
};

// The requests in flight; joined when finished (at the next request) or when cancelled.
class RequestRegistry
{
public:
    // Destroying a std::thread that is still joinable terminates the program, so all must be
    // joined first.
    ~RequestRegistry() { cancelAll(); }

    void start (std::shared_ptr<RequestState> state)
    {
        std::lock_guard<std::mutex> lock (mutex);
        reapFinished();
        requests.push_back ({ state, std::thread (run, state) });
    }

    void cancelAll()
    {
        // The entries are moved out under the lock and joined without it, so other callers need
        // not wait for the threads to end.
        std::list<Entry> toJoin;
        {
            std::lock_guard<std::mutex> lock (mutex);
            toJoin.swap (requests);
        }
        for (auto& r : toJoin)
        {
            // The flag goes up before the stream is cancelled, so a worker woken by that finds it
            // set and posts nothing. All requests are cancelled before the first join, which lets
            // their endings overlap.
            r.state->cancelled = true;
            r.state->stream->cancel();
        }
        for (auto& r : toJoin)
            if (r.thread.joinable())
                r.thread.join();
    }

    // Counts finished requests too, until the next start or cancelAll removes them.
    int pendingCount()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return (int) requests.size();
    }

private:
    struct Entry
    {
        std::shared_ptr<RequestState> state;
        std::thread thread;
    };

    static void post (std::shared_ptr<RequestState> state, std::string body, bool ok, std::string error)
    {
        // Checked here on the worker and again on the message thread, since a cancel can fall
        // between posting and delivery.
        if (state->cancelled)
            return;
        juce::MessageManager::callAsync ([state, body = std::move (body), ok, error = std::move (error)] {
            if (! state->cancelled && state->callback)
                state->callback (body, ok, error);
        });
    }

    static void run (std::shared_ptr<RequestState> state)
    {
        auto& stream = *state->stream;
        // a refused connection can still "connect" the stream, with no status
        if (! stream.connect (nullptr) || stream.getStatusCode() == 0)
            post (state, {}, false, "Connection failed");
        else
        {
            // Read one byte past the cap, so that a longer answer is known to be one.
            juce::MemoryBlock bytes;
            // With a cap of 1000, say, 1001 bytes are asked for: an answer of exactly 1000 passes,
            // and 1001 means too long.
            stream.readIntoMemoryBlock (bytes, (ssize_t) HTTPRequest::maxBodyBytes + 1);
            const int status = stream.getStatusCode();
            if (bytes.getSize() > HTTPRequest::maxBodyBytes)
            {
                stream.cancel(); // and stop the download
                post (state, {}, false, "Answer longer than " + std::to_string (HTTPRequest::maxBodyBytes) + " bytes");
                state->finished = true;
                return;
            }
            auto body = bytes.toString().toStdString();
            // Other statuses still hand over the body: a 404 gives its text with ok false and
            // "HTTP status 404".
            if (status >= 200 && status < 300)
                post (state, std::move (body), true, {});
            else
                post (state, std::move (body), false, "HTTP status " + std::to_string (status));
        }
        state->finished = true;
    }

    // The caller must hold the mutex, as start does.
    void reapFinished()
    {
        for (auto it = requests.begin(); it != requests.end();)
        {
            if (it->state->finished)
            {
                it->thread.join();
                it = requests.erase (it);
            }
            else
                ++it;
        }
    }

    std::mutex mutex;
    std::list<Entry> requests;
};

RequestRegistry& registry()
{
    // Created at first use; its destructor cancels and joins what is still running.
    static RequestRegistry r;
    return r;
}
} // namespace

std::string HTTPRequest::headerLines (const std::string& machineId)
{
    return "x-app-id: VORN\r\n"
           "x-system-id: " + PluginUtils::getSystemName() + "\r\n"
           "x-machine-id: " + machineId + "\r\n";
}

// The stream and callback are set up completely before start, because the new thread uses them at
// once.
void HTTPRequest::get (const std::string& url, const std::string& machineId, Callback callback)
{
    auto state = std::make_shared<RequestState>();
    state->stream = std::make_unique<juce::WebInputStream> (juce::URL (juce::String (url)), false);
    state->stream->withExtraHeaders (juce::String (headerLines (machineId)))
        .withConnectionTimeout (connectionTimeoutMs);
    state->callback = std::move (callback);
    registry().start (std::move (state));
}

void HTTPRequest::cancelAll()
{
    registry().cancelAll();
}

int HTTPRequest::pendingRequestCount()
{
    return registry().pendingCount();
}
