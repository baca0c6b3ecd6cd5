/*
 * Runs a small HTTP responder on a background thread while a test talks to it through baseUrl().
 * The constructor binds, listens and starts the thread; run() then takes one connection at a time,
 * so a second client waits until the first is answered. respond() and requests() are called from
 * the test's thread and share the answer and the recorded texts with run() under one mutex. The
 * destructor stops the loop and joins the thread.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorn::test
{
// A one-answer-per-connection HTTP server on 127.0.0.1 for tests: records each request's text
// and answers with the configured status and body, optionally after a delay.
class LocalHttpServer
{
public:
    LocalHttpServer()
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, which getsockname() reads back below for
        // baseUrl().
        addr.sin_port = 0;
        ::bind (listener, reinterpret_cast<sockaddr*> (&addr), sizeof (addr));
        socklen_t len = sizeof (addr);
        ::getsockname (listener, reinterpret_cast<sockaddr*> (&addr), &len);
        port = ntohs (addr.sin_port);
        ::listen (listener, 8);
        // Started last, when the members are initialised and the socket is listening, because
        // run() uses them at once.
        thread = std::thread ([this] { run(); });
    }

    ~LocalHttpServer()
    {
        // Set before the socket is shut down, so a delayed answer stops waiting within about 5 ms
        // and join() isn't held up by it.
        stopping = true;
        ::shutdown (listener, SHUT_RDWR);
        ::close (listener);
        thread.join();
    }

    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string (port); }

    void respond (int newStatus, std::string newBody, std::chrono::milliseconds newDelay = {})
    {
        std::lock_guard<std::mutex> lock (mutex);
        status = newStatus;
        body = std::move (newBody);
        delay = newDelay;
    }

    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return received;
    }

private:
    void run()
    {
        while (! stopping)
        {
            int client = ::accept (listener, nullptr, nullptr);
            if (client < 0)
                break;
            std::string request;
            char buffer[4096];
            // Reads up to the blank line that ends the headers; body bytes are recorded as far as
            // they arrived in the same reads.
            while (request.find ("\r\n\r\n") == std::string::npos)
            {
                auto n = ::recv (client, buffer, sizeof (buffer), 0);
                if (n <= 0)
                    break;
                request.append (buffer, (size_t) n);
            }
            int answerStatus;
            std::string answerBody;
            std::chrono::milliseconds answerDelay;
            {
                // The request is recorded before the delay, so requests() shows it while its
                // answer is still pending. The answer is copied, so respond() isn't blocked during
                // the wait and a call made then affects later requests.
                std::lock_guard<std::mutex> lock (mutex);
                received.push_back (request);
                answerStatus = status;
                answerBody = body;
                answerDelay = delay;
            }
            const auto until = std::chrono::steady_clock::now() + answerDelay;
            while (! stopping && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            auto answer = "HTTP/1.1 " + std::to_string (answerStatus) + " X\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + std::to_string (answerBody.size()) + "\r\nConnection: close\r\n\r\n" + answerBody;
            ::send (client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close (client);
        }
    }

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    std::thread thread;
    mutable std::mutex mutex;
    int status = 200;
    std::string body = "{}";
    std::chrono::milliseconds delay {};
    std::vector<std::string> received;
};
} // namespace vorn::test
