// The factory function JUCE's plug-in client calls for every new instance.
#include "plugin/CorvanePluginProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvanePluginProcessor();
}
