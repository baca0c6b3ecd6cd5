/*
 * Reads the window's size, limits and flags from the manifest, or supplies built-in ones, and
 * works out the size to open with from the width kept in the settings.
 */
#include "editor/WindowSizing.h"

#include <algorithm>
#include <cmath>

WindowSizing WindowSizing::fromManifest (const StateObject& manifest)
{
    const auto window = manifest.at ("window");
    WindowSizing sizing;
    sizing.width = window.at ("width").getNumber();
    sizing.height = window.at ("height").getNumber();
    sizing.maxWidth = window.at ("maxWidth").getNumber();
    sizing.maxHeight = window.at ("maxHeight").getNumber();
    sizing.minWidth = window.at ("minWidth").getNumber();
    sizing.minHeight = window.at ("minHeight").getNumber();
    sizing.preserveAspectRatio = window.at ("preserveAspectRatio").getBool();
    sizing.resizable = window.at ("resizable").getBool();
    return sizing;
}

WindowSizing WindowSizing::fallback()
{
    WindowSizing sizing;
    sizing.width = 800;
    sizing.height = 500;
    sizing.maxWidth = 1600;
    sizing.maxHeight = 1000;
    sizing.minWidth = 400;
    sizing.minHeight = 250;
    sizing.preserveAspectRatio = true;
    sizing.resizable = true;
    return sizing;
}

bool WindowSizing::isUsable() const
{
    // Rejects zero, negative, infinite and NaN sizes, so that the ratio startSize() divides by
    // comes from usable numbers.
    return width > 0 && height > 0 && std::isfinite (width) && std::isfinite (height);
}

WindowSizing::Size WindowSizing::startSize (const StateObject& settings) const
{
    if (! settings.isObject() || ! settings.contains ("width"))
        return { static_cast<int> (width), static_cast<int> (height) };

    // Only the stored width counts; the height follows from the ratio, and each is then limited by
    // itself. With a ratio of 1.6 and the fallback limits, 1200 opens at 1200 by 750, while 300
    // would give 187.5 in height and is raised to 400 by 250. Fractions are cut off.
    const double storedWidth = settings.at ("width").getNumber();
    const double followingHeight = storedWidth / aspectRatio();
    const double w = storedWidth < minWidth ? minWidth : std::min (maxWidth, storedWidth);
    const double h = followingHeight < minHeight ? minHeight : std::min (maxHeight, followingHeight);
    return { static_cast<int> (w), static_cast<int> (h) };
}
