#include "editor/FilterCurveMessages.h"

#include "editor/WebViewEditor.h"
#include "nodes/dsp/FilterUtils.h"
#include "plugin/CorvanePluginProcessor.h"

#include <cmath>
#include <optional>
#include <stdexcept>

namespace FilterCurveMessages
{
namespace
{
PageResult fallback()
{
    return pageFloatArray ({ 0.0f });
}

// A count as the page sends it; nothing for one that is not finite or does not fit an int.
std::optional<int> countOf (double value)
{
    if (! std::isfinite (value) || std::abs (value) >= 2147483648.0)
        return std::nullopt;
    return static_cast<int> (value);
}

bool allFinite (std::initializer_list<float> values)
{
    for (auto v : values)
        if (! std::isfinite (v))
            return false;
    return true;
}
} // namespace

PageResult getFilterCurve (WebViewEditor& editor, const PageValue& args)
{
    if (args.size() != 13)
        return fallback();

    const auto cutoff = static_cast<float> (args[1].getNumber());
    const auto q = static_cast<float> (args[2].getNumber());
    const auto gainDb = static_cast<float> (args[3].getNumber());
    const auto modeName = args[4].getString();
    const auto stageNumber = args[5].getNumber();
    const auto pointNumber = args[6].getNumber();
    const auto linear = args[7].getBool();
    const auto rawValues = args[8].getBool();
    const auto lowest = static_cast<float> (args[9].getNumber());
    const auto highest = static_cast<float> (args[10].getNumber());
    const auto bottomDb = static_cast<float> (args[11].getNumber());
    const auto topDb = static_cast<float> (args[12].getNumber());

    const auto mode = FilterUtils::modeMap.find (modeName);
    if (mode == FilterUtils::modeMap.end())
        return fallback();

    const auto stages = countOf (stageNumber);
    const auto points = countOf (pointNumber);
    if (! stages || ! points)
        return fallback();
    if (*stages < 0 || *points < 0)
        throw std::length_error ("A curve cannot have a negative number of points or stages");
    if (*stages > FilterUtils::maxStages || *points > maxPoints)
        return fallback();
    if (! allFinite ({ cutoff, q, gainDb, lowest, highest, bottomDb, topDb }))
        return fallback();
    if (! linear && (lowest <= 0.0f || highest <= 0.0f || cutoff <= 0.0f))
        return fallback();

    auto& frequencies = editor.getFilterCurveFrequencies();
    auto& qs = editor.getFilterCurveQs();
    auto& magnitudes = editor.getFilterCurveMagnitudes();
    frequencies.resize (*points);
    qs.resize (*stages);
    magnitudes.resize (*points);

    // before the host has set a rate there is no response to draw at 0 Hz: the prepared rate, else 44.1 kHz
    auto& processor = editor.getProcessor();
    auto rate = processor.getSampleRate();
    if (! (rate > 0))
        rate = processor.lastSampleRate > 0 ? processor.lastSampleRate : 44100.0;
    const auto sampleRate = static_cast<float> (rate);
    FilterUtils::getFilterCurve (magnitudes.getRawDataPointer(), frequencies.getRawDataPointer(), qs.getRawDataPointer(),
                                 cutoff, q, gainDb, mode->second, *stages, *points, linear, rawValues, lowest, highest,
                                 bottomDb, topDb, sampleRate);

    return pageFloatArray (std::vector<float> (magnitudes.begin(), magnitudes.end()));
}
} // namespace FilterCurveMessages
