#pragma once

// Helpers for tests of the real web view under a display: waiting for the page, evaluating in it,
// and looking at the processes and threads the view leaves.
#include "editor/EditorTestSupport.h"
#include "support/MessageLoop.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace vorn::test
{
// Tests here need a display; in CI (or with VORN_REQUIRE_DISPLAY) a missing one fails them.
#define REQUIRE_DISPLAY()                                                                         \
    do                                                                                           \
    {                                                                                            \
        if (juce::Desktop::getInstance().isHeadless())                                           \
        {                                                                                        \
            if (std::getenv ("CI") != nullptr || std::getenv ("VORN_REQUIRE_DISPLAY") != nullptr) \
                FAIL() << "no display: start Xvfb and set DISPLAY";                              \
            GTEST_SKIP() << "no display";                                                        \
        }                                                                                        \
    } while (false)

#ifdef VORN_TEST_DIST_DIR
// The shipped page and manifest in the rig's resources folder and a processor on them, prepared
// as a host prepares it; false when the page could not be copied.
template <typename Rig>
bool loadShippedPage (Rig& rig, double sampleRate = 48000.0, int blockSize = 256)
{
    if (! juce::File (VORN_TEST_DIST_DIR).copyDirectoryTo (rig.folders.resourcesFolder))
        return false;
    rig.processor = std::make_unique<CorvanePluginProcessor>();
    rig.processor->prepareToPlay (sampleRate, blockSize);
    return true;
}
#endif

// A window of its own around the editor, as a host gives it.
class HostWindow : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::AudioProcessorEditor& editor, juce::Point<int> topLeft = { 40, 40 })
        : juce::DocumentWindow ("VORN Drisk", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (topLeft);
        setVisible (true);
    }
};

// Renders blocks of a stereo sine on a thread of its own until stopped, as a host's audio thread does.
class SineAudioThread
{
public:
    SineAudioThread (juce::AudioProcessor& p, int samplesPerBlock, double phaseStep, float amplitude,
                     std::chrono::microseconds pause)
        : processor (p), blockSize (samplesPerBlock), step (phaseStep), gain (amplitude), interval (pause),
          thread ([this] { run(); })
    {
    }
    ~SineAudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    long blocks() const { return rendered.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        double phase = 0;
        while (running)
        {
            for (int i = 0; i < blockSize; ++i, phase += step)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, gain * (float) std::sin (phase));
            processor.processBlock (buffer, midi);
            ++rendered;
            std::this_thread::sleep_for (interval);
        }
    }

    juce::AudioProcessor& processor;
    const int blockSize;
    const double step;
    const float gain;
    const std::chrono::microseconds interval;
    std::atomic<bool> running { true };
    std::atomic<long> rendered { 0 };
    std::thread thread;
};

// The result of one evaluation, as JSON; nothing on an error or time-out.
inline std::optional<nlohmann::json> evaluateJson (WebView& view, const std::string& script,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds (20))
{
    std::optional<nlohmann::json> result;
    bool done = false;
    if (! view.evaluateJavascript (script, [&] (const std::string& error, const nlohmann::json& value) {
            if (error.empty())
                result = value;
            done = true;
        }))
        return std::nullopt;
    pumpMessagesUntil ([&] { return done; }, timeout);
    return result;
}

// A string result, or the JSON text of any other.
inline std::string evaluate (WebView& view, const std::string& script)
{
    const auto result = evaluateJson (view, script);
    if (! result)
        return "<no result>";
    return result->is_string() ? result->get<std::string>() : result->dump();
}

// Waits until the page's condition holds.
inline bool waitForPage (WebView& view, const std::string& condition, std::chrono::milliseconds timeout = std::chrono::seconds (30))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end)
    {
        if (auto result = evaluateJson (view, "!!(" + condition + ")", std::chrono::seconds (5)); result && *result == true)
            return true;
        pumpMessagesFor (std::chrono::milliseconds (20));
    }
    return false;
}

// What the promise the expression gives settles to: its value, or {"rejected": text}.
inline nlohmann::json evaluateAsync (WebView& view, const std::string& promiseExpression)
{
    static int counter = 0;
    const auto slot = "window.__settled" + std::to_string (++counter);
    view.evaluateJavascript ("Promise.resolve().then(() => " + promiseExpression + ").then((v) => { " + slot
                             + " = { v: v === undefined ? null : v }; }, (e) => { " + slot + " = { rejected: String(e) }; });");
    nlohmann::json settled;
    waitForPage (view, slot + " !== undefined");
    if (auto result = evaluateJson (view, slot))
        settled = *result;
    return settled.contains ("v") ? settled["v"] : settled;
}

inline std::string statField (const std::string& statLine, int field) // fields after the command
{
    const auto close = statLine.rfind (')');
    if (close == std::string::npos)
        return {};
    std::istringstream rest (statLine.substr (close + 2));
    std::string value;
    for (int i = 0; i <= field && rest >> value; ++i) {}
    return value;
}

// Calls visit (process folder, its stat line) for every process of the system that has one.
template <typename Visit>
void forEachProcessStat (Visit&& visit)
{
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        if (! entry.getFileName().containsOnly ("0123456789"))
            continue;
        std::ifstream stat ((entry.getFullPathName() + "/stat").toStdString());
        std::string line;
        std::getline (stat, line);
        if (! line.empty())
            visit (entry, line);
    }
}

// Processes whose field (0: state, 1: parent, 2: process group) equals value.
inline int countProcesses (int field, int value)
{
    int count = 0;
    forEachProcessStat ([&] (const juce::File&, const std::string& line) {
        if (statField (line, field) == std::to_string (value))
            ++count;
    });
    return count;
}

// Processes of the group, zombies included, once those just ended had a moment to go.
inline int processesInGroup (int group)
{
    int count = 0;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        count = countProcesses (2, group);
        if (count == 0)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return count;
}
inline int childProcesses() { return countProcesses (1, static_cast<int> (getpid())); }

// "pid state command" of each child process of this one, for failure messages.
inline std::string describeChildProcesses()
{
    std::string text;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        std::ifstream stat ((entry.getFullPathName() + "/stat").toStdString());
        std::string line;
        std::getline (stat, line);
        if (! line.empty() && statField (line, 1) == std::to_string (getpid()))
            text += line.substr (0, line.find (')') + 3) + "; ";
    }
    return text;
}
inline bool processExists (int pid) { return ::kill (pid, 0) == 0; }

inline int countThreads()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

// Resident memory of this process in kB.
inline long residentKilobytes()
{
    std::ifstream status ("/proc/self/status");
    std::string key;
    while (status >> key)
    {
        if (key == "VmRSS:")
        {
            long kb = 0;
            status >> kb;
            return kb;
        }
        std::getline (status, key);
    }
    return 0;
}
} // namespace vorn::test
