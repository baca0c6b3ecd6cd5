#include "Screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <set>

namespace vorn::test
{
// The screen area as the X server shows it (what every window there draws, the embedded ones too).
juce::Image captureScreen (juce::Rectangle<int> area)
{
    juce::Image image (juce::Image::RGB, std::max (1, area.getWidth()), std::max (1, area.getHeight()), true);
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return image;
    const Window root = DefaultRootWindow (display);
    // only what lies on the screen can be read
    const juce::Rectangle<int> screen (0, 0, DisplayWidth (display, DefaultScreen (display)), DisplayHeight (display, DefaultScreen (display)));
    area = area.getIntersection (screen);
    if (area.isEmpty())
    {
        XCloseDisplay (display);
        return image;
    }
    image = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    if (XImage* shot = XGetImage (display, root, area.getX(), area.getY(), (unsigned) image.getWidth(), (unsigned) image.getHeight(),
                                  AllPlanes, ZPixmap))
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = XGetPixel (shot, x, y);
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff),
                                                      (juce::uint8) (pixel & 0xff)));
            }
        XDestroyImage (shot);
    }
    XCloseDisplay (display);
    return image;
}

// Distinct colours in the picture (a plain window has one or two).
int distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return static_cast<int> (colours.size());
}

// Share of pixels (0..1) that differ between two pictures of one size.
int accentPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            count += c.getRed() > 200 && c.getGreen() > 120 && c.getGreen() < 200 && c.getBlue() < 90 ? 1 : 0;
        }
    return count;
}

double differingShare (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return 1.0;
    long differing = 0, total = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x, ++total)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return total > 0 ? static_cast<double> (differing) / static_cast<double> (total) : 0.0;
}

// Keeps the picture as a test artefact (VORN_TEST_ARTEFACTS, else the working folder).
juce::File keepPicture (const juce::Image& image, const juce::String& name)
{
    auto folder = juce::File::getCurrentWorkingDirectory();
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("VORN_TEST_ARTEFACTS", {});
    if (fromEnvironment.isNotEmpty() && juce::File::isAbsolutePath (fromEnvironment))
        folder = juce::File (fromEnvironment);
    folder.createDirectory();
    auto file = folder.getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}
} // namespace vorn::test
