#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <string>
#include <vector>

#include "state/StateObject.h"

namespace elem
{
class SharedResourceMap;
}

// The impulse responses a state names: which members name them, how an ".impulse" file (or the
// audio file it refers to) is read, and their publication in a runtime's shared resources as the
// triple path + ":0", ":1" and ":sr". Message thread; no lock of its own.
struct ImpulseResponseLoader
{
    /** The state members that ensureIRPathsAreNormalized rewrites. */
    static constexpr const char* irKeys[] = { "convAIr", "convBIr", "convCIr" };

    /** Rewrites the text of each of irKeys present in object with "/" separators; other kinds of
        values are left as they are. */
    static void normalisePaths (StateObject& object);

    /** The stored paths named by the convolution nodes of the state's "nodes" (type beginning with
        "conv", path under type + "Ir"), in node order; each is written back in "/" form. The
        caller holds the state mutex. */
    static std::vector<std::string> namedPaths (StateObject& state);

    struct LoadedIR
    {
        StateObject metadata;
        juce::AudioBuffer<float> audio;
        double sampleRate = 0.0;
    };

    /** Reads the IR of a stored path: its own samples with its "sampleRate", or the audio file of
        its "referencePath" (its first two channels). Nothing for a missing, damaged or incomplete
        file or audio that isUsable refuses (an existing one is reported with a log line). */
    static std::optional<LoadedIR> read (const std::string& storedPath);

    /** The sample rates an impulse response may have: audio outside them is refused before
        anything is resampled or published. (The convolution node caps the prepared length.) */
    static constexpr double minSampleRateHz = 8000.0;
    static constexpr double maxSampleRateHz = 768000.0;

    /** True when audio can be an impulse response: a rate within the bounds, at least one sample,
        every sample finite. Otherwise false with a log line naming name. */
    static bool isUsable (const juce::AudioBuffer<float>& audio, double sampleRate, const std::string& name);

    /** The log line of an impulse response named name that is refused, and why. */
    static void reportRefused (const std::string& name, const std::string& why);

    /** Keeps only the first two channels of audio that has more (one log line naming name). */
    static void keepFirstTwoChannels (juce::AudioBuffer<float>& audio, const std::string& name);

    /** True when the map holds path + ":0" or path + ":1" (any name that is path plus two characters). */
    static bool isPublished (const elem::SharedResourceMap& resources, const std::string& path);

    /** Publishes path + ":sr", ":0" and ":1" (channel 0 again for a mono buffer), unless published;
        a buffer without channels publishes nothing. Names already in the map keep their resource. */
    static void publish (elem::SharedResourceMap& resources, const juce::AudioBuffer<float>& buffer, const std::string& path,
                         double sampleRate);
    /** Publishes the triple in place of what is published under path: new samples under an old
        name (a node that took the old ones keeps them until it is given the path again). */
    static void republish (elem::SharedResourceMap& resources, const juce::AudioBuffer<float>& buffer, const std::string& path,
                           double sampleRate);

    /** Adds one single-channel resource holding a copy of the samples, when the name is absent. */
    static void addResource (elem::SharedResourceMap& resources, const std::string& name, const float* data, size_t count);

    /** Writes the IR file of a stored path again with this metadata and, unless it refers to an
        audio file, the samples. Only a file inside the data folder is written, and only with
        metadata that is a whole JSON object; false otherwise or when the write fails (the file is
        then left as it was). */
    static bool rewrite (const std::string& storedPath, const StateObject& metadata, const juce::AudioBuffer<float>& buffer);
};
