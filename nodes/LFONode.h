#pragma once

#include "graph/GraphNode.h"
#include "graph/RefCountedPool.h"
#include "graph/SingleWriterSingleReaderQueue.h"

#include <array>
#include <cstdint>
#include <memory>

// "corvaLFO": plays a 128-point LFO shape drawn in the page.
// Inputs: 0 phase (cycles), 1 phase offset (% of a cycle), 2 random blend (%), 3 smoothing
// (units of 5 ms, first sample of the block), 4 depth (%). Output 0: the modulation value.
// Property "points": an array of at least 128 objects whose "y" is a number.
class LFONode : public elem::GraphNode<float>
{
public:
    using Table = std::array<float, 128>;
    static constexpr int tableSize = 128;
    static constexpr std::size_t numInputs = 5;

    LFONode (elem::NodeId id, float sampleRate, int blockSize);
    ~LFONode() override;

    // The "corvaLFO" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Message thread. Only "points" is handled (5 when not an array, 6 when shorter than 128);
    // other keys are ignored. An entry that is not an object with a numeric "y" throws
    // (std::bad_variant_access or std::out_of_range) after the value was stored, and the node keeps
    // playing its current table.
    int setProperty (std::string const& key, elem::js::Value const& value, elem::SharedResourceMap&) override;

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;

    // Audio thread: restarts the random sequence and the smoothing.
    void reset() override;

    // The xorshift32 seed at construction and reset.
    static constexpr uint32_t randomSeed = 12345678u;

private:
    void drawRandomValue() noexcept;

    elem::RefCountedPool<Table> tablePool { 4 };
    elem::SingleWriterSingleReaderQueue<std::shared_ptr<Table>> tableQueue { 32 };
    std::shared_ptr<Table> currentTable;
    float sampleRate;
    int32_t lastUpperIndex = 0;
    float randomValue = -1.0f;
    uint32_t randomState = randomSeed;
    float smoothedValue = -1.0f;
};
