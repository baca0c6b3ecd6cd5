// The version check on the processor: the 14-day rule with a fake clock, the request a local HTTP
// server receives, what the answers change, and a processor that goes while its request is out.
#include "ProcessorTestSupport.h"

#include "plugin/HTTPRequest.h"
#include "plugin/PluginInfo.h"
#include "support/LocalHttpServer.h"
#include "support/MessageLoop.h"

#include <optional>

using namespace vorn::test;
using namespace std::chrono_literals;

namespace
{
constexpr const char* checkDateKey = "LastVersionCheckDate";
// Milliseconds, the unit of the processor's clock. 365 * day is 31536000000, more than 32 bits
// hold, so the arithmetic has to stay in juce::int64.
constexpr juce::int64 day = 86400000;
constexpr juce::int64 hour = 3600000;
// Passed to getValue() as the default, so an absent date reads differently from any number a check
// could store.
const juce::String missing = "<missing>";

// Each test gets a processor whose clock is the member now and whose requests go to the local
// server. A test sets the server's answer, starts a check, then pumps messages until the stored
// date shows that the answer was handled.
class VersionCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        folders.writeManifest (manifestJson ({ parameterJson ("gain", 0, 10, 1, 1, 7) }));
        savedApiUrl = CMAKE_API_URL;
        // Redirected before the first processor exists, so that its requests reach the local
        // server.
        CMAKE_API_URL = server.baseUrl() + "/api/v1";
        makeProcessor();
    }

    void TearDown() override
    {
        // The processor goes while the server and its address still stand. The address is a global
        // that outlives the fixture, so it is put back for the next test.
        processor.reset();
        CMAKE_API_URL = savedApiUrl;
    }

    // A fresh processor on the fake clock, with the check date given (none: no date yet).
    void makeProcessor (std::optional<juce::int64> lastCheck = std::nullopt)
    {
        // The new processor is built before the assignment destroys the old one, so both exist for
        // a moment. The old one is gone by the time the settings are changed below.
        processor = std::make_unique<RecordingProcessor>();
        // Reads the member at the time of the call, so a test that moves now also moves the clock
        // of a processor already made.
        processor->currentTimeMillis = [this] { return now; };
        auto& settings = store();
        // The settings file outlasts a processor, so a date left by an earlier case has to be
        // overwritten or removed here.
        if (lastCheck)
            settings.setValue (checkDateKey, juce::String (*lastCheck));
        else
            settings.removeValue (checkDateKey);
        ASSERT_TRUE (settings.saveIfNeeded());
        // Kept so that the file can still be read after a test has destroyed the processor, when
        // store() has nothing to dereference.
        storeFile = settings.getFile();
    }

    juce::PropertiesFile& store() { return *processor->applicationProperties->getUserSettings(); }

    juce::String storedDate() { return store().getValue (checkDateKey, missing); }

    // The date as the settings file on disk holds it.
    juce::String storedDateOnDisk() const
    {
        // A new PropertiesFile loads the file afresh, so a date set in memory but not saved does
        // not show up here.
        juce::PropertiesFile onDisk (storeFile, juce::PropertiesFile::Options());
        return onDisk.getValue (checkDateKey, missing);
    }

    // Pumps messages until the answer has been handled (the check date became now).
    bool waitForAnswer()
    {
        // The stored date must differ from now before the check starts, or this returns true at
        // once without an answer. Loops therefore add 1000 to now for each case: after a date of
        // 1800000001000, the next check must store 1800000002000.
        return pumpMessagesUntil ([this] { return storedDate() == juce::String (now); }, 10s);
    }

    std::vector<std::string> versionPayloads() const
    {
        std::vector<std::string> payloads;
        for (const auto& call : processor->calls)
        {
            if (call.name == "__receiveVersionUpdate__")
            {
                EXPECT_FALSE (call.toScript);
                payloads.push_back (call.payload);
            }
        }
        return payloads;
    }

    TemporaryPluginFolders folders;
    LocalHttpServer server;
    std::string savedApiUrl;
    juce::int64 now = 1800000000000; // January 2027
    juce::File storeFile;
    std::unique_ptr<RecordingProcessor> processor;
};
} // namespace

TEST_F (VersionCheck, TheStoreLiesInTheDataFolderTheEnvironmentNames)
{
    EXPECT_EQ (storeFile, folders.dataFolder.getChildFile ("Settings/VORN.settings"));
    // Marks the store as changed. With nothing to write, saveIfNeeded() can succeed without
    // creating the file.
    store().setValue ("probe", 1);
    ASSERT_TRUE (store().saveIfNeeded());
    EXPECT_TRUE (storeFile.existsAsFile());

    // an absolute folder makes the all-users store the same file: it must not stand behind this one
    server.respond (200, "{\"version\":\"2.0.24\"}");
    processor->checkVersion();
    ASSERT_TRUE (waitForAnswer());
    makeProcessor();
    // getValue() looks in a fallback store before it returns the default, so the date stored by
    // the check above would surface here if a second store still held it.
    EXPECT_EQ (storedDate(), missing);
}

TEST_F (VersionCheck, TheFirstInitialisationAsksWithTheThreeHeaderLinesInOrder)
{
    server.respond (200, "{\"version\":\"2.0.24\"}");
    // Preparing alone must start the check; checkVersion() is not called here.
    processor->prepareToPlay (48000.0, 64);
    processor->stopTimer();
    ASSERT_TRUE (waitForAnswer());

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    const auto& r = requests[0];
    // With position 0, rfind() can match only at the start, which makes this a prefix test. It
    // accepts any HTTP 1.x minor version.
    EXPECT_EQ (r.rfind ("GET /api/v1/product-version HTTP/1.", 0), 0u) << r;

    const auto app = r.find ("\r\nx-app-id: VORN\r\n");
    const auto system = r.find ("\r\nx-system-id: " + PluginUtils::getSystemName() + "\r\n");
    const auto machine = r.find ("\r\nx-machine-id: ");
    ASSERT_NE (app, std::string::npos) << r;
    ASSERT_NE (system, std::string::npos) << r;
    ASSERT_NE (machine, std::string::npos) << r;
    EXPECT_LT (app, system);
    EXPECT_LT (system, machine);
    // machine points at the line break before the header, so the search starts two characters on
    // to find the one that ends it.
    EXPECT_NE (r.find ("\r\n", machine + 2), std::string::npos); // the line is whole

    EXPECT_EQ (storedDateOnDisk(), juce::String (now));
}

TEST_F (VersionCheck, AsksOnlyWhenFourteenWholeDaysHavePassed)
{
    struct Case
    {
        const char* name;
        std::optional<juce::int64> age; // of the stored check date; none: no date yet
        bool asks;
    };
    // The limit is 14 * day = 1209600000 ms: an age of 1209599999 must not ask, 1209600000 must.
    const Case cases[] = {
        { "no check date yet", std::nullopt, true },
        { "13 days 23 hours", 14 * day - hour, false },
        { "one millisecond short of 14 days", 14 * day - 1, false },
        { "14 days", 14 * day, true },
        { "a year", 365 * day, true },
        { "a check date in the future", -day, false },
    };

    server.respond (200, "{\"version\":\"2.0.24\"}");
    for (const auto& c : cases)
    {
        now += 1000; // every case stores a date of its own
        // The fourth case runs at now = 1800000004000 and stores 1798790404000. The negative age
        // of the last case gives a date one day ahead of now.
        makeProcessor (c.age ? std::optional<juce::int64> (now - *c.age) : std::nullopt);
        const auto before = storedDate();
        // The server keeps the requests of earlier cases, so the count is compared with the one
        // before this check.
        const auto asked = server.requests().size();

        processor->checkVersion();
        if (c.asks)
        {
            EXPECT_TRUE (waitForAnswer()) << c.name;
            EXPECT_EQ (server.requests().size(), asked + 1) << c.name;
        }
        else
        {
            // There is no event to wait for when nothing should happen; pumping gives a wrongly
            // sent request time to show.
            pumpMessagesFor (200ms);
            EXPECT_EQ (server.requests().size(), asked) << c.name;
            EXPECT_EQ (storedDate(), before) << c.name;
        }
    }
}

TEST_F (VersionCheck, WhatEachAnswerChanges)
{
    struct Case
    {
        const char* name;
        int status;
        std::string body;
        std::string latestVersion;
        std::vector<std::string> payloads; // sent to the page
    };
    // The outer quotes and the backslashes belong to the payload: it is a JSON string whose
    // content is itself a JSON object.
    const std::string newer = R"("{\"latestVersion\":\"2.1.0\",\"currentVersion\":\"2.0.24\"}")";
    const std::string number = R"("{\"latestVersion\":\"3.000000\",\"currentVersion\":\"2.0.24\"}")";
    const Case cases[] = {
        { "the running version", 200, R"({"version":"2.0.24"})", "2.0.24", {} },
        { "a newer version among other members", 200, R"({"notes":"x","version":"2.1.0"})", "2.1.0", { newer } },
        { "a number", 200, R"({"version":3})", "3.000000", { number } },
        { "not JSON", 200, "<html>maintenance</html>", "2.0.24", {} },
        { "an empty body", 200, "", "2.0.24", {} },
        { "not an object", 200, R"(["2.1.0"])", "2.0.24", {} },
        { "no version member", 200, R"({"latest":"2.1.0"})", "2.0.24", {} },
        { "an error page", 503, "<html>unavailable</html>", "2.0.24", {} },
        { "an error status with a version", 500, R"({"version":"9.9.9"})", "2.0.24", {} },
    };

    for (const auto& c : cases)
    {
        now += 1000;
        // A fresh processor drops the version learnt in the previous case: "a number" leaves
        // 3.000000, and "not JSON" must then find 2.0.24.
        makeProcessor();
        server.respond (c.status, c.body);
        processor->checkVersion();
        ASSERT_TRUE (waitForAnswer()) << c.name;

        EXPECT_EQ (processor->latestVersion, c.latestVersion) << c.name;
        EXPECT_EQ (versionPayloads(), c.payloads) << c.name;
        // Holds for rejected answers and error statuses too: a failed check also starts a new
        // 14-day wait.
        EXPECT_EQ (storedDateOnDisk(), juce::String (now)) << c.name;

        // the editor's "ready" sends the known version again
        processor->calls.clear();
        processor->dispatchVersion();
        EXPECT_EQ (versionPayloads(), c.payloads) << c.name;
    }
}

TEST_F (VersionCheck, AFailedConnectionKeepsTheVersionAndStoresTheDate)
{
    // The processor already exists, so this works only if the address is read when the request is
    // made.
    CMAKE_API_URL = "http://127.0.0.1:1/api/v1"; // nothing listens there
    processor->checkVersion();
    ASSERT_TRUE (waitForAnswer());
    EXPECT_EQ (processor->latestVersion, CMAKE_CUR_VERSION);
    EXPECT_TRUE (versionPayloads().empty());
    EXPECT_EQ (storedDateOnDisk(), juce::String (now));
}

TEST_F (VersionCheck, DestroyedMidRequestStoresNothingAndLeavesNoThread)
{
    constexpr auto serverDelay = 20s;
    server.respond (200, R"({"version":"2.1.0"})", serverDelay);
    processor->prepareToPlay (48000.0, 64);
    processor->stopTimer();
    // Waits until the server holds the request, so that the destruction below really falls between
    // request and answer.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return server.requests().size() == 1; }, 10s));
    EXPECT_EQ (HTTPRequest::pendingRequestCount(), 1);

    const auto start = std::chrono::steady_clock::now();
    processor.reset(); // the last processor: its request is stopped
    EXPECT_LT (std::chrono::steady_clock::now() - start, serverDelay); // did not wait for the answer
    EXPECT_EQ (HTTPRequest::pendingRequestCount(), 0);

    pumpMessagesFor (200ms);
    EXPECT_EQ (storedDateOnDisk(), missing);
}

TEST_F (VersionCheck, AnAnswerForADestroyedProcessorIsDropped)
{
    // another instance lives on, so the request of the destroyed one runs to its end
    auto other = std::make_unique<RecordingProcessor>();
    // The delay leaves time to destroy the processor after the request arrives, and ends well
    // within the 1000 ms pumped below.
    server.respond (200, R"({"version":"2.1.0"})", 300ms);
    processor->checkVersion();
    ASSERT_TRUE (pumpMessagesUntil ([this] { return server.requests().size() == 1; }, 10s));
    processor.reset();

    pumpMessagesFor (1000ms); // the answer arrives and finds no processor
    EXPECT_EQ (storedDateOnDisk(), missing);

    other.reset();
    EXPECT_EQ (HTTPRequest::pendingRequestCount(), 0);
}
