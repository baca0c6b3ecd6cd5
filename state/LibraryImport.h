#pragma once

#include <string>

#include "state/StateObject.h"

// Brings a folder chosen on the page into a library: factory copies of presets, LFO shapes and
// node presets, and impulse responses made from audio files. Each goes into a sub-folder of the
// library folder named after the chosen folder. A file of the same name from an earlier import is
// replaced, whole or not at all; a symbolic link of that name that leads out of the data folder is
// neither followed nor replaced (the file is refused). Each import logs one line per refused file
// and one line with how many files it installed and refused. The rescans and the page are the
// caller's. Message thread.
struct LibraryImport
{
    /** Copies the folder's files with the extension (direct children) into destinationLibrary /
        the folder's name, stamping "factory" true, "createdAt" and "version" in their metadata.
        False when folder is no folder, or at the first file that cannot be read, has metadata that
        is no object, or cannot be written; the files copied before it stay. */
    static bool copyFactoryFolder (const std::string& folder, const std::string& destinationLibrary, const std::string& extension,
                                   const std::string& basePath, const std::string& version);

    /** Makes an ".impulse" file for every ".wav" directly in folder, in destinationLibrary / the
        folder's name: the audio embedded, or referred to by "referencePath" (files over
        maxReferencedBytes are skipped then), with "visualSettings" from visualSettings under the
        file's stored path when useVisualSettings. Then links every ".impulse" file of the folder
        into the destination (one of the same name takes the place of a converted wav).
        False when folder is no folder or at the first file or link that cannot be written. */
    static bool importImpulseResponses (const std::string& folder, const std::string& destinationLibrary, const std::string& author,
                                        bool factory, bool embedAudio, bool useVisualSettings, const StateObject& visualSettings,
                                        const std::string& basePath, const std::string& version);

    static constexpr long long maxReferencedBytes = 5'000'000;
};
