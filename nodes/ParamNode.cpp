/*
 * Fills a block with one host parameter's value, looked up by an index that setProperty resolves
 * from the parameter's id and process reads atomically. The readouts and the id map are borrowed,
 * so both must outlive the node.
 */
#include "nodes/ParamNode.h"

#include "graph/RuntimeReturnCode.h"

#include <algorithm>

ParamNode::ParamNode (elem::NodeId id, double sampleRate, int blockSize, const Readouts* readoutsIn,
                      const IndexById* indexByIdIn, int32_t index)
    : elem::GraphNode<float> (id, sampleRate, blockSize),
      readouts (readoutsIn),
      indexById (indexByIdIn),
      parameterIndex (index)
{
}

ParamNode::~ParamNode() = default;

std::shared_ptr<elem::GraphNode<float>> ParamNode::create (elem::NodeId id, double sampleRate, int blockSize,
                                                           const Readouts& readouts, const IndexById& indexById)
{
    // The rate is rounded to float precision first. Index -1 means no parameter is chosen yet and
    // makes process output 0.
    return std::make_shared<ParamNode> (id, static_cast<double> (static_cast<float> (sampleRate)), blockSize,
                                        &readouts, &indexById, -1);
}

ParamNode::Factory ParamNode::makeFactory (const Readouts& readouts, const IndexById& indexById)
{
    // Captured by reference, so the factory must not outlive either container.
    return [&readouts, &indexById] (elem::NodeId id, double sampleRate, int blockSize) {
        return create (id, sampleRate, blockSize, readouts, indexById);
    };
}

int ParamNode::setProperty (std::string const& key, elem::js::Value const& value)
{
    if (key == "paramId")
    {
        if (! value.isString())
            return elem::InvalidPropertyType;
        if (indexById == nullptr || readouts == nullptr)
            return elem::InvalidPropertyValue;
        const int index = indexById->at (value.getString());
        // process indexes the readouts without a bounds check, so an index is stored only once it
        // is known to fit.
        if (index < 0 || static_cast<std::size_t> (index) >= readouts->size())
            return elem::InvalidPropertyValue;
        parameterIndex.exchange (index);
    }
    return elem::GraphNode<float>::setProperty (key, value);
}

void ParamNode::process (elem::BlockContext<float> const& context)
{
    if (context.numOutputChannels == 0)
        return;
    const int32_t index = parameterIndex.load (std::memory_order_acquire);
    // One atomic load per block, so all samples of the block agree.
    const float value = (index < 0 || readouts == nullptr) ? 0.0f : (*readouts)[static_cast<std::size_t> (index)].load().value;
    float* out = context.outputData[0];
    std::fill (out, out + context.numSamples, value);
}
