#pragma once

// Pictures of what the display shows, taken from the X server, for tests of real windows.
#include <juce_graphics/juce_graphics.h>

namespace vorn::test
{
// The screen area as the X server shows it (what every window there draws, the embedded ones too).
juce::Image captureScreen (juce::Rectangle<int> area);

// Distinct colours in the picture (a plain window has one or two).
int distinctColours (const juce::Image& image);

// Pixels in the page's accent colour (the orange of knobs and headings).
int accentPixels (const juce::Image& image);

// Share of pixels (0..1) that differ between two pictures of one size.
double differingShare (const juce::Image& a, const juce::Image& b);

// Keeps the picture as a test artefact (VORN_TEST_ARTEFACTS, else the working folder).
juce::File keepPicture (const juce::Image& image, const juce::String& name);
} // namespace vorn::test
