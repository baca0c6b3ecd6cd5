#pragma once

#include "nodes/dsp/Swappable.h"

#include <cstddef>
#include <memory>

// A float array that the audio thread can clear at once (see Swappable). swap() exchanges only the
// two pointers, so users fetch getMain() again after every instantClear().
class InstantClearableBuffer : public Swappable
{
public:
    // Two arrays of size floats each, aligned to alignment bytes (a power of two); the one in use
    // starts cleared, the spare is cleared by the refill worker.
    InstantClearableBuffer (size_t size, size_t alignment);
    ~InstantClearableBuffer() override;

    void fillMainSpace() override;
    void fillSwapSpace() override;
    void swap() override;

    float* getMain() noexcept { return main.get(); }
    const float* getMain() const noexcept { return main.get(); }
    size_t getSize() const noexcept { return size; }
    size_t getAlignment() const noexcept { return alignment; }

private:
    struct AlignedFree
    {
        size_t alignment = alignof (float);
        void operator() (float* p) const noexcept;
    };
    using Storage = std::unique_ptr<float[], AlignedFree>;
    static Storage allocate (size_t count, size_t alignment);

    Storage main;
    Storage spare;
    size_t size = 0;
    size_t alignment = 0;
};
