#pragma once

#include "graph/GraphNode.h"
#include "nodes/ParameterReadout.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// "corvaParam": outputs the current value of one host parameter, read every block from the
// processor's readouts, so audio follows a parameter change within one block.
// Property "paramId": the manifest id of the parameter. No inputs are read.
class ParamNode : public elem::GraphNode<float>
{
public:
    using Readouts = std::vector<std::atomic<ParameterReadout>>;
    using IndexById = std::unordered_map<std::string, int>;
    using Factory = std::function<std::shared_ptr<elem::GraphNode<float>> (elem::NodeId, double, int)>;

    // readouts and indexById belong to the processor and outlive the node.
    ParamNode (elem::NodeId id, double sampleRate, int blockSize, const Readouts* readouts,
               const IndexById* indexById, int32_t parameterIndex);
    ~ParamNode() override;

    // The "corvaParam" factory, bound to the processor's readouts and parameter-id map.
    static Factory makeFactory (const Readouts& readouts, const IndexById& indexById);
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize,
                                                           const Readouts& readouts, const IndexById& indexById);

    // Message thread. "paramId" must be a string (else 5); an id the map does not hold throws
    // std::out_of_range before anything changes. Other keys are stored.
    int setProperty (std::string const& key, elem::js::Value const& value) override;

    // Audio thread: every sample of output 0 takes the parameter's value (0 until "paramId" is set).
    void process (elem::BlockContext<float> const& context) override;

    int32_t getParameterIndex() const noexcept { return parameterIndex.load(); }

private:
    const Readouts* readouts;
    const IndexById* indexById;
    std::atomic<int32_t> parameterIndex;
};
