#pragma once

#include "graph/BlockContext.h"

#include <algorithm>
#include <cstddef>

// Small helpers for the process() of the effect nodes. All run on the audio thread.

// True when the block has exactly numInputs inputs and numOutputs outputs; otherwise writes
// silence to every output and returns false.
inline bool hasChannelLayout (elem::BlockContext<float> const& context, std::size_t numInputs,
                              std::size_t numOutputs) noexcept
{
    if (context.numInputChannels == numInputs && context.numOutputChannels == numOutputs)
        return true;

    for (std::size_t c = 0; c < context.numOutputChannels; ++c)
        std::fill_n (context.outputData[c], context.numSamples, 0.0f);
    return false;
}

// True when the block has samples, an output and exactly numInputs inputs. With another number of
// inputs, output 0 gets silence; the other outputs are left as they are.
inline bool hasInputsForFirstOutput (elem::BlockContext<float> const& context, std::size_t numInputs) noexcept
{
    if (context.numOutputChannels == 0)
        return false;

    if (context.numInputChannels != numInputs)
    {
        std::fill_n (context.outputData[0], context.numSamples, 0.0f);
        return false;
    }

    return context.numSamples > 0;
}

// Copies input 0 to output 0, or writes silence there when there is no input; does
// nothing without an output. The nodes that only watch their signal pass it on with this.
inline void passFirstInput (elem::BlockContext<float> const& context) noexcept
{
    if (context.numOutputChannels == 0)
        return;
    float* out = context.outputData[0];
    const std::size_t n = context.numSamples;

    if (context.numInputChannels == 0)
        std::fill_n (out, n, 0.0f);
    else if (out != context.inputData[0])
        std::copy_n (context.inputData[0], n, out);
}
