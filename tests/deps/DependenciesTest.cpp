// Proves each third-party dependency links and does its basic job.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

// The headers are included with C linkage, so the calls below refer to the unmangled names that C
// libraries export.
extern "C"
{
#include <pffft.h>
#include <quickjs.h>
#include <samplerate.h>
}

TEST (Dependencies, QuickJsEvaluatesAScript)
{
    JSRuntime* rt = JS_NewRuntime();
    JSContext* ctx = JS_NewContext (rt);
    JSValue v = JS_Eval (ctx, "[1, 2, 3].map(x => x * 2).join(',')", std::strlen ("[1, 2, 3].map(x => x * 2).join(',')"), "<test>", JS_EVAL_TYPE_GLOBAL);
    ASSERT_FALSE (JS_IsException (v));
    const char* text = JS_ToCString (ctx, v);
    EXPECT_STREQ (text, "2,4,6");
    // QuickJS counts references, so the string and the value go back before their context, and the
    // context before its runtime; JS_FreeRuntime expects no live objects.
    JS_FreeCString (ctx, text);
    JS_FreeValue (ctx, v);
    JS_FreeContext (ctx);
    JS_FreeRuntime (rt);
}

TEST (Dependencies, PffftRealRoundTrip)
{
    constexpr int n = 256;
    PFFFT_Setup* setup = pffft_new_setup (n, PFFFT_REAL);
    ASSERT_NE (setup, nullptr);
    // pffft's SIMD kernels need aligned buffers, which a plain float array does not guarantee.
    auto* in = static_cast<float*> (pffft_aligned_malloc (n * sizeof (float)));
    auto* freq = static_cast<float*> (pffft_aligned_malloc (n * sizeof (float)));
    auto* out = static_cast<float*> (pffft_aligned_malloc (n * sizeof (float)));
    for (int i = 0; i < n; ++i)
        in[i] = std::sin (0.1f * (float) i) + 0.25f;
    pffft_transform (setup, in, freq, nullptr, PFFFT_FORWARD);
    pffft_transform (setup, freq, out, nullptr, PFFFT_BACKWARD);
    // pffft does not normalise, so forward then backward yields n times the input; dividing by 256
    // restores it.
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR (out[i] / (float) n, in[i], 1e-5f);
    pffft_aligned_free (in);
    pffft_aligned_free (freq);
    pffft_aligned_free (out);
    pffft_destroy_setup (setup);
}

TEST (Dependencies, PffftRefusesASizeWithAFactorOfSeven)
{
    // 224 is a multiple of 32, as a real transform needs, but pffft only factors into 2, 3 and 5,
    // so setup returns null.
    EXPECT_EQ (pffft_new_setup (32 * 7, PFFFT_REAL), nullptr);
}

TEST (Dependencies, LibsamplerateDoublesTheRate)
{
    std::vector<float> in (1000), out (2000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = std::sin (2.0f * 3.14159265f * 100.0f * (float) i / 44100.0f);
    SRC_DATA data {};
    data.data_in = in.data();
    data.data_out = out.data();
    data.input_frames = (long) in.size();
    data.output_frames = (long) out.size();
    data.src_ratio = 2.0;
    ASSERT_EQ (src_simple (&data, SRC_SINC_BEST_QUALITY, 1), 0);
    EXPECT_GT (data.output_frames_gen, 1900);
    // the 100 Hz sine keeps its amplitude
    float peak = 0;
    // 200 frames are skipped at each end, where the sinc filter reaches past the input. What is
    // left spans more than one 882-frame cycle of the doubled rate, so it contains a full peak.
    for (long i = 200; i < data.output_frames_gen - 200; ++i)
        peak = std::max (peak, std::abs (out[(size_t) i]));
    EXPECT_NEAR (peak, 1.0f, 0.01f);
}
