#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

// The value of one host parameter as the audio thread reads it: the plain (real) value and a
// flag raised by a change until the asynchronous update has taken it. Always read and written
// whole as one lock-free 64-bit atomic word: the float's bits in the low 32 bits, the flag as
// bit 32, every other bit zero.
struct ParameterReadout
{
    float value = 0.0f;
    // 1 after a change, 0 once taken; a 32-bit word so the record has no padding bits.
    uint32_t changed = 0;

    bool isChanged() const noexcept { return changed != 0; }

    // The 64-bit word of the record.
    uint64_t toBits() const noexcept
    {
        return static_cast<uint64_t> (std::bit_cast<uint32_t> (value))
               | (changed != 0 ? uint64_t { 1 } << 32 : uint64_t { 0 });
    }

    static ParameterReadout fromBits (uint64_t bits) noexcept
    {
        return { std::bit_cast<float> (static_cast<uint32_t> (bits)), static_cast<uint32_t> ((bits >> 32) & 1u) };
    }

    bool operator== (const ParameterReadout&) const = default;
};

static_assert (sizeof (ParameterReadout) == 8);
static_assert (std::endian::native == std::endian::little, "the value must sit in the low 32 bits");
static_assert (std::atomic<ParameterReadout>::is_always_lock_free);
