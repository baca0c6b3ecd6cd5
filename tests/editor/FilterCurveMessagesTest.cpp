// The filter-curve message: argument checks, the frequency grid laid on the cutoff, curve values
// in the dB window, and requests outside the limits.
#include "MessageTestSupport.h"

#include "editor/FilterCurveMessages.h"

using namespace vorn::test;

namespace
{
using Json = nlohmann::json;

// A request as the page sends it.
struct Request
{
    // The defaults form a valid request. The fields are Json and not numbers, so that a test can
    // put a value of the wrong type into any of them.
    Json cutoff = 1000, q = 0.707, gain = 0;
    Json mode = "Lowpass";
    Json stages = 1, points = 64;
    Json linear = false, raw = false;
    Json lowest = 20, highest = 20000, bottom = -60, top = 12;

    // The page passes the arguments by position, twelve after the name, so this order is part of
    // the message's contract.
    std::string args() const
    {
        return Json::array ({ "getFilterCurve", cutoff, q, gain, mode, stages, points, linear, raw, lowest, highest, bottom, top })
            .dump();
    }
};

class FilterCurve : public PageMessages
{
protected:
    // Sets the rate a host would set, so these tests do not depend on the fallback rate that
    // FilterCurveRate covers.
    FilterCurve() { rig.processor->setRateAndBufferSizeDetails (48000.0, 128); }

    // Returns a copy, because the editor reuses its array for the next curve and tests compare
    // values across requests.
    std::vector<float> frequencies() const
    {
        auto& f = editor.getFilterCurveFrequencies();
        return std::vector<float> (f.begin(), f.end());
    }
};

// There are three kinds of outcome: a curve with the requested number of points, the fallback
// [0.0], and a rejection. In the table a plain number stands for the size of a curve.
TEST_F (FilterCurve, ArgumentsResultsAndRejections)
{
    const Json zero = Json::array ({ 0.0 });
    // Builds the arguments of the default request with one change, so each row differs from a
    // working request only in what it tests.
    auto with = [] (auto change)
    {
        Request r;
        change (r);
        return r.args();
    };
    struct Case
    {
        std::string args;
        Json expected; // an array's size, [0], or a rejection
    };
    // The argument count is checked first: a call one short gives the fallback even with wrong
    // types in it, while the full count with a wrong type is rejected. Negative counts are
    // rejected, but counts that are too large give the fallback. A lowest frequency of 0 has no
    // logarithm, so it works only on the linear axis. No points at all is a valid, empty curve.
    const std::vector<Case> cases = {
        { with ([] (Request&) {}), 64 },
        { with ([] (Request& r) { r.points = 0; }), 0 },
        { with ([] (Request& r) { r.mode = "lowpass"; }), zero },
        { with ([] (Request& r) { r.mode = "Tilt"; }), zero },
        { R"(["getFilterCurve", 1000, 0.7, 0, "Lowpass", 1, 64, false, false, 20, 20000, -60])", zero },
        { R"(["getFilterCurve", 1000, 0.7, 0, "Lowpass", 1, 64, false, false, 20, 20000, -60, 12, 0])", zero },
        { R"(["getFilterCurve", "1000", 0.7, 0, 3, 1, 64, 1, false, 20, 20000, -60])", zero }, // nothing read
        { with ([] (Request& r) { r.cutoff = "1000"; }), rejected ("Value is not an int64") },
        { with ([] (Request& r) { r.gain = nullptr; }), rejected ("Value is not an int64") },
        { with ([] (Request& r) { r.mode = 3; }), rejected ("Value is not a string") },
        { with ([] (Request& r) { r.linear = 1; }), rejected ("Value is not a bool") },
        { with ([] (Request& r) { r.raw = "false"; }), rejected ("Value is not a bool") },
        { with ([] (Request& r) { r.top = true; }), rejected ("Value is not an int64") },
        // counts outside what a curve can be
        { with ([] (Request& r) { r.points = -1; }), rejected ("A curve cannot have a negative number of points or stages") },
        { with ([] (Request& r) { r.stages = -2; }), rejected ("A curve cannot have a negative number of points or stages") },
        { with ([] (Request& r) { r.points = 1e12; }), zero },
        { with ([] (Request& r) { r.points = ::FilterCurveMessages::maxPoints + 1; }), zero },
        { with ([] (Request& r) { r.stages = 9; }), zero },
        { with ([] (Request& r) { r.stages = 1e300; }), zero },
        // bounds no axis is made of
        { with ([] (Request& r) { r.lowest = 0; }), zero },
        { with ([] (Request& r) { r.cutoff = -5; }), zero },
        { with ([] (Request& r) { r.highest = 1e39; }), zero }, // infinite as a 32-bit float
        { with ([] (Request& r) { r.lowest = 0; r.linear = true; }), 64 },
        { with ([] (Request& r) { r.stages = 0; }), 64 },
        { with ([] (Request& r) { r.points = 1; }), 1 },
        { with ([] (Request& r) { r.lowest = 1000; r.highest = 1000; }), 64 },
        { with ([] (Request& r) { r.bottom = 0; r.top = 0; }), 64 },
    };
    for (const auto& c : cases)
    {
        const auto result = outcome (c.args);
        if (c.expected.is_number())
        {
            ASSERT_TRUE (result.is_array()) << c.args << " " << result;
            EXPECT_EQ (result.size(), c.expected.get<size_t>()) << c.args;
            for (const auto& v : result)
            {
                EXPECT_TRUE (v.is_number()) << c.args << " " << v;
            }
        }
        else
            EXPECT_EQ (result, c.expected) << c.args;
    }
}

// The grid is shifted so that its point nearest the cutoff falls on it. Linear: 0 to 1000 in 11
// points steps by 100, and a cutoff of 250 moves every point up by 50, the last one past the
// highest. Logarithmic: three points from 20 to 20000 are 20, 632 and 20000; moving the middle one
// to 1000 multiplies all of them by about 1.58.
TEST_F (FilterCurve, GridFallsOnTheCutoff)
{
    struct Case
    {
        Request request;
        std::vector<float> frequencies;
    };
    Request linear;
    linear.linear = true;
    linear.lowest = 0;
    linear.highest = 1000;
    linear.points = 11;
    linear.cutoff = 250;
    Request log;
    log.points = 3;
    const Case cases[] = {
        { linear, { 50, 150, 250, 350, 450, 550, 650, 750, 850, 950, 1050 } },
        { log, { 31.62f, 1000, 31623 } },
    };
    for (const auto& c : cases)
    {
        callPage (editor, c.request.args());
        const auto got = frequencies();
        ASSERT_EQ (got.size(), c.frequencies.size());
        // The tolerance is relative, because the logarithmic points span three decades.
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR (got[i], c.frequencies[i], c.frequencies[i] * 2e-4) << i;
    }
    EXPECT_EQ (editor.getFilterCurveQs().size(), 1);
}

// A height is the level's place between bottom and top, held to 0..1. With -12 to 12, 0 dB gives
// 12 / 24 = 0.5, and the bell's 18 dB would give 1.25 and is held at 1.
TEST_F (FilterCurve, ValuesLieInTheDbWindow)
{
    Request bell;
    bell.mode = "Bell";
    bell.gain = 18;
    bell.q = 2;
    bell.points = 101;
    bell.bottom = -12;
    bell.top = 12;
    const auto heights = callPage (editor, bell.args());
    ASSERT_EQ (heights.size(), 101u);
    double highest = 0;
    for (const auto& v : heights)
    {
        EXPECT_GE (v.get<double>(), 0.0);
        EXPECT_LE (v.get<double>(), 1.0);
        highest = std::max (highest, v.get<double>());
    }
    EXPECT_EQ (highest, 1.0); // 18 dB is above the top of the window
    EXPECT_NEAR (heights.front().get<double>(), 0.5, 0.01); // 0 dB far from the bell

    Request lowpass;
    lowpass.cutoff = 100;
    lowpass.stages = 4;
    lowpass.bottom = -24;
    const auto cut = callPage (editor, lowpass.args());
    EXPECT_EQ (cut.back(), 0.0); // far below the bottom

    // Raw values skip the window and are plain gains: the passband's 0 dB reads 1.0, where the
    // window of -24 to 12 would have given 24 / 36 = 0.67.
    lowpass.raw = true;
    const auto raw = callPage (editor, lowpass.args());
    EXPECT_NEAR (raw.front().get<double>(), 1.0, 0.05);
    // One Q is kept for each of the four stages.
    EXPECT_EQ (editor.getFilterCurveQs().size(), 4);

    // integer and real cutoffs are the same request
    Request integer, real;
    // JSON keeps 1000 and 1000.0 as different number types, and both must be accepted as a cutoff.
    integer.cutoff = 1000;
    real.cutoff = 1000.0;
    EXPECT_EQ (callPage (editor, integer.args()), callPage (editor, real.args()));
}

TEST_F (FilterCurve, AFallbackLeavesTheLastCurve)
{
    Request request;
    request.points = 5;
    const auto first = callPage (editor, request.args());
    // Taken before the refused request, so that the comparison below shows the fallback did not
    // overwrite the stored grid.
    const auto kept = frequencies();
    request.mode = "none";
    EXPECT_EQ (callPage (editor, request.args()), Json::array ({ 0.0 }));
    EXPECT_EQ (frequencies(), kept);
    EXPECT_EQ (first.size(), 5u);
}
} // namespace

namespace
{
// Uses its own rig because the FilterCurve fixture already sets a host rate. Without one, the
// first round has no rate at all and the second has only lastSampleRate; both must still give a
// full curve and not the one-element fallback.
TEST (FilterCurveRate, BeforeTheHostSetsARateThePreparedOneIsUsed)
{
    EditorRig<RecordingProcessor> rig;
    auto& editor = rig.openEditor();
    Request open;
    open.cutoff = 20000;
    open.bottom = -36;
    open.top = 18;
    open.points = 4;
    // no rate at all yet, then the one prepareToPlay was given
    for (int round = 0; round < 2; ++round)
    {
        const auto heights = callPage (editor, open.args());
        ASSERT_EQ (heights.size(), 4u);
        // The first point is at 20 Hz, far below the 20000 Hz cutoff, so it is at 0 dB: 36 / 54 =
        // 0.67 of the way up a window from -36 to 18.
        EXPECT_NEAR (heights[0].get<double>(), 36.0 / 54.0, 0.02) << round;
        rig.processor->lastSampleRate = 96000;
    }
}
} // namespace
