// The version check against the maker's web service.
#include "plugin/CorvanePluginProcessor.h"

#include "graph/Json.h"
#include "plugin/HTTPRequest.h"
#include "plugin/PluginInfo.h"

namespace
{
constexpr const char* lastCheckKey = "LastVersionCheckDate";
// 24 * 60 * 60 * 1000.
constexpr juce::int64 msPerDay = 86400000;
constexpr juce::int64 checkIntervalDays = 14;
} // namespace

// Runs at each initialisation, but asks the service only when the stored time of the last answer
// is old enough. The answer arrives later in handleVersionAnswer.
void CorvanePluginProcessor::checkVersion()
{
    // Zero stands for no earlier check: without a settings store or a stored value the age comes
    // out as decades, and the request goes out.
    juce::int64 lastCheck = 0;
    {
        std::lock_guard<std::mutex> lock (propertiesMutex);
        if (auto* store = applicationProperties != nullptr ? applicationProperties->getUserSettings() : nullptr)
            lastCheck = store->getValue (lastCheckKey, "0").getLargeIntValue();
    }

    // The division drops the part day: 13 days and 23 hours count as 13 and return here, while 14
    // full days go on.
    if ((currentTimeMillis() - lastCheck) / msPerDay < checkIntervalDays)
        return;

    // The processor may be deleted before the answer comes; the weak reference then yields null
    // and the answer is dropped.
    juce::WeakReference<CorvanePluginProcessor> weakThis (this);
    HTTPRequest::get (CMAKE_API_URL + "/product-version", juce::SystemStats::getUniqueDeviceID().toStdString(),
                      [weakThis] (const std::string& body, bool ok, const std::string&) {
                          if (auto* processor = weakThis.get())
                              processor->handleVersionAnswer (body, ok);
                      });
}

// Stores the time for failed answers too, so these also wait out the interval. A cancelled request
// never gets here and leaves the old time in place.
void CorvanePluginProcessor::handleVersionAnswer (const std::string& body, bool ok)
{
    if (ok)
    {
        try
        {
            auto answer = elem::js::parseJSON (body);
            if (answer.isObject() && answer.getObject().count ("version") > 0)
            {
                latestVersion = answer.getObject().at ("version").toString();
                dispatchVersion();
            }
        }
        catch (const std::exception&)
        {
        }
    }

    std::lock_guard<std::mutex> lock (propertiesMutex);
    if (auto* store = applicationProperties != nullptr ? applicationProperties->getUserSettings() : nullptr)
    {
        store->setValue (lastCheckKey, juce::String (currentTimeMillis()));
        store->saveIfNeeded();
    }
}

// Compares for equality only, so any differing version is announced, not just a higher one.
void CorvanePluginProcessor::dispatchVersion()
{
    if (latestVersion == CMAKE_CUR_VERSION)
        return;

    StateObject payload;
    payload.insert_or_assign ("latestVersion", StateObject (latestVersion));
    payload.insert_or_assign ("currentVersion", StateObject (CMAKE_CUR_VERSION));
    dispatch ("__receiveVersionUpdate__", ScriptPayload::fromState (payload), false);
}
