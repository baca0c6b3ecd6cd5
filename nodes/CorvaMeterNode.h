#pragma once

#include "graph/GraphNode.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// "corvaMeter": passes input 0 through and follows the mean absolute level of all its inputs
// with a block-rate envelope (1 ms attack, 200 ms release). Every "rate"-th of a second it
// publishes the level in dB, which processEvents reports as a "snapshot" event when it changed.
class CorvaMeterNode : public elem::GraphNode<float>
{
public:
    CorvaMeterNode (elem::NodeId id, float sampleRate, int blockSize);

    // The "corvaMeter" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Message thread. "rate" (reports per second) must be a number (5 otherwise).
    int setProperty (std::string const& key, elem::js::Value const& value) override;

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;

    // Message thread: one "snapshot" event when the published level changed.
    void processEvents (elem::NodeEventCallback& callback) override;

    // Samples between two published levels (0 or less: after every block).
    int32_t getInterval() const noexcept { return interval.load(); }
    // The level last published by process, in dB.
    float getPublishedLevel() const noexcept { return publishedLevel.load(); }

    static constexpr float floorLevel = 1e-6f; // -120 dB

private:
    float sampleRate;
    std::atomic<int32_t> interval { 0 };
    std::atomic<float> publishedLevel { 0.0f };
    float sampleCounter = 0.0f;
    float envelope = 0.0f;
    float attack;
    float release;
    float lastReportedLevel = 0.0f;

    // setProperty and processEvents both belong to the message thread; this keeps them apart
    // should a host call them from two threads. The audio thread never takes it.
    std::mutex messageMutex;
};
