/*
 * Runs HTTPRequest against a local server and checks the request text, the way an answer becomes
 * body, success flag and error, and cancelling. The fixture's get() starts a request and serves
 * the message loop on the test's thread until the callback has filled an optional Answer. An empty
 * optional therefore means that no callback came in time, and tests assert on it before reading
 * the fields. Where the server's reply matters, it is set with respond() before the request
 * starts.
 */
#include "plugin/HTTPRequest.h"
#include "state/PluginUtils.h"

#include "support/LocalHttpServer.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

using namespace std::chrono_literals;

namespace
{
struct Answer
{
    std::string body;
    bool ok = false;
    std::string error;
};

struct HTTPRequestTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    vorn::test::LocalHttpServer server;

    std::optional<Answer> get (const std::string& path)
    {
        std::optional<Answer> answer;
        HTTPRequest::get (server.baseUrl() + path, "machine-7", [&] (const std::string& body, bool ok, const std::string& error) {
            answer = Answer { body, ok, error };
        });
        vorn::test::pumpMessagesUntil ([&] { return answer.has_value(); }, 5s);
        return answer;
    }
};
} // namespace

TEST_F (HTTPRequestTest, SendsTheThreeHeaderLinesInOrder)
{
    server.respond (200, "{\"version\":\"2.1.0\"}");
    auto answer = get ("/api/v1/product-version");
    ASSERT_TRUE (answer);
    EXPECT_TRUE (answer->ok);
    EXPECT_EQ (answer->body, "{\"version\":\"2.1.0\"}");

    auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    const auto& r = requests[0];
    // rfind() limited to position 0 matches only at the very start, so this is a prefix test that
    // leaves the minor HTTP version open.
    EXPECT_EQ (r.rfind ("GET /api/v1/product-version HTTP/1.", 0), 0u) << r;
    auto app = r.find ("x-app-id: VORN\r\n");
    auto system = r.find ("x-system-id: " + PluginUtils::getSystemName() + "\r\n");
    auto machine = r.find ("x-machine-id: machine-7\r\n");
    ASSERT_NE (app, std::string::npos) << r;
    ASSERT_NE (system, std::string::npos) << r;
    ASSERT_NE (machine, std::string::npos) << r;
    EXPECT_LT (app, system);
    EXPECT_LT (system, machine);
}

TEST_F (HTTPRequestTest, HeaderLinesEndInCarriageReturnLineFeed)
{
    // An empty machine id still gets its line, with nothing after the colon and space.
    EXPECT_EQ (HTTPRequest::headerLines (""),
               "x-app-id: VORN\r\nx-system-id: " + PluginUtils::getSystemName() + "\r\nx-machine-id: \r\n");
}

TEST_F (HTTPRequestTest, ANonSuccessStatusIsAFailure)
{
    // 301 is in the list because a redirect counts as a failure too, just like an error status.
    for (int status : { 404, 500, 301 })
    {
        server.respond (status, "<html>error</html>");
        auto answer = get ("/product-version");
        ASSERT_TRUE (answer) << status;
        EXPECT_FALSE (answer->ok) << status;
        EXPECT_FALSE (answer->error.empty());
    }
}

TEST_F (HTTPRequestTest, AnAnswerLongerThanTheCapIsAFailure)
{
    // The cap is inclusive: exactly maxBodyBytes succeeds, one byte more fails. A failed answer
    // comes with an empty body, not with the part that fitted.
    const struct
    {
        std::size_t bytes;
        bool ok;
    } cases[] = { { HTTPRequest::maxBodyBytes, true }, { HTTPRequest::maxBodyBytes + 1, false }, { 4 * 1024 * 1024, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bytes);
        server.respond (200, std::string (c.bytes, 'v'));
        auto answer = get ("/product-version");
        ASSERT_TRUE (answer);
        EXPECT_EQ (answer->ok, c.ok);
        EXPECT_EQ (answer->body.size(), c.ok ? c.bytes : 0u);
        EXPECT_EQ (answer->error.empty(), c.ok) << answer->error;
    }
}

TEST_F (HTTPRequestTest, ARefusedConnectionFails)
{
    std::optional<Answer> answer;
    HTTPRequest::get ("http://127.0.0.1:1/product-version", "", [&] (const std::string& body, bool ok, const std::string& error) {
        answer = Answer { body, ok, error };
    });
    ASSERT_TRUE (vorn::test::pumpMessagesUntil ([&] { return answer.has_value(); }, 15s));
    EXPECT_FALSE (answer->ok);
    EXPECT_EQ (answer->error, "Connection failed");
    EXPECT_EQ (answer->body, "");
}

TEST_F (HTTPRequestTest, CancelAllStopsARequestInFlightWithoutCallingBack)
{
    // The answer is held back for 3000 ms. After 200 ms of pumping about 2800 ms remain, so a
    // cancelAll() that returns within 2500 ms cannot have waited for it.
    server.respond (200, "{}", 3000ms);
    bool called = false;
    HTTPRequest::get (server.baseUrl() + "/slow", "", [&] (const std::string&, bool, const std::string&) { called = true; });
    vorn::test::pumpMessagesFor (200ms);
    EXPECT_EQ (HTTPRequest::pendingRequestCount(), 1);

    const auto start = std::chrono::steady_clock::now();
    HTTPRequest::cancelAll();
    EXPECT_LT (std::chrono::steady_clock::now() - start, 2500ms); // did not wait for the answer
    EXPECT_EQ (HTTPRequest::pendingRequestCount(), 0);

    // Gives a callback that was already posted the chance to run; without this the flag could be
    // false merely because no message was served.
    vorn::test::pumpMessagesFor (100ms);
    EXPECT_FALSE (called);
}
