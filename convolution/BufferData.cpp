/*
 * Fills a whole load request in one step; the resource, path and type arrive by value and are
 * moved into their members, which spares a second copy of the strings and the shared pointer.
 */
#include "convolution/BufferData.h"

#include <utility>

BufferData::BufferData (std::shared_ptr<elem::SharedResource> resource_, float startPos_, float endPos_, float fadeIn_,
                        float fadeOut_, float stretch_, float sampleRate_, bool reverse_, std::string path_,
                        std::string type_, bool immediate_)
    : resource (std::move (resource_)),
      startPos (startPos_),
      endPos (endPos_),
      fadeIn (fadeIn_),
      fadeOut (fadeOut_),
      stretch (stretch_),
      sampleRate (sampleRate_),
      reverse (reverse_),
      path (std::move (path_)),
      type (std::move (type_)),
      immediate (immediate_)
{
}
