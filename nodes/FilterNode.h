#pragma once

#include "graph/GraphNode.h"
#include "nodes/FilterCrossfader.h"

#include <memory>

// "corvaFilter": the multimode filter as a graph node. Six inputs (audio, cutoff, Q, cutoff
// offset, gain, remap switch; see CorvaFilter), one output. The properties "mode" (a name of
// FilterUtils::modeMap), "steepness" (0 .. 7: one to eight sections) and "channel" (the direction
// of the cutoff offset) are crossfaded: a change fades into a cleared filter with the new settings.
class FilterNode : public elem::GraphNode<float>
{
public:
    FilterNode (elem::NodeId id, float sampleRate, int blockSize);
    ~FilterNode() override;

    // The "corvaFilter" factory.
    static std::shared_ptr<elem::GraphNode<float>> create (elem::NodeId id, double sampleRate, int blockSize);

    // Message thread. "mode" takes a string, "steepness" and "channel" a number (else 5); a change
    // of mode, section count or channel starts a fade, other keys are only stored.
    int setProperty (std::string const& key, elem::js::Value const& value) override;

    // Audio thread.
    void process (elem::BlockContext<float> const& context) override;

    // Audio thread: clears the filters' signal states; a running fade continues.
    void reset() override;

    // Inspection.
    const FilterCrossfader& getCrossfader() const noexcept { return *crossfader; }

private:
    std::unique_ptr<FilterCrossfader> crossfader;
    FilterUtils::Mode mode = FilterUtils::lowpass;
    int32_t stages = 1;
    int32_t channel = 0;
};
