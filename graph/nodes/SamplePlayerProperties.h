#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "graph/RuntimeReturnCode.h"
#include "graph/Value.h"
#include "graph/nodes/ModeProperty.h"
#include "graph/nodes/SampleValueConversions.h"

namespace elem::detail
{
// The properties of the sample players "sample" and "mc.sample" besides "path": "mode" ("trigger"
// plays to the end of the region, "gate" stops at a fall of the trigger, "loop" wraps) and the
// region's "startOffset" and "stopOffset" in samples.
class SamplePlayerProperties
{
public:
    static constexpr int32_t triggerMode = 0;
    static constexpr int32_t gateMode = 1;
    static constexpr int32_t loopMode = 2;

    // Message thread: "mode" must be a string (else 5), a name not in the list is stored and
    // leaves the mode; an offset must be a number (else 5), 6 when negative or from 2^31 on.
    // 0 for these when accepted and for every other key.
    int setProperty (std::string const& key, js::Value const& value)
    {
        if (key == "mode")
            return storeModeByName (value, mode, { { "trigger", triggerMode }, { "gate", gateMode }, { "loop", loopMode } });
        else if (key == "startOffset" || key == "stopOffset")
        {
            if (! value.isNumber())
                return InvalidPropertyType;

            auto const offset = toSampleOffset (value.getNumber());

            if (! offset)
                return InvalidPropertyValue;

            (key == "startOffset" ? startOffset : stopOffset).store (*offset);
        }

        return Ok;
    }

    // Audio thread.
    int32_t getMode() const noexcept { return mode.load(); }
    uint64_t getStartOffset() const noexcept { return startOffset.load(); }
    uint64_t getStopOffset() const noexcept { return stopOffset.load(); }

private:
    std::atomic<int32_t> mode { triggerMode };
    std::atomic<uint64_t> startOffset { 0 };
    std::atomic<uint64_t> stopOffset { 0 };
};
} // namespace elem::detail
