// The time-stretch and pitch-shift layer against librubberband (real-time mode, both engines) on the
// same input, in the same run: CPU per second of output audio, pitch error of a shifted sine, and
// the smear of a click train (share of its energy further than 5 ms from each click's peak).
// Goal: CPU at most librubberband's, pitch error under 0.5 %.
#include "graph/nodes/TimeStretcher.h"
#include "tests/graph/nodes/ToneMeasures.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using Signal = std::vector<float>;
// Compares interchangeable renderers through one shared signature, so main can give each of them
// the same signal, stretch, transpose and output length. Every renderer builds its stretcher
// inside the call, pushes the mono input through both channels and pads with silence once the
// input runs out. main then runs three passes over the same candidate list: timing through
// cpuPerSecond, pitch error of a rendered sine, and clickSmear on a rendered click train. No
// stretcher state survives from one render to the next, so the passes do not influence each other
// through it.
constexpr double sampleRate = 48000.0;
constexpr std::size_t blockSize = 512;
constexpr int channels = 2;

// One stretcher under test: renders `seconds` of output from the input at the stretch and
// transpose, in host blocks of 512 output samples; channel 0 of the output is returned.
struct Candidate
{
    std::string name;
    std::function<Signal (Signal const& input, double stretch, double transpose, std::size_t outputLength)> render;
};

// The stretch is never passed to the stretcher: it follows from feeding 512 / stretch input
// samples for every 512 output samples. Only whole blocks are rendered, so a remainder of
// outputLength below 512 samples stays zero.
Signal renderOurs (Signal const& input, double stretch, double transpose, std::size_t outputLength)
{
    elem::TimeStretcher stretcher;
    stretcher.configure (channels, static_cast<int> (0.12 * sampleRate), static_cast<int> (0.03 * sampleRate));
    stretcher.setTransposeFactor (static_cast<float> (transpose));
    // Room for 2048 input samples per block, which limits stretch to 0.25 or more.
    Signal left (outputLength), right (outputLength), chunk (4 * blockSize);
    std::size_t taken = 0;
    double carry = 0;

    for (std::size_t done = 0; done + blockSize <= outputLength; done += blockSize)
    {
        // Input owed for this block; at stretch 2 it is 256 samples, at 0.5 it is 1024.
        auto const x = double (blockSize) / stretch;
        auto k = static_cast<std::size_t> (x);
        // The fraction lost by truncation is saved up and paid back as one extra sample, otherwise
        // the input position would drift from the requested ratio. With x = 341.5 the blocks would
        // take 341 and 342 samples in turn.
        carry += x - double (k);
        if (carry >= 1.0)
            carry -= 1.0, ++k;

        for (std::size_t i = 0; i < k; ++i)
            chunk[i] = taken + i < input.size() ? input[taken + i] : 0.0f;
        taken += k;

        // Both channels read the same mono chunk, so the cost is that of stereo while left alone
        // is enough for the measurements.
        float const* in[] { chunk.data(), chunk.data() };
        float* out[] { left.data() + done, right.data() + done };
        stretcher.process (in, static_cast<int> (k), out, static_cast<int> (blockSize));
    }

    return left;
}

// Here the library gets stretch and pitch at construction and decides how much input it wants, so
// the loop is driven by output produced rather than by fixed host blocks. engine is one of the
// library's engine option flags, combined with real-time mode.
Signal renderRubberBand (Signal const& input, double stretch, double transpose, std::size_t outputLength, int engine)
{
    using RB = RubberBand::RubberBandStretcher;
    RB rb (static_cast<std::size_t> (sampleRate), channels, RB::OptionProcessRealTime | engine, stretch, transpose);
    rb.setMaxProcessSize (4 * blockSize);
    // The spare 4096 samples take the overshoot of the last retrieve, which need not end exactly
    // at outputLength.
    Signal left (outputLength + 8 * blockSize), right (left.size()), chunk (8 * blockSize, 0.0f);
    std::size_t taken = 0, produced = 0;

    while (produced < outputLength)
    {
        auto required = std::min<std::size_t> (rb.getSamplesRequired(), chunk.size());
        // With nothing requested and nothing to fetch, the loop would spin without progress, so a
        // block is pushed anyway.
        if (required == 0 && rb.available() <= 0)
            required = blockSize;

        if (required > 0)
        {
            for (std::size_t i = 0; i < required; ++i)
                chunk[i] = taken + i < input.size() ? input[taken + i] : 0.0f;
            taken += required;
            float const* in[] { chunk.data(), chunk.data() };
            // The final flag stays false because the stream never ends here: silence follows the
            // input until enough output exists.
            rb.process (in, required, false);
        }

        if (auto const available = rb.available(); available > 0)
        {
            // Clamped to the space left, so retrieve cannot write past the buffers however much is
            // ready.
            auto const n = std::min<std::size_t> (std::size_t (available), left.size() - produced);
            float* out[] { left.data() + produced, right.data() + produced };
            produced += rb.retrieve (out, n);
        }
    }

    left.resize (outputLength);
    return left;
}

// Energy further than 5 ms from the peak of each click, as a share of all energy; the output is
// cut into spans of one output spacing around its loudest samples.
double clickSmear (Signal const& s, std::size_t spacing, std::size_t skip)
{
    // 240 samples on each side of the peak at 48 kHz.
    auto const halfWindow = static_cast<std::size_t> (0.005 * sampleRate);
    double total = 0, near = 0;

    for (std::size_t start = skip; start + spacing <= s.size(); start += spacing)
    {
        std::size_t peak = start;
        for (std::size_t i = start; i < start + spacing; ++i)
            if (std::abs (s[i]) > std::abs (s[peak]))
                peak = i;

        // the span centred on the peak
        auto const from = peak > spacing / 2 ? peak - spacing / 2 : 0;
        auto const to = std::min (s.size(), from + spacing);
        for (std::size_t i = from; i < to; ++i)
        {
            auto const e = double (s[i]) * s[i];
            total += e;
            // Adding halfWindow to i instead of subtracting it from peak avoids unsigned
            // wrap-around when the peak lies within the first 240 samples.
            if (i + halfWindow >= peak && i <= peak + halfWindow)
                near += e;
        }
        // The loop increment adds spacing back, so the next search begins at to. The subtraction
        // cannot wrap, since the loop condition guarantees at least spacing samples in s.
        start = to - spacing; // continue after this span
    }

    // Silent output, or one too short for a single span, yields 0 instead of dividing by zero.
    return total > 0 ? 1.0 - near / total : 0.0;
}

// CPU seconds per second of output audio, the best of three runs of `seconds` of audio.
double cpuPerSecond (Candidate const& c, Signal const& input, double stretch, double transpose, double seconds)
{
    // The time is steady-clock time around the whole render call, so building the stretcher and
    // allocating its buffers count too. Taking the minimum drops runs slowed by other load. A 20 s
    // render that takes 0.1 s gives 0.005, printed as 5 ms.
    auto const length = static_cast<std::size_t> (seconds * sampleRate);
    double best = 1e9;
    for (int run = 0; run < 3; ++run)
    {
        auto const start = std::chrono::steady_clock::now();
        auto const out = c.render (input, stretch, transpose, length);
        auto const elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        best = std::min (best, elapsed / seconds);
        if (out.empty())
            std::printf ("!");
    }
    return best;
}
} // namespace

int main()
{
    using RB = RubberBand::RubberBandStretcher;
    // Our stretcher must stay first: the timing table stores the result at index 0 and divides it
    // by each later one.
    std::vector<Candidate> const candidates {
        { "ours (phase vocoder, 0.12 s frames)", renderOurs },
        { "librubberband R2 real-time", [] (auto const& i, double s, double t, std::size_t n) { return renderRubberBand (i, s, t, n, RB::OptionEngineFaster); } },
        { "librubberband R3 real-time", [] (auto const& i, double s, double t, std::size_t n) { return renderRubberBand (i, s, t, n, RB::OptionEngineFiner); } },
    };

    std::printf ("Stretcher comparison, stereo, 48 kHz, host blocks of %zu\n\n", blockSize);

    // CPU on music-like input: a chord of sines with noise, 20 s of output per run.
    Signal music (static_cast<std::size_t> (60 * sampleRate));
    // A fixed seed makes the noise identical on every run. The generator relies on unsigned
    // wrap-around, and its upper 24 bits are scaled to a range of -0.025 to just under 0.025.
    uint32_t seed = 1;
    for (std::size_t i = 0; i < music.size(); ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        auto const t = double (i) / sampleRate;
        music[i] = static_cast<float> (0.2 * std::sin (2 * std::numbers::pi * 220 * t) + 0.15 * std::sin (2 * std::numbers::pi * 277.2 * t)
                                       + 0.1 * std::sin (2 * std::numbers::pi * 329.6 * t) + 0.05 * (double (seed >> 8) / double (1 << 24) - 0.5));
    }

    struct Setting
    {
        char const* name;
        double stretch, transpose;
    };
    // Transpose is a frequency ratio, so +7 semitones becomes 2^(7/12), about 1.498, and -12
    // becomes 0.5.
    Setting const settings[] { { "stretch 1, shift 0", 1.0, 1.0 }, { "stretch 2, shift 0", 2.0, 1.0 }, { "stretch 1, shift +7", 1.0, std::pow (2.0, 7.0 / 12.0) }, { "stretch 0.5, shift -12", 0.5, 0.5 } };

    std::printf ("CPU per second of audio (ms), lower is better; ratio = ours / theirs\n");
    std::printf ("%-24s", "setting");
    for (auto const& c : candidates)
        std::printf (" | %-34s", c.name.c_str());
    std::printf ("\n");

    for (auto const& s : settings)
    {
        std::printf ("%-24s", s.name);
        double ours = 0;
        for (std::size_t k = 0; k < candidates.size(); ++k)
        {
            // At stretch 0.5, 20 s of output takes 40 s of input in renderOurs, which the 60 s
            // signal covers without running into silence.
            auto const cpu = cpuPerSecond (candidates[k], music, s.stretch, s.transpose, 20.0);
            if (k == 0)
                ours = cpu, std::printf (" | %8.3f ms %23s", 1000 * cpu, "");
            else
                std::printf (" | %8.3f ms  (ours/theirs %5.2f)     ", 1000 * cpu, ours / cpu);
        }
        std::printf ("\n");
    }

    std::printf ("\nPitch error of a shifted sine (%%), goal under 0.5\n");
    struct PitchCase
    {
        double frequency, semitones, stretch;
    };
    PitchCase const pitchCases[] { { 440, 12, 1 }, { 440, -12, 1 }, { 440, 7, 1 }, { 1000, 3, 2 }, { 300, -5, 0.5 } };
    for (auto const& p : pitchCases)
    {
        std::printf ("%6.0f Hz %+3.0f st, stretch %.1f", p.frequency, p.semitones, p.stretch);
        auto const transpose = std::pow (2.0, p.semitones / 12.0);
        for (auto const& c : candidates)
        {
            // Eight seconds of sine are needed for four seconds of output at stretch 0.5.
            auto const out = c.render (vorn::test::sine (p.frequency, 8 * 48000, sampleRate), p.stretch, transpose, 4 * 48000);
            auto const f = vorn::test::measuredFrequency (out, 48000, 4 * 48000, sampleRate);
            // The error is relative to the transposed frequency: 440 Hz up 12 semitones should
            // give 880 Hz, so a measured 882.2 Hz prints as 0.25 %.
            std::printf (" | %-12s %7.3f %%", c.name.substr (0, 12).c_str(), 100.0 * std::abs (f / (p.frequency * transpose) - 1.0));
        }
        std::printf ("\n");
    }

    std::printf ("\nClick-train smear at stretch 2 (energy outside +-5 ms of each click, %%), lower is better\n");
    constexpr std::size_t spacing = 12000; // 0.25 s in, 0.5 s out
    Signal clicks (40 * spacing, 0.0f);
    // The first click sits half a spacing in, so the train does not start on an edge.
    for (std::size_t i = spacing / 2; i < clicks.size(); i += spacing)
        clicks[i] = 1.0f;
    for (auto const& c : candidates)
    {
        // 720000 output samples at stretch 2 correspond to 360000 input samples, 30 of the 40
        // clicks.
        auto const out = c.render (clicks, 2.0, 1.0, 30 * spacing * 2);
        // Spacing doubles along with the stretch, to 24000 samples. The first 48000 output
        // samples, two click periods, are skipped to keep the start-up out of the result.
        std::printf ("  %-36s %6.1f %%\n", c.name.c_str(), 100.0 * clickSmear (out, 2 * spacing, 4 * spacing));
    }

    elem::TimeStretcher probe;
    // The same sizes as in renderOurs, 0.12 s and 0.03 s at 48 kHz; change both places together or
    // the printed latency no longer describes the stretcher measured above.
    probe.configure (1, 5760, 1440);
    std::printf ("\nOur latency: %d samples (%.0f ms at 48 kHz), not compensated by the nodes\n", probe.getLatencySamples(), 1000.0 * probe.getLatencySamples() / sampleRate);
    return 0;
}
