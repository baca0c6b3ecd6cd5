#pragma once

#include <cstddef>
#include <functional>
#include <string>

// A small asynchronous HTTP GET: the request runs on a worker thread of its own and its result
// is handed to the callback on the message thread. Every request in flight is tracked, so that
// cancelAll can stop and join them before the module that holds this code goes away.
class HTTPRequest
{
public:
    // body, ok, error text
    using Callback = std::function<void (const std::string&, bool, const std::string&)>;

    // Starts the GET and returns at once. The callback runs once, on the message thread: with the
    // body and ok true for a success status (2xx), with ok false and an error text otherwise.
    static void get (const std::string& url, const std::string& machineId, Callback callback);

    // The extra header lines of every request, in order, each ending in CR LF.
    static std::string headerLines (const std::string& machineId);

    // Cancels every request in flight and waits for their threads (bounded by the connection
    // time-out). Their callbacks are not called any more.
    static void cancelAll();

    // Number of requests whose worker thread has not been joined yet.
    static int pendingRequestCount();

    static constexpr int connectionTimeoutMs = 10000;
    // A longer answer is a failure (ok false); the version answer is a few hundred bytes.
    static constexpr std::size_t maxBodyBytes = 64 * 1024;
};
