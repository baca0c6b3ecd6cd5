// Proves the one shared build of the JUCE modules links and runs.
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

TEST (JuceDependency, Base64AndJsonRoundTrip)
{
    juce::MemoryOutputStream out;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (out, "aGVsbG8="));
    EXPECT_EQ (out.toString(), "hello");

    // The escaped text holds an array under "a"; index 1 is its second element, 2.
    auto parsed = juce::JSON::parse ("{\"a\": [1, 2]}");
    EXPECT_EQ ((int) parsed["a"][1], 2);
}

TEST (JuceDependency, BasicAudioFormatsIncludeWavFlacAndOgg)
{
    juce::AudioFormatManager formats;
    // FLAC and Ogg are registered only when the JUCE build enables them; a format left out makes
    // the lookup by extension return null.
    formats.registerBasicFormats();
    EXPECT_NE (formats.findFormatForFileExtension ("wav"), nullptr);
    EXPECT_NE (formats.findFormatForFileExtension ("flac"), nullptr);
    EXPECT_NE (formats.findFormatForFileExtension ("ogg"), nullptr);
}
