/*
 * Shapes what goes into preset files and what comes out of them, as StateObjects. On the way out,
 * prepareSave checks and resolves the target path and shapes the metadata, while payloadOf makes
 * the text of the state. On the way in, presets and node presets share readObjectPayload, so a
 * missing file stays silent and a damaged one is logged in the same way for both. The two
 * functions that adjust a loaded preset, carryMixLock and dropMistypedMembers, change it in place.
 */
#include "state/Presets.h"
#include "state/LogLine.h"

#include "state/FileIO.h"
#include "state/PluginUtils.h"
#include "state/StateDocument.h"

#include <algorithm>
#include <filesystem>

namespace
{
// Every backslash counts as a separator, on each platform: "a\b.preset" becomes "a/b.preset".
std::string withForwardSlashes (std::string path)
{
    std::replace (path.begin(), path.end(), '\\', '/');
    return path;
}

bool fileExists (const std::string& path)
{
    // The error_code overload answers false when the query itself fails, where the other one would
    // throw.
    std::error_code error;
    return std::filesystem::exists (FileIO::toPath (path), error);
}

constexpr const char* presetExtension = ".preset";

// A file with the preset extension strictly inside the preset library (links followed).
bool isPresetFileInside (const std::string& absolutePath, const std::string& presetsFolder)
{
    const auto path = FileIO::toPath (absolutePath);
    // The extension must match exactly, so "A.PRESET" is refused. So is a file named just
    // ".preset", which has no extension for std::filesystem.
    return PluginUtils::to_string (path.extension()) == presetExtension && PluginUtils::resolvePathInsideFolder (absolutePath, presetsFolder).has_value();
}

// The JSON kind of a value, numbers of every form as one.
int kindOf (const StateObject& value)
{
    // Integers and reals share one kind, so a stored 1 still fits a default of 1.0. The last kind
    // covers null and also a handle without a value.
    if (value.isObject()) return 0;
    if (value.isArray()) return 1;
    if (value.isString()) return 2;
    if (value.isNumber()) return 3;
    if (value.isBool()) return 4;
    return 5;
}

// Works down the tree with prefix as the dotted path so far: below "lfos" and "lfo1" it is
// "lfos.lfo1.", so a bad "rate" is reported as "lfos.lfo1.rate". Nested names come before those of
// the level above.
void dropMistyped (StateObject& values, const StateObject& defaults, const std::string& prefix, std::vector<std::string>& dropped)
{
    // Names are gathered first because the iterator walks by index: erasing inside the loop would
    // shift the members and skip one.
    std::vector<std::string> mistyped;
    for (const auto& [key, value] : values)
    {
        if (! defaults.contains (key))
            continue;
        auto expected = defaults.at (key);
        if (kindOf (value) != kindOf (expected))
            mistyped.push_back (key);
        else if (value.isObject())
        {
            // This copies the handle, not the tree, so what the recursion erases disappears from
            // the preset itself.
            auto member = value;
            dropMistyped (member, expected, prefix + key + ".", dropped);
        }
    }
    for (const auto& key : mistyped)
    {
        values.erase (key);
        dropped.push_back (prefix + key);
    }
}

void reportDamaged (const char* kind, const std::string& path)
{
    vorn::logParts (kind, " \"", path, "\" is damaged and was not loaded: its content is not one JSON object");
}

// The payload of a container as an object; nothing when it is missing or not one JSON object.
std::optional<StateObject> readObjectPayload (const char* kind, const std::string& displayPath, const std::string& absolutePath)
{
    std::string payload;
    if (! FileIO::loadData (absolutePath, payload))
    {
        // loadData fails for a missing file as well as for an unreadable one; only the second is
        // worth a log line.
        if (fileExists (absolutePath))
            reportDamaged (kind, displayPath);
        return std::nullopt;
    }

    // One strict reading; only a text it refuses is read once more, by the validator, which takes
    // an object nested deeper than the reader's limit (that one loads as an empty object).
    auto parsed = StateObject::parseStrictJSON (payload);
    if (! parsed && StateDocument::isValidJson (payload))
        parsed = StateObject();
    // Valid JSON of another type, such as [1], is refused here, while the empty object put in for
    // a too deeply nested text passes.
    if (! parsed || ! parsed->isObject())
    {
        reportDamaged (kind, displayPath);
        return std::nullopt;
    }
    return parsed;
}
} // namespace

std::optional<Presets::SaveRequest> Presets::prepareSave (const std::string& metadataText, const std::string& presetsFolder,
                                                          const std::string& version)
{
    if (metadataText.empty())
        return std::nullopt;
    auto metadata = StateObject::parseJSON (metadataText);
    if (! metadata.isObject())
        return std::nullopt;

    SaveRequest request;
    // at throws when "path" is absent. Text that is not JSON arrives here as an empty object, so
    // it ends in the same exception.
    request.presetPath = withForwardSlashes (metadata.at ("path").getString());

    // A preset that does not say it is a factory preset is the user's.
    const bool factory = metadata.contains ("factory") && metadata.at ("factory").getBool();
    if (metadata.contains ("tags") && ! factory)
    {
        // A "tags" value that is not an array yields no items and is therefore stored as an empty
        // array.
        std::vector<StateObject> kept;
        for (const auto& tag : metadata.at ("tags").getArrayOfObjects())
            if (! (tag.isString() && tag.getString() == "Corvane Picks"))
                kept.push_back (tag);
        metadata.insert_or_assign ("tags", kept.empty() ? StateObject::array() : StateObject (kept));
    }

    // Two checks follow each other: the path must resolve inside the data folder, then the
    // resolved path must be a preset file inside the narrower preset library.
    const auto target = PluginUtils::resolvePathInsideDataFolder (request.presetPath);
    if (! target || ! isPresetFileInside (*target, presetsFolder))
    {
        vorn::logParts ("Preset save refused: \"", request.presetPath, "\" is not a ", presetExtension, " file inside the preset library");
        return std::nullopt;
    }
    request.absolutePath = *target;

    // Stamped after the request was parsed, so values the page sent under these names are
    // overwritten.
    metadata.insert_or_assign ("createdAt", StateObject (PluginUtils::currentTimeMillis()));
    metadata.insert_or_assign ("version", StateObject (version));
    // The library listing sets "path" from where it finds the file; a stored one could disagree
    // after a move.
    metadata.erase ("path");
    request.metadata = metadata;
    return request;
}

std::string Presets::payloadOf (const StateObject& state, const std::string& presetPath)
{
    // The deep copy keeps the new path out of the caller's state.
    auto copy = state.copy();
    copy.insert_or_assign ("activePresetPath", StateObject (presetPath));
    return StateObject::serialize (copy);
}

std::optional<StateObject> Presets::read (const std::string& path)
{
    return readObjectPayload ("Preset", path, PluginUtils::convertToAbsolutePath (withForwardSlashes (path)));
}

void Presets::carryMixLock (StateObject& preset, const StateObject& currentState)
{
    // A missing or non-numeric member reads as 0, which means unlocked.
    auto numberOf = [&currentState] (const char* key) {
        return currentState.contains (key) ? static_cast<float> (currentState.at (key).getNumber()) : 0.0f;
    };
    const float mixLock = numberOf ("mixLock");
    const float mix = numberOf ("mix");

    // With a current lock of 1 and mix of 0.25, a preset mix of 0.8 becomes 0.25; with a lock of 0
    // it stays 0.8.
    if (mixLock >= 0.5f)
        preset.insert_or_assign ("mix", StateObject (static_cast<double> (mix)));
    preset.insert_or_assign ("mixLock", StateObject (static_cast<double> (mixLock)));
}

std::optional<StateObject> Presets::nodePresetPatch (const std::string& path, const std::string& prefix,
                                                     const std::string& furtherMembers, const std::string& pluginName)
{
    auto values = readObjectPayload ("Node preset", path, PluginUtils::convertToAbsolutePath (path));
    if (! values)
        return std::nullopt;

    auto patch = StateObject::parseJSON (furtherMembers);
    if (! patch.isObject())
        patch = StateObject();

    // Later writes win: a member of the file replaces a further member of the same full key, and
    // the path set below replaces both.
    for (const auto& [key, value] : *values)
        patch.insert_or_assign (prefix + key, value);

    if (pluginName != "VORN")
        patch.insert_or_assign ("activePresetPath", StateObject (path));
    return patch;
}

std::vector<std::string> Presets::dropMistypedMembers (StateObject& preset, const StateObject& defaults)
{
    std::vector<std::string> dropped;
    dropMistyped (preset, defaults, std::string(), dropped);
    return dropped;
}
