#include "state/LogLine.h"

#include <juce_core/juce_core.h>

namespace vorn
{
void logLine (const std::string& line)
{
    // Without a logger JUCE writes the line to standard error.
    juce::Logger::writeToLog (juce::String::fromUTF8 (line.data(), (int) line.size()));
}
} // namespace vorn
