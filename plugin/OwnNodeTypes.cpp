/*
 * Lists the plug-in's node types with their factories in one place and registers them into a graph
 * runtime. registerAll walks the list through forEach, so both share the same names and order. All
 * types but one use a plain create function; the exception needs the parameter data passed in by
 * the caller.
 */
#include "plugin/OwnNodeTypes.h"

#include "convolution/ConvolutionNode.h"
#include "nodes/ChorusNode.h"
#include "nodes/CorvaMeterNode.h"
#include "nodes/DoNothingNode.h"
#include "nodes/EnvFollowerNode.h"
#include "nodes/FilterNode.h"
#include "nodes/FmaNode.h"
#include "nodes/GrainEngineNode.h"
#include "nodes/HostSyncNode.h"
#include "nodes/LFONode.h"
#include "nodes/LimiterNode.h"
#include "nodes/MidSideNode.h"
#include "nodes/MixerNode.h"
#include "nodes/OutputNode.h"
#include "nodes/ParamNode.h"
#include "nodes/SpectrumNode.h"
#include "nodes/TimeNode.h"
#include "nodes/VoltNode.h"

namespace OwnNodeTypes
{
// The callback runs synchronously for each type before this returns, so it may capture the
// caller's locals by reference, as registerAll does.
void forEach (const Readouts& readouts, const IndexById& indexById,
              const std::function<void (const std::string&, Factory)>& callback)
{
    // The registration order is fixed; the types not built yet keep their place as comments.
    callback ("corvaConvolve", &ConvolutionNode::create);
    callback ("corvaLFO", &LFONode::create);
    callback ("corvaHostSync", &HostSyncNode::create);
    callback ("corvaGrains", &GrainEngineNode::create);
    callback ("corvaTime", &TimeNode::create);
    callback ("corvaSpectrum", &SpectrumNode::create);
    callback ("corvaFilter", &FilterNode::create);
    callback ("corvaVolt", &VoltNode::create);
    callback ("corvaChorus", &ChorusNode::create);
    // This factory is built per call because it is tied to the given readouts and index map.
    callback ("corvaParam", ParamNode::makeFactory (readouts, indexById));
    callback ("corvaLimiter", &LimiterNode::create);
    callback ("corvaMixer", &MixerNode::create);
    callback ("corvaMidSide", &MidSideNode::create);
    callback ("corvaOutput", &OutputNode::create);
    callback ("corvaEnvFollower", &EnvFollowerNode::create);
    callback ("corvaMeter", &CorvaMeterNode::create);
    callback ("corvaFma", &FmaNode::create);
    callback ("corvaDoNothing", &DoNothingNode::create);
}

int registerAll (elem::Runtime<float>& runtime, const Readouts& readouts, const IndexById& indexById)
{
    int result = 0;
    forEach (readouts, indexById, [&] (const std::string& name, Factory factory) {
        // Registration goes on after a failure, so one refused name does not keep the later types
        // out.
        const int code = runtime.registerNodeType (name, std::move (factory));
        // Only the first non-zero code is kept: codes 0, 4, 0 give 4.
        if (result == 0)
            result = code;
    });
    return result;
}
} // namespace OwnNodeTypes
