#pragma once

#include <sstream>
#include <string>

namespace vorn
{
// The plug-in's one way to report a diagnostic: one line to JUCE's current logger, or to standard
// error when none is set (never to standard output, which belongs to the host). Not for the audio
// thread: it allocates and may block.
void logLine (const std::string& line);

// One line made of parts written as to a stream, through logLine.
template <typename... Parts>
void logParts (const Parts&... parts)
{
    std::ostringstream line;
    (line << ... << parts);
    logLine (line.str());
}
} // namespace vorn
