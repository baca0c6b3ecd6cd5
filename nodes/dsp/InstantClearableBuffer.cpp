/*
 * Keeps two equally sized aligned arrays, so that clearing can be done by exchanging a used one
 * for a zeroed one. The fill methods zero either array and swap() trades them.
 */
#include "nodes/dsp/InstantClearableBuffer.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

void InstantClearableBuffer::AlignedFree::operator() (float* p) const noexcept
{
    ::operator delete[] (p, std::align_val_t (alignment));
}

InstantClearableBuffer::Storage InstantClearableBuffer::allocate (size_t count, size_t alignment)
{
    // A power of two has a single bit set, so alignment & (alignment - 1) is 0; an alignment of 0
    // already fails the first test.
    if (alignment < alignof (float) || (alignment & (alignment - 1)) != 0)
        throw std::invalid_argument ("InstantClearableBuffer alignment must be a power of two");
    if (count > std::numeric_limits<size_t>::max() / sizeof (float))
        throw std::bad_array_new_length();
    // A count of 0 still allocates one float. The deleter carries the alignment because aligned
    // memory has to be freed with the same value.
    void* p = ::operator new[] (std::max<size_t> (count, 1) * sizeof (float), std::align_val_t (alignment));
    return Storage (static_cast<float*> (p), AlignedFree { alignment });
}

InstantClearableBuffer::InstantClearableBuffer (size_t sizeIn, size_t alignmentIn)
    : main (allocate (sizeIn, alignmentIn)),
      spare (allocate (sizeIn, alignmentIn)),
      size (sizeIn),
      alignment (alignmentIn)
{
    registerSwappable();
}

InstantClearableBuffer::~InstantClearableBuffer()
{
    // The swap job has to go before the arrays do, since fillSwapSpace() writes through spare.
    removeSwapJob (this);
    main.reset();
    spare.reset();
}

void InstantClearableBuffer::fillMainSpace()
{
    std::fill (main.get(), main.get() + size, 0.0f);
}

void InstantClearableBuffer::fillSwapSpace()
{
    std::fill (spare.get(), spare.get() + size, 0.0f);
}

void InstantClearableBuffer::swap()
{
    main.swap (spare);
}
