#include "convolution/BufferLoadWorker.h"

#include "convolution/ConvolutionNode.h"
#include "convolution/PartConv.h"
#include "convolution/SpinWait.h"

#include <samplerate.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace
{
// Rates above this get less than unit energy, so responses sound alike at every rate.
constexpr float referenceRateHz = 44100.0f;
constexpr float silentEnergy = 1e-8f;

// Percentages outside 0..100 (or NaN) would address samples outside the resource or the response.
float clampPercent (float v) noexcept
{
    if (! (v > 0.0f))
        return 0.0f;
    return std::min (v, 100.0f);
}

float roundHalfAway (float v) noexcept
{
    return std::round (v);
}
} // namespace

namespace
{
std::vector<float> resampleCount (const float* input, size_t count, float ratio)
{
    if (ratio == 1.0f)
        return std::vector<float> (input, input + count);

    const float outCount = std::ceil (static_cast<float> (count) * ratio);
    if (! (outCount > 0.0f))
        return {};
    if (outCount > static_cast<float> (INT_MAX))
        throw std::length_error ("impulse response too long");
    std::vector<float> out (static_cast<size_t> (outCount), 0.0f);
    if (count == 0)
        return out;

    SRC_DATA data {};
    data.data_in = input;
    data.data_out = out.data();
    data.input_frames = static_cast<long> (count);
    data.output_frames = static_cast<long> (out.size());
    data.src_ratio = static_cast<double> (ratio);
    if (const int error = src_simple (&data, SRC_SINC_MEDIUM_QUALITY, 1); error != 0)
    {
        std::fprintf (stderr, "error in resample %s\n", src_strerror (error));
        std::fflush (stdout);
    }
    return out;
}
} // namespace

std::vector<float> resample (const float* input, float numSamples, float ratio)
{
    return resampleCount (input, static_cast<size_t> (std::max (0.0f, numSamples)), ratio);
}

BufferLoadWorker::BufferLoadWorker (ConvolutionNode& owner, float rate, int block)
    : node (owner), sampleRate (rate), blockSize (block)
{
}

BufferLoadWorker::~BufferLoadWorker()
{
    shuttingDown.store (true);
    SpinWait::yieldingUntil ([this] { return ! helperRunning.load(); });
    // The helper's last touch of this object is releasing the mutex after clearing the flag.
    std::lock_guard<std::mutex> lock (mutex);
}

void BufferLoadWorker::loadNewBuffer (const BufferData& request)
{
    if (request.immediate)
    {
        SpinWait::yieldingUntil ([this] { return ! helperRunning.load(); });
        try
        {
            prepareNewConvAndLoad (request);
        }
        catch (const std::exception& e)
        {
            // A response that cannot be prepared (e.g. far too long) leaves the node as it was.
            std::fprintf (stderr, "error loading impulse response %s: %s\n", request.path.c_str(), e.what());
            std::fflush (stdout);
            return;
        }
        BufferData done = request;
        done.resource.reset();
        completed.push (done);
        return;
    }

    SpinWait::until ([this] { return requests.numFree() > 0; });
    requests.push (request);

    bool wasRunning = false;
    {
        std::lock_guard<std::mutex> lock (mutex);
        wasRunning = helperRunning.exchange (true);
    }
    if (wasRunning)
        return;

    try
    {
        std::thread ([this] { loadNewBufferHelper(); }).detach();
    }
    catch (...)
    {
        std::lock_guard<std::mutex> lock (mutex);
        helperRunning.store (false);
        throw;
    }
}

void BufferLoadWorker::loadNewBufferHelper()
{
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            if (requests.isEmpty() || shuttingDown.load())
            {
                helperRunning.store (false);
                return;
            }
        }

        BufferData newest, next;
        while (requests.pop (next))
            newest = std::move (next);

        try
        {
            prepareNewConvAndLoad (newest);
        }
        catch (const std::exception& e)
        {
            // Out of memory or no thread for the engine: the node keeps what it has.
            std::fprintf (stderr, "error loading impulse response %s: %s\n", newest.path.c_str(), e.what());
            std::fflush (stdout);
            continue;
        }
        newest.resource.reset();
        completed.push (newest);
    }
}

std::vector<float> BufferLoadWorker::prepareImpulseResponse (const BufferData& d, float nodeRate)
{
    std::span<float> source;
    if (d.resource != nullptr)
        source = d.resource->getChannelData (0);
    const auto count = static_cast<float> (source.size());

    // Limited to the resource also where the float count rounds above the real one.
    const float a = roundHalfAway (clampPercent (d.startPos) / 100.0f * count);
    const float b = roundHalfAway (clampPercent (d.endPos) / 100.0f * count);
    const size_t first = std::min (static_cast<size_t> (a), source.size());
    const size_t last = std::min (static_cast<size_t> (b), source.size());
    const size_t trimmed = last > first ? last - first : 0;

    float s = d.stretch / 100.0f;
    if (s == 0.0f)
        s = 1.0f;
    float ratio = nodeRate / d.sampleRate * s;
    // A rate or stretch that is not a positive number (a broken rate resource) converts nothing.
    if (! std::isfinite (ratio) || ratio <= 0.0f)
        ratio = 1.0f;

    // Refused before anything is allocated: a rate resource that claims a few hertz would ask
    // for gigabytes here.
    if (std::ceil (static_cast<double> (trimmed) * ratio) > maxPreparedSeconds * static_cast<double> (nodeRate))
        throw std::length_error ("the prepared response would be longer than " + std::to_string ((int) maxPreparedSeconds) + " s");

    std::vector<float> ir = resampleCount (source.data() + first, trimmed, ratio);
    const auto n = static_cast<int> (ir.size());

    float fi = clampPercent (d.fadeIn) / 100.0f;
    float fo = clampPercent (d.fadeOut) / 100.0f;
    if (d.reverse)
    {
        std::swap (fi, fo);
        if (n >= 2)
            std::reverse (ir.begin(), ir.end());
    }

    if (fi != 0.0f)
    {
        const int L = static_cast<int> (static_cast<float> (n) * fi);
        for (int i = 0; i < L; ++i)
            ir[static_cast<size_t> (i)] *= static_cast<float> (i) / static_cast<float> (L);
    }

    if (fo != 0.0f)
    {
        const int k = static_cast<int> ((1.0 - static_cast<double> (fo)) * static_cast<double> (n));
        const int len = n - k;
        if (len > 0)
            for (int i = k; i < n; ++i)
                ir[static_cast<size_t> (i)] *= static_cast<float> (n - 1 - i) / static_cast<float> (len);
    }

    if (! ir.empty())
    {
        float energy = 0.0f;
        for (float v : ir)
            energy += v * v;
        if (energy >= silentEnergy)
        {
            const float gain = std::min (1.0f, referenceRateHz / nodeRate) / std::sqrt (energy);
            for (float& v : ir)
                v *= gain;
        }
    }
    return ir;
}

void BufferLoadWorker::prepareNewConvAndLoad (const BufferData& d)
{
    const std::vector<float> ir = prepareImpulseResponse (d, sampleRate);
    auto engine = std::make_unique<PartConv> (blockSize, ir.data(), static_cast<int> (ir.size()), static_cast<int> (sampleRate));
    enginesBuilt.fetch_add (1);

    if (! d.immediate)
    {
        // A running fade is never cut short: wait until the node has taken the last engine.
        int tests = 0;
        while (node.isPending() && ! shuttingDown.load())
        {
            if (++tests < 100)
                std::this_thread::yield();
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    node.installPendingEngine (std::move (engine), d.immediate ? 1.0f : 0.0f);
}
