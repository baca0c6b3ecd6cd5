/*
 * Sorts one changed path into the flags of the libraries it may concern, through a single chain in
 * which the first match wins.
 */
#include "state/watcher/LibraryChangeFlags.h"

void LibraryChangeFlags::raiseFor (const std::string& path, const std::string& settingsFileName)
{
    const auto slash = path.find_last_of ("/\\");
    const auto name = slash == std::string::npos ? path : path.substr (slash + 1);
    const auto dot = name.rfind ('.');
    // Only the last dot counts: "a.preset.tmp" has the extension ".tmp" and raises nothing, unless
    // it is the settings file's name.
    const auto extension = dot == std::string::npos ? std::string() : name.substr (dot);

    // The order matters: the settings file is matched before unknown extensions are dropped, and
    // "Node Presets" before "Presets", which it contains.
    if (extension == ".preset")
        presetsChanged = true;
    else if (extension == ".nodepreset")
        nodePresetsChanged = true;
    else if (extension == ".impulse")
        irsChanged = true;
    else if (extension == ".lfo")
        lfosChanged = true;
    else if (name == settingsFileName)
        settingsChanged = true;
    else if (! extension.empty())
        return;
    else if (path.find ("Node Presets") != std::string::npos)
        nodePresetsChanged = true;
    else if (path.find ("Presets") != std::string::npos)
        presetsChanged = true;
    else if (path.find ("LFOs") != std::string::npos)
        lfosChanged = true;
    else if (path.find ("Impulse Responses") != std::string::npos)
        irsChanged = true;
    else if (path.find ("Settings") != std::string::npos)
        settingsChanged = true;
    else if (path.find ("VORN") != std::string::npos)
    {
        presetsChanged = true;
        nodePresetsChanged = true;
        irsChanged = true;
        lfosChanged = true;
        settingsChanged = true;
    }
}
