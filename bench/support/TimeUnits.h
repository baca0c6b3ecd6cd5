#pragma once

#include <benchmark/benchmark.h>

namespace vorn::bench
{
// Nanoseconds in one of the benchmark library's time units.
inline double nanosecondsPer (benchmark::TimeUnit unit)
{
    switch (unit)
    {
        case benchmark::kNanosecond: return 1.0;
        case benchmark::kMicrosecond: return 1.0e3;
        case benchmark::kMillisecond: return 1.0e6;
        case benchmark::kSecond: return 1.0e9;
    }
    return 1.0;
}
} // namespace vorn::bench
