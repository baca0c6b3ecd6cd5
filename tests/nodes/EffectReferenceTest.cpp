// The outputs of the effect nodes whose per-sample cost was cut, against the samples the code gave
// before: "corvaVolt", "corvaChorus" and "corvaFilter", each at a table of settings (constant,
// modulated sample by sample, stepped, with resets and property changes) with a sine, a square and
// noise for half a second. A change that only caches must give the very same samples: every sample
// is hashed. The stored samples show how far a differing output is off (in dB of the peak), and
// would serve a tolerance check for a path that approximates a library call.
//
// The references are in tests/fixtures/effect-references/<node>.bin: per case and channel a hash
// of all samples, the peak, and every 16th sample. Regenerate them (only from code whose output is
// the reference) with VORN_WRITE_EFFECT_REFERENCES=1 build/tests/nodes_tests
// --gtest_filter='EffectReferences*'.
#include "nodes/ChorusNode.h"
#include "nodes/FilterNode.h"
#include "nodes/VoltNode.h"

#include "FxNodeRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using vorn::test::FxNodeRig;
using vorn::test::Noise;

namespace
{
constexpr float fs = 48000.0f;
constexpr std::size_t block = 512;
constexpr std::size_t numSamples = 24000; // half a second; the last block is a partial one
constexpr uint32_t storedStride = 16;

// ---- input signals --------------------------------------------------------------------------

enum class Signal
{
    sine,
    square,
    noise
};
constexpr Signal allSignals[] = { Signal::sine, Signal::square, Signal::noise };

const char* nameOf (Signal s)
{
    switch (s)
    {
        case Signal::sine: return "sine";
        case Signal::square: return "square";
        case Signal::noise: return "noise";
    }
    return "?";
}

// numSamples of the signal for channel c (channel 1 a fifth higher, or other noise).
std::vector<float> makeSignal (Signal s, int c)
{
    std::vector<float> x (numSamples);
    const double hz = c == 0 ? 220.0 : 330.0;
    Noise noise (c == 0 ? 12345678u : 87654321u);
    for (std::size_t i = 0; i < numSamples; ++i)
    {
        const double t = static_cast<double> (i) / fs;
        switch (s)
        {
            case Signal::sine: x[i] = 0.5f * static_cast<float> (std::sin (2.0 * M_PI * hz * t)); break;
            case Signal::square:
            {
                const double phase = 0.5 * hz * t;
                x[i] = phase - std::floor (phase) < 0.5 ? 0.4f : -0.4f;
                break;
            }
            case Signal::noise: x[i] = 0.3f * noise.next(); break;
        }
    }
    return x;
}

double secondsAt (std::size_t i) { return static_cast<double> (i) / fs; }
float wave (double hz, std::size_t i) { return static_cast<float> (std::sin (2.0 * M_PI * hz * secondsAt (i))); }

// ---- rendering ------------------------------------------------------------------------------

// One case: the control inputs of sample i (index 0 .. numInputs-1 of the rig, audio excluded) and
// what happens before a block (resets, property changes).
struct Case
{
    std::string name;
    std::function<void (FxNodeRig&, std::size_t start, std::size_t n)> controls;
    std::function<void (elem::GraphNode<float>&, int blockIndex)> beforeBlock;
};

// Fills inputs [first, first + values.size()) with constants for samples [0, n).
void constants (FxNodeRig& rig, std::size_t first, std::initializer_list<float> values, std::size_t n)
{
    std::size_t c = first;
    for (float v : values)
    {
        std::fill_n (rig.in (c).begin(), n, v);
        ++c;
    }
}

std::vector<std::vector<float>> render (elem::GraphNode<float>& node, FxNodeRig& rig, std::size_t audioInputs,
                                        Signal signal, const Case& c)
{
    std::vector<std::vector<float>> x;
    for (std::size_t a = 0; a < audioInputs; ++a)
        x.push_back (makeSignal (signal, static_cast<int> (a)));

    std::vector<std::vector<float>> out (rig.numOutputs(), std::vector<float> (numSamples));
    int blockIndex = 0;
    for (std::size_t start = 0; start < numSamples; start += block, ++blockIndex)
    {
        const std::size_t n = std::min (block, numSamples - start);
        if (c.beforeBlock)
            c.beforeBlock (node, blockIndex);
        for (std::size_t a = 0; a < audioInputs; ++a)
            std::copy_n (x[a].begin() + static_cast<long> (start), n, rig.in (a).begin());
        c.controls (rig, start, n);
        rig.run (node, n);
        for (std::size_t o = 0; o < rig.numOutputs(); ++o)
            std::copy_n (rig.out (o).begin(), n, out[o].begin() + static_cast<long> (start));
    }
    return out;
}

// ---- references -----------------------------------------------------------------------------

struct ChannelReference
{
    uint64_t hash = 0;
    float peak = 0.0f;
    std::vector<float> stored;
};

using References = std::map<std::string, std::vector<ChannelReference>>;

uint64_t hashOf (const std::vector<float>& x)
{
    uint64_t h = 1469598103934665603ull; // FNV-1a over the bit patterns
    for (float v : x)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &v, sizeof (bits));
        for (int b = 0; b < 4; ++b)
        {
            h ^= (bits >> (8 * b)) & 0xFFu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

ChannelReference referenceOf (const std::vector<float>& x)
{
    ChannelReference r;
    r.hash = hashOf (x);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        r.peak = std::max (r.peak, std::fabs (x[i]));
        if (i % storedStride == 0)
            r.stored.push_back (x[i]);
    }
    return r;
}

std::filesystem::path referenceFile (const std::string& node)
{
    std::filesystem::path dir;
    if (const char* fixtures = std::getenv ("VORN_TEST_FIXTURES"))
        dir = fixtures;
    else
        dir = std::filesystem::path (__FILE__).parent_path().parent_path() / "fixtures";
    return dir / "effect-references" / (node + ".bin");
}

bool writing() { return std::getenv ("VORN_WRITE_EFFECT_REFERENCES") != nullptr; }

template <typename T>
void put (std::ofstream& f, T v) { f.write (reinterpret_cast<const char*> (&v), sizeof (v)); }
template <typename T>
bool get (std::ifstream& f, T& v) { return static_cast<bool> (f.read (reinterpret_cast<char*> (&v), sizeof (v))); }

constexpr uint32_t magic = 0x46455256u; // "VREF"

void save (const std::filesystem::path& file, const References& refs)
{
    std::filesystem::create_directories (file.parent_path());
    std::ofstream f (file, std::ios::binary);
    put (f, magic);
    put (f, static_cast<uint32_t> (refs.size()));
    for (auto& [name, channels] : refs)
    {
        put (f, static_cast<uint32_t> (name.size()));
        f.write (name.data(), static_cast<long> (name.size()));
        put (f, static_cast<uint32_t> (channels.size()));
        for (auto& ch : channels)
        {
            put (f, ch.hash);
            put (f, ch.peak);
            put (f, static_cast<uint32_t> (ch.stored.size()));
            f.write (reinterpret_cast<const char*> (ch.stored.data()), static_cast<long> (ch.stored.size() * sizeof (float)));
        }
    }
}

bool load (const std::filesystem::path& file, References& refs)
{
    std::ifstream f (file, std::ios::binary);
    uint32_t m = 0, count = 0;
    if (! get (f, m) || m != magic || ! get (f, count))
        return false;
    for (uint32_t r = 0; r < count; ++r)
    {
        uint32_t length = 0, channels = 0;
        if (! get (f, length))
            return false;
        std::string name (length, '\0');
        f.read (name.data(), length);
        if (! get (f, channels))
            return false;
        auto& list = refs[name];
        list.resize (channels);
        for (auto& ch : list)
        {
            uint32_t stored = 0;
            if (! get (f, ch.hash) || ! get (f, ch.peak) || ! get (f, stored))
                return false;
            ch.stored.resize (stored);
            f.read (reinterpret_cast<char*> (ch.stored.data()), static_cast<long> (stored * sizeof (float)));
        }
    }
    return static_cast<bool> (f);
}

// Renders every case with every signal through a fresh node and writes or checks the references.
void checkNode (const std::string& nodeName, const std::vector<Case>& cases,
                const std::function<std::unique_ptr<elem::GraphNode<float>>()>& makeNode, std::size_t numInputs,
                std::size_t numOutputs, std::size_t audioInputs)
{
    References rendered;
    for (auto& c : cases)
        for (Signal s : allSignals)
        {
            auto node = makeNode();
            FxNodeRig rig (numInputs, numOutputs, block);
            const auto out = render (*node, rig, audioInputs, s, c);
            auto& list = rendered[c.name + "/" + nameOf (s)];
            for (auto& ch : out)
                list.push_back (referenceOf (ch));
        }

    const auto file = referenceFile (nodeName);
    if (writing())
    {
        save (file, rendered);
        std::printf ("wrote %zu references to %s\n", rendered.size(), file.string().c_str());
        return;
    }

    References expected;
    ASSERT_TRUE (load (file, expected)) << "no references in " << file;
    ASSERT_EQ (expected.size(), rendered.size()) << "the cases differ from the stored ones";

    for (auto& [name, channels] : rendered)
    {
        SCOPED_TRACE (nodeName + " " + name);
        auto it = expected.find (name);
        ASSERT_NE (it, expected.end()) << "no reference";
        ASSERT_EQ (it->second.size(), channels.size());
        for (std::size_t ch = 0; ch < channels.size(); ++ch)
        {
            const auto& want = it->second[ch];
            const auto& got = channels[ch];
            ASSERT_EQ (want.stored.size(), got.stored.size());
            double worst = 0.0;
            std::size_t worstAt = 0;
            for (std::size_t i = 0; i < got.stored.size(); ++i)
            {
                const double e = std::fabs (static_cast<double> (got.stored[i]) - static_cast<double> (want.stored[i]));
                if (e > worst)
                {
                    worst = e;
                    worstAt = i * storedStride;
                }
            }
            const double peak = std::max (static_cast<double> (want.peak), 1.0e-30);
            EXPECT_EQ (want.hash, got.hash) << "channel " << ch << ": not bit for bit; largest stored difference "
                                            << worst << " (" << 20.0 * std::log10 (std::max (worst, 1e-300) / peak)
                                            << " dB of the peak) at sample " << worstAt;
        }
    }
}

// Controls that hold their values, on the inputs from the first one on.
std::function<void (FxNodeRig&, std::size_t, std::size_t)> constantInputs (std::size_t first, std::initializer_list<float> v)
{
    std::vector<float> values (v);
    return [first, values] (FxNodeRig& rig, std::size_t, std::size_t n) {
        for (std::size_t c = 0; c < values.size(); ++c)
            std::fill_n (rig.in (c + first).begin(), n, values[c]);
    };
}

// ---- corvaVolt ------------------------------------------------------------------------------

// Inputs 1 .. 11: drive, character, grit, tone, mid, feedbackMode, feedback, rotation, frequency,
// detune, amount.
std::vector<Case> voltCases()
{
    std::vector<Case> cases;
    auto fixed = [] (std::initializer_list<float> values) { return constantInputs (1, values); };
    cases.push_back ({ "preset", fixed ({ 0.5f, 0.5f, 0.2f, 50, 50, 0, 0, 0, 110, 0, 100 }), nullptr });
    cases.push_back ({ "hot", fixed ({ 0.95f, 0.9f, 0.8f, 70, 30, 0, 0, 0, 110, 0, 100 }), nullptr });
    cases.push_back ({ "clean", fixed ({ 0.1f, 0.05f, 0.0f, 40, 55, 0, 0, 0, 110, 0, 60 }), nullptr });
    cases.push_back ({ "feedback", fixed ({ 0.4f, 0.5f, 0.2f, 50, 50, 1, 0.06f, 0.5f, 110, 0.05f, 100 }), nullptr });
    cases.push_back ({ "modulated",
                       [] (FxNodeRig& rig, std::size_t start, std::size_t n) {
                           for (std::size_t j = 0; j < n; ++j)
                           {
                               const std::size_t i = start + j;
                               rig.in (1)[j] = 0.5f + 0.3f * wave (2.0, i);
                               rig.in (2)[j] = 0.5f + 0.4f * wave (0.7, i);
                               rig.in (3)[j] = 0.3f + 0.2f * wave (5.0, i);
                               rig.in (4)[j] = 50.0f + 30.0f * wave (1.3, i);
                               rig.in (5)[j] = 50.0f + 20.0f * wave (3.1, i);
                               rig.in (6)[j] = 0.0f;
                               rig.in (7)[j] = 0.0f;
                               rig.in (8)[j] = 0.0f;
                               rig.in (9)[j] = 110.0f;
                               rig.in (10)[j] = 0.0f;
                               rig.in (11)[j] = 90.0f;
                           }
                       },
                       nullptr });
    // Host-parameter-like steps in mid-block, the feedback mode switched per block, a reset.
    cases.push_back ({ "steps",
                       [] (FxNodeRig& rig, std::size_t start, std::size_t n) {
                           const bool feedbackMode = (start / block / 8) % 2 == 1;
                           for (std::size_t j = 0; j < n; ++j)
                           {
                               const auto step = static_cast<float> ((start + j) / 4800);
                               rig.in (1)[j] = 0.2f + 0.15f * step;
                               rig.in (2)[j] = 0.9f - 0.18f * step;
                               rig.in (3)[j] = 0.1f * step;
                               rig.in (4)[j] = 30.0f + 10.0f * step;
                               rig.in (5)[j] = 60.0f - 5.0f * step;
                               rig.in (6)[j] = feedbackMode ? 1.0f : 0.0f;
                               rig.in (7)[j] = 0.02f * step;
                               rig.in (8)[j] = 0.25f * step;
                               rig.in (9)[j] = 80.0f + 60.0f * step;
                               rig.in (10)[j] = 0.02f * step;
                               rig.in (11)[j] = 100.0f - 8.0f * step;
                           }
                       },
                       [] (elem::GraphNode<float>& node, int b) {
                           if (b == 30)
                               node.reset();
                       } });
    return cases;
}

// ---- corvaChorus ----------------------------------------------------------------------------

// Inputs 2 .. 12: all-pass amount, spread, feedback, length, smoothing ms, modulation, depth,
// dispersion switch, dispersion Hz, resonance, mix.
std::vector<Case> chorusCases()
{
    std::vector<Case> cases;
    auto fixed = [] (std::initializer_list<float> values) { return constantInputs (2, values); };
    cases.push_back ({ "default", fixed ({ 0.6f, 50, 30, 35, 50, 30, 40, 0, 800, 20, 30 }), nullptr });
    cases.push_back ({ "dispersion", fixed ({ 0.6f, 50, 30, 35, 50, 30, 40, 1, 800, 20, 30 }), nullptr });
    cases.push_back ({ "diffuser", fixed ({ 0.95f, 30, 70, 70, 50, 85, 60, 1, 2000, 60, 45 }), nullptr });
    cases.push_back ({ "ensemble", fixed ({ 0.6f, 80, 30, 35, 50, 50, 60, 0, 800, 20, 50 }), nullptr });
    cases.push_back ({ "sparse", fixed ({ 0.05f, 0, 90, 5, 50, 5, 20, 0, 800, 20, 100 }), nullptr });
    cases.push_back ({ "modulated",
                       [] (FxNodeRig& rig, std::size_t start, std::size_t n) {
                           const bool dispersion = (start / block / 10) % 2 == 0;
                           for (std::size_t j = 0; j < n; ++j)
                           {
                               const std::size_t i = start + j;
                               rig.in (2)[j] = 0.5f + 0.4f * wave (0.9, i);
                               rig.in (3)[j] = 50.0f + 40.0f * wave (0.4, i);
                               rig.in (4)[j] = 40.0f + 30.0f * wave (0.6, i);
                               rig.in (5)[j] = 35.0f + 20.0f * wave (0.3, i);
                               rig.in (6)[j] = 0.0f;
                               rig.in (7)[j] = 77.0f + 20.0f * wave (0.2, i);
                               rig.in (8)[j] = 40.0f;
                               rig.in (9)[j] = dispersion ? 1.0f : 0.0f;
                               rig.in (10)[j] = 800.0f + 600.0f * wave (0.5, i);
                               rig.in (11)[j] = 40.0f + 30.0f * wave (0.7, i);
                               rig.in (12)[j] = 60.0f;
                           }
                       },
                       [] (elem::GraphNode<float>& node, int b) {
                           if (b == 25)
                               node.reset();
                       } });
    return cases;
}

// ---- corvaFilter ----------------------------------------------------------------------------

struct FilterSetting
{
    const char* mode;
    int steepness;
    int channel;
};

void setFilter (elem::GraphNode<float>& node, const FilterSetting& s)
{
    node.setProperty ("mode", elem::js::Value (std::string (s.mode)));
    node.setProperty ("steepness", elem::js::Value (static_cast<double> (s.steepness)));
    node.setProperty ("channel", elem::js::Value (static_cast<double> (s.channel)));
}

// Inputs 1 .. 5: cutoff, Q, offset, gain, remap switch.
std::vector<Case> filterCases()
{
    std::vector<Case> cases;
    using Controls = std::function<void (FxNodeRig&, std::size_t, std::size_t)>;
    auto at = [] (FilterSetting s) {
        return [s] (elem::GraphNode<float>& node, int b) {
            if (b == 0)
                setFilter (node, s);
        };
    };
    auto fixed = [] (float cutoff, float q, float offset, float gain) -> Controls {
        return [=] (FxNodeRig& rig, std::size_t, std::size_t n) { constants (rig, 1, { cutoff, q, offset, gain, 0.0f }, n); };
    };
    auto perSample = [] (std::function<void (FxNodeRig&, std::size_t j, std::size_t i)> f) -> Controls {
        return [f] (FxNodeRig& rig, std::size_t start, std::size_t n) {
            for (std::size_t j = 0; j < n; ++j)
                f (rig, j, start + j);
        };
    };

    // The heaviest preset's filter: cutoff 9000 Hz moved by an LFO.
    cases.push_back ({ "lowpass-lfo", perSample ([] (FxNodeRig& rig, std::size_t j, std::size_t i) {
                           rig.in (1)[j] = 9000.0f - 999.0f * (1.0f + wave (0.5, i));
                           rig.in (2)[j] = 0.707f;
                           rig.in (3)[j] = 0.0f;
                           rig.in (4)[j] = 0.0f;
                           rig.in (5)[j] = 0.0f;
                       }),
                       at ({ "Lowpass", 1, 0 }) });
    cases.push_back ({ "highpass", fixed (500, 2, 0, 0), at ({ "Highpass", 3, 0 }) });
    cases.push_back ({ "bandpass-offset", perSample ([] (FxNodeRig& rig, std::size_t j, std::size_t i) {
                           rig.in (1)[j] = 1500.0f;
                           rig.in (2)[j] = 2.0f;
                           rig.in (3)[j] = 50.0f * wave (1.0, i);
                           rig.in (4)[j] = 0.0f;
                           rig.in (5)[j] = 0.0f;
                       }),
                       at ({ "Bandpass", 2, 1 }) });
    cases.push_back ({ "peak", fixed (2000, 4, 0, 0), at ({ "Peak", 0, 0 }) });
    cases.push_back ({ "notch-q", perSample ([] (FxNodeRig& rig, std::size_t j, std::size_t i) {
                           rig.in (1)[j] = 1000.0f;
                           rig.in (2)[j] = 1.0f + 0.5f * wave (2.0, i);
                           rig.in (3)[j] = 0.0f;
                           rig.in (4)[j] = 0.0f;
                           rig.in (5)[j] = 0.0f;
                       }),
                       at ({ "Notch", 1, 0 }) });
    cases.push_back ({ "allpass", fixed (3000, 0.7f, 0, 0), at ({ "Allpass", 4, 0 }) });
    cases.push_back ({ "bell-gain", perSample ([] (FxNodeRig& rig, std::size_t j, std::size_t i) {
                           rig.in (1)[j] = 1000.0f;
                           rig.in (2)[j] = 1.0f;
                           rig.in (3)[j] = 0.0f;
                           rig.in (4)[j] = 9.0f * wave (0.8, i);
                           rig.in (5)[j] = 0.0f;
                       }),
                       at ({ "Bell", 0, 0 }) });
    cases.push_back ({ "lowshelf", fixed (300, 0.707f, 0, -6), at ({ "Lowshelf", 2, 0 }) });
    cases.push_back ({ "highshelf", fixed (8000, 0.707f, 0, 6), at ({ "Highshelf", 2, 0 }) });
    cases.push_back ({ "comb1", fixed (200, 5, 0, 0), at ({ "Comb 1", 1, 0 }) });
    cases.push_back ({ "comb2-sweep", perSample ([] (FxNodeRig& rig, std::size_t j, std::size_t i) {
                           rig.in (1)[j] = 500.0f + 300.0f * wave (0.7, i);
                           rig.in (2)[j] = 8.0f;
                           rig.in (3)[j] = 0.0f;
                           rig.in (4)[j] = 0.0f;
                           rig.in (5)[j] = 0.0f;
                       }),
                       at ({ "Comb 2", 0, 0 }) });
    cases.push_back ({ "formant-sweep", perSample ([] (FxNodeRig& rig, std::size_t j, std::size_t i) {
                           rig.in (1)[j] = 700.0f + 500.0f * wave (0.6, i);
                           rig.in (2)[j] = 5.0f;
                           rig.in (3)[j] = 0.0f;
                           rig.in (4)[j] = 0.0f;
                           rig.in (5)[j] = 0.0f;
                       }),
                       at ({ "Formant", 1, 0 }) });
    // Remapped cutoff, then a change of mode and of steepness (crossfades) and a reset.
    cases.push_back ({ "remap-changes", perSample ([] (FxNodeRig& rig, std::size_t j, std::size_t i) {
                           rig.in (1)[j] = 5000.0f + 3000.0f * wave (1.5, i);
                           rig.in (2)[j] = 1.5f;
                           rig.in (3)[j] = 0.0f;
                           rig.in (4)[j] = 4.0f;
                           rig.in (5)[j] = 1.0f;
                       }),
                       [] (elem::GraphNode<float>& node, int b) {
                           if (b == 0)
                               setFilter (node, { "Lowpass", 0, 0 });
                           if (b == 20)
                               setFilter (node, { "Bell", 0, 0 });
                           if (b == 30)
                               setFilter (node, { "Bell", 3, 0 });
                           if (b == 40)
                               node.reset();
                       } });
    return cases;
}
} // namespace

TEST (EffectReferences, VoltOutputsAreThoseOfThePreviousCode)
{
    checkNode ("volt", voltCases(),
               [] { return std::make_unique<VoltNode> (1, fs, static_cast<int> (block)); }, VoltNode::numInputs, 1, 1);
}

TEST (EffectReferences, ChorusOutputsAreThoseOfThePreviousCode)
{
    checkNode ("chorus", chorusCases(),
               [] { return std::make_unique<ChorusNode> (1, fs, static_cast<int> (block)); }, ChorusNode::numInputs, 2, 2);
}

TEST (EffectReferences, FilterOutputsAreThoseOfThePreviousCode)
{
    checkNode ("filter", filterCases(),
               [] { return std::make_unique<FilterNode> (1, fs, static_cast<int> (block)); }, 6, 1, 1);
}
