/*
 * Stores LFO shapes, shader presets and favourites lists in library folders whose paths the
 * processor holds, and reads the favourites back. File names built from page text go through
 * FolderNames::fileInside before anything is opened. Saving and loading favourites share one
 * lookup from type and category to folder, so both reach the same "favorites.json". saveLFOPreset
 * turns exceptions into false, while the other functions let a failed argument read throw to their
 * caller.
 */
#include "editor/LibraryMessages.h"

#include "editor/FolderNames.h"
#include "editor/WebViewEditor.h"
#include "plugin/CorvanePluginProcessor.h"
#include "plugin/PluginInfo.h"
#include "state/FileIO.h"
#include "state/PluginUtils.h"

#include <cstdio>
#include <optional>

namespace LibraryMessages
{
namespace
{
juce::String utf8 (const std::string& text)
{
    // Decodes explicitly as UTF-8 so that names with non-ASCII letters survive; the text ends at
    // the first null byte.
    return juce::String::fromUTF8 (text.c_str());
}

bool writeLFOPreset (WebViewEditor& editor, const PageValue& args)
{
    const auto text = args[1].getString();
    if (text.empty())
        return false;
    StateObject request;
    if (! PluginUtils::JsonToStateObject (text, request))
        return false;
    const auto name = request.at ("name").getString();
    const auto factory = request.at ("factory").getBool();

    auto& processor = editor.getProcessor();
    const auto& folder = factory ? processor.factoryLFOPath : processor.userLFOPath;
    const auto target = FolderNames::fileInside (folder, name + ".lfo");
    if (! target)
        return false;

    request.insert_or_assign ("createdAt", StateObject (PluginUtils::currentTimeMillis()));
    request.insert_or_assign ("version", StateObject (CMAKE_CUR_VERSION));
    // The page's "path" is dropped so that the file does not record a location of its own. The
    // shape itself is saved as the metadata part, which leaves "{}" for the second part.
    request.erase ("path");
    if (! FileIO::save (target->getFullPathName().toStdString(), StateObject::serialize (request), "{}"))
        return false;
    processor.updateLFOLibrary (true);
    return true;
}

// The folder of a favourites list; nothing for an unknown type.
std::optional<juce::File> favouritesFolder (CorvanePluginProcessor& processor, const std::string& type, const std::string& category)
{
    // Stays null for an unknown type. The category matters only for "NODE": "Grains" and "Time"
    // have folders of their own, and any other text, the empty one included, selects the general
    // node-preset folder.
    const std::string* folder = nullptr;
    if (type == "PRESET")
        folder = &processor.presetsPath;
    else if (type == "LFO")
        folder = &processor.lfoPath;
    else if (type == "IR")
        folder = &processor.irPath;
    else if (type == "NODE")
        folder = category == "Grains" ? &processor.grainsNodePresetsPath
               : category == "Time"   ? &processor.timeNodePresetsPath
                                      : &processor.nodePresetsPath;
    if (folder == nullptr)
        return std::nullopt;
    return juce::File (utf8 (*folder));
}

constexpr const char* invalidType = "Invalid type specified";
} // namespace

PageResult saveLFOPreset (WebViewEditor& editor, const PageValue& args)
{
    // The argument reads happen inside the try as well, so a missing or mistyped argument answers
    // false here instead of throwing.
    try
    {
        return writeLFOPreset (editor, args);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

PageResult addFactoryLFOFolder (WebViewEditor& editor, const PageValue& args)
{
    return editor.getProcessor().addFactoryLFOFolder (args[1].getString());
}

PageResult saveShaderPreset (WebViewEditor& editor, const PageValue& args)
{
    const auto name = args[1].getString();
    const auto text = args[2].getString();

    const auto& folderPath = editor.getProcessor().shaderPresetsPath;
    const juce::File folder (utf8 (folderPath));
    if (! folder.isDirectory() && folder.createDirectory().failed())
        return false;

    char time[64];
    // "%f" adds six decimals: the name "Glow" at 1700000000000 ms becomes
    // "Glow1700000000000.000000.json". Saves of one name in different milliseconds therefore get
    // separate files.
    std::snprintf (time, sizeof (time), "%f", static_cast<double> (juce::Time::currentTimeMillis()));
    const auto target = FolderNames::fileInside (folderPath, name + time + ".json");
    if (! target)
        return false;

    const auto value = juce::JSON::parse (utf8 (text));
    juce::FileOutputStream stream (*target, 16384);
    if (! stream.openedOk())
        return false;
    // JUCE opens an existing file with the position at its end, so without the rewind and the cut
    // new text would follow the old.
    stream.setPosition (0);
    stream.truncate();
    juce::JSON::writeToStream (stream, value);
    // Pushes the buffered bytes out first, so that the status also covers a write that fails only
    // at this point.
    stream.flush();
    return stream.getStatus().wasOk();
}

PageResult savePresetFavorites (WebViewEditor& editor, const PageValue& args)
{
    const auto text = args[1].getString();
    const auto type = args[2].getString();
    // The count includes the message type, so four elements mean that a category was sent; with
    // any other count it is empty.
    const auto category = args.size() == 4 ? args[3].getString() : std::string();

    const auto folder = favouritesFolder (editor.getProcessor(), type, category);
    if (! folder)
        return invalidType;
    if (! folder->isDirectory())
        folder->createDirectory();
    // Writes UTF-8 without a byte-order mark and with "\r\n" line ends.
    return folder->getChildFile ("favorites.json").replaceWithText (utf8 (text), false, false, "\r\n");
}

PageResult loadPresetFavorites (WebViewEditor& editor, const PageValue& args)
{
    const auto type = args[1].getString();
    // The category sits one position earlier than when saving, because no favourites text is sent.
    const auto category = args.size() == 3 ? args[2].getString() : std::string();

    const auto folder = favouritesFolder (editor.getProcessor(), type, category);
    if (! folder)
        return invalidType;
    // On the first load the file is created, along with missing parent folders, and the answer is
    // an empty string. Errors are answered as strings too, so the kind of the answer does not tell
    // them from favourites.
    const auto file = folder->getChildFile ("favorites.json");
    if (! file.existsAsFile())
        if (const auto created = file.create(); created.failed())
            return created.getErrorMessage().toStdString();

    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return std::string ("Failed to open favorites file");
    return stream.readString().toStdString();
}
} // namespace LibraryMessages
