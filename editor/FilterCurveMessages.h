#pragma once

#include "editor/PageValue.h"

class WebViewEditor;

// The page's filter display: the magnitude curve of a filter setting.
namespace FilterCurveMessages
{
/** "getFilterCurve": cutoff, Q, gain (numbers), mode name, stage count, point count (numbers),
    linear axis, raw values (booleans), lowest and highest frequency, bottom and top of the dB
    window (numbers). Answers one value per point, or [0] for another number of arguments, an
    unknown mode, or a request outside the limits below; a negative count is refused. */
PageResult getFilterCurve (WebViewEditor& editor, const PageValue& args);

/** The most points a curve has. */
inline constexpr int maxPoints = 16384;
} // namespace FilterCurveMessages
