/*
 * Computes a product plus a sum per sample, rounded once at the end. The kernel is picked when the
 * program starts, the vector version where the processor has it and std::fma otherwise, and
 * process calls it through a constant pointer. The single rounding shows when terms cancel: with a
 * and b at 1 + 2^-12 and c at -(1 + 2^-11) the result is 2^-24, while rounding the product first
 * would give 0.
 */
#include "nodes/FmaNode.h"

#include <algorithm>
#include <cmath>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VORN_FMA_KERNEL 1
#endif

namespace
{
using Kernel = void (*) (const float*, const float*, const float*, float*, std::size_t) noexcept;

void portableKernel (const float* a, const float* b, const float* c, float* out, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = std::fma (a[i], b[i], c[i]);
}

#if VORN_FMA_KERNEL
// The processor's fused multiply-add, 8 samples at a time: the same single rounding as std::fma.
__attribute__ ((target ("avx2,fma"))) void fmaKernel (const float* a, const float* b, const float* c, float* out,
                                                      std::size_t n) noexcept
{
    std::size_t i = 0;
    // Nineteen samples take two passes of 8, and the scalar loop does the last 3. The loads and
    // stores accept unaligned buffers, and each group is read before it is written, so out may be
    // one of the inputs.
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (out + i, _mm256_fmadd_ps (_mm256_loadu_ps (a + i), _mm256_loadu_ps (b + i), _mm256_loadu_ps (c + i)));
    for (; i < n; ++i)
        out[i] = _mm_cvtss_f32 (_mm_fmadd_ss (_mm_set_ss (a[i]), _mm_set_ss (b[i]), _mm_set_ss (c[i])));
}
#endif

// Chosen once, from what the CPU offers.
Kernel chooseKernel() noexcept
{
#if VORN_FMA_KERNEL
    // Both features are required, because fmaKernel is compiled for both and would hit an illegal
    // instruction on a processor without them.
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return &fmaKernel;
#endif
    return &portableKernel;
}

const Kernel kernel = chooseKernel();
} // namespace

FmaNode::FmaNode (elem::NodeId id, float fs, int blockSize)
    : elem::GraphNode<float> (id, static_cast<double> (fs), blockSize)
{
}

std::shared_ptr<elem::GraphNode<float>> FmaNode::create (elem::NodeId id, double fs, int blockSize)
{
    return std::make_shared<FmaNode> (id, static_cast<float> (fs), blockSize);
}

void FmaNode::process (elem::BlockContext<float> const& context)
{
    const std::size_t n = context.numSamples;
    if (context.numOutputChannels == 0)
        return;
    float* out = context.outputData[0];

    // Any other number of inputs gives silence, so the kernel can rely on three valid pointers.
    if (context.numInputChannels != 3)
    {
        std::fill_n (out, n, 0.0f);
        return;
    }

    const float* a = context.inputData[0];
    const float* b = context.inputData[1];
    const float* c = context.inputData[2];
    kernel (a, b, c, out, n);
}
