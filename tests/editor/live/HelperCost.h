#pragma once

// What the web-view helpers cost: the CPU time and resident memory of the helper processes this
// process started, with the web engine's processes in their groups. Used by the live tests and the
// editor benchmark.
#include "LiveTestSupport.h"

#include <algorithm>

#include <unistd.h>

namespace vorn::test
{
struct HelperCost
{
    double cpuPercent = 0; // of one core, all helper processes together
    long residentKilobytes = 0;
    int processes = 0;
};

// Process ids of the helpers started by this process.
inline std::vector<int> helperProcessIds()
{
    std::vector<int> ids;
    forEachProcessStat ([&] (const juce::File& entry, const std::string& line) {
        if (line.find ("(vorn-webview)") != std::string::npos && statField (line, 1) == std::to_string (getpid()))
            ids.push_back (entry.getFileName().getIntValue());
    });
    return ids;
}

// CPU ticks (user and system) and resident kB of every process in the helpers' groups.
inline std::pair<long long, long> helperGroupsUsage (int* processCount = nullptr)
{
    const auto groups = helperProcessIds();
    long long ticks = 0;
    long resident = 0;
    int count = 0;
    forEachProcessStat ([&] (const juce::File& entry, const std::string& line) {
        if (std::find (groups.begin(), groups.end(), std::atoi (statField (line, 2).c_str())) == groups.end())
            return;
        ++count;
        ticks += std::atoll (statField (line, 11).c_str()) + std::atoll (statField (line, 12).c_str());
        std::ifstream status ((entry.getFullPathName() + "/status").toStdString());
        std::string key;
        while (status >> key)
        {
            if (key == "VmRSS:")
            {
                long kb = 0;
                status >> kb;
                resident += kb;
                break;
            }
            std::getline (status, key);
        }
    });
    if (processCount != nullptr)
        *processCount = count;
    return { ticks, resident };
}

// The helpers' cost over the given time, while this thread goes on dispatching messages.
inline HelperCost measureHelperCost (std::chrono::milliseconds duration)
{
    const auto [ticksBefore, residentBefore] = helperGroupsUsage();
    const auto start = std::chrono::steady_clock::now();
    pumpMessagesFor (duration);
    HelperCost cost;
    const auto [ticksAfter, resident] = helperGroupsUsage (&cost.processes);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    cost.cpuPercent = 100.0 * (double) (ticksAfter - ticksBefore) / (double) ::sysconf (_SC_CLK_TCK) / seconds;
    cost.residentKilobytes = resident;
    return cost;
}
} // namespace vorn::test
