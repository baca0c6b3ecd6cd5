#pragma once

#include "state/StateObject.h"

// The editor's size rules, read from the manifest's "window" object and the width remembered in
// the settings: default size and aspect ratio, limits, and the size the editor opens at.
struct WindowSizing
{
    double width = 0, height = 0;
    double maxWidth = 0, maxHeight = 0, minWidth = 0, minHeight = 0;
    bool preserveAspectRatio = false;
    bool resizable = false;

    /** width / height. */
    double aspectRatio() const { return width / height; }

    /** The eight members of manifest's "window"; throws "Key not found: ..." for a missing one. A
        number of another type reads as 0, a flag that is not JSON true as false. */
    static WindowSizing fromManifest (const StateObject& manifest);

    /** Used when the manifest's window cannot be read or has no positive width and height. */
    static WindowSizing fallback();

    /** True when width and height are positive, so the aspect ratio is a finite number. */
    bool isUsable() const;

    struct Size
    {
        int width = 0, height = 0;
    };

    /** The opening size: with a settings "width" (any other type reads as 0) that width, the height
        following the aspect ratio, each limited to min..max; without one the default size. */
    Size startSize (const StateObject& settings) const;
};
