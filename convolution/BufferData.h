#pragma once

#include "graph/SharedResource.h"

#include <memory>
#include <string>

// One request to prepare an impulse response for a convolution node: which resource, which part of
// it, how to shape it, and whether it replaces the engine at once (the node's first load).
class BufferData
{
public:
    BufferData() = default;
    BufferData (std::shared_ptr<elem::SharedResource> resource, float startPos, float endPos, float fadeIn, float fadeOut,
                float stretch, float sampleRate, bool reverse, std::string path, std::string type, bool immediate);

    // The IR channel resource; its channel 0 holds the samples.
    std::shared_ptr<elem::SharedResource> resource;
    // The used range, percent of the resource's samples.
    float startPos = 0.0f;
    float endPos = 0.0f;
    // Fade lengths, percent of the prepared response.
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
    // Length scale in percent; 0 means 100.
    float stretch = 0.0f;
    // The response's own sample rate in Hz.
    float sampleRate = 0.0f;
    bool reverse = false;
    // The full channel resource name, with its ":0" or ":1".
    std::string path;
    std::string type;
    // Load on the calling thread and switch without a fade.
    bool immediate = false;
};
