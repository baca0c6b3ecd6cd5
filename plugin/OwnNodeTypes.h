#pragma once

#include "graph/Runtime.h"
#include "nodes/ParameterReadout.h"

#include <atomic>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// The plug-in's own node types ("corva..."), registered into each new graph runtime after the
// built-in ones. Every factory narrows the runtime's sample rate to float before the node sees it.
namespace OwnNodeTypes
{
using Readouts = std::vector<std::atomic<ParameterReadout>>;
using IndexById = std::unordered_map<std::string, int>;
using Factory = elem::NodeFactory<float>;

// Hands callback (type name, factory) for every own type, in registration order. The
// "corvaParam" factory keeps references to readouts and indexById: both must outlive every node
// it makes (the processor's members do).
void forEach (const Readouts& readouts, const IndexById& indexById,
              const std::function<void (const std::string&, Factory)>& callback);

// Registers every own type into runtime, in that order. Returns 0, or the first code other than
// 0 that a registration gave (4 when a name was taken; its first factory stays).
int registerAll (elem::Runtime<float>& runtime, const Readouts& readouts, const IndexById& indexById);
} // namespace OwnNodeTypes
