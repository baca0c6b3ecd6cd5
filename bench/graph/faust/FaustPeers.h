#pragma once

#include "bench/graph/faust/FaustDsp.h"

#include <memory>

namespace vorn::bench
{
// The shapes of the graph benchmarks compiled by faust at build time, scalar and with -vec; null
// when none was compiled for the shape ("mul/add", "pole", "osc") and stage count.
std::unique_ptr<dsp> makeFaustPeer (char const* shape, int stages, bool vectorised);
} // namespace vorn::bench
