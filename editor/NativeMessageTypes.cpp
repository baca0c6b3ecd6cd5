#include "editor/NativeMessageTypes.h"

#include "editor/EditorMessages.h"
#include "editor/StateMessages.h"

#include <array>

namespace NativeMessageTypes
{
namespace
{
// Branches still to come stand as nullptr in their place.
constexpr std::array<Entry, 39> table { {
    { "ready", EditorMessages::ready },
    { "init", nullptr },
    { "resizeWindow", nullptr },
    { "handleKeyPress", nullptr },
    { "openExternalUrl", nullptr },
    { "applyStateUpdate", nullptr },
    { "postWebviewTestResult", nullptr },
    { "log", nullptr },
    { "getSystemName", nullptr },
    { "open", nullptr },
    { "createFolder", nullptr },
    { "pickFolder", nullptr },
    { "addIRFolder", nullptr },
    { "addFactoryIRFolder", nullptr },
    { "saveIRAs", nullptr },
    { "updateIRVisualSettings", nullptr },
    { "setParameterValue", StateMessages::setParameterValue },
    { "beginChangeGesture", StateMessages::beginChangeGesture },
    { "endChangeGesture", StateMessages::endChangeGesture },
    { "loadDsp", nullptr },
    { "frontEndHotLoad", nullptr },
    { "addFactoryLFOFolder", nullptr },
    { "addFactoryPresetFolder", nullptr },
    { "addFactoryNodePresetFolder", nullptr },
    { "savePreset", nullptr },
    { "saveShaderPreset", nullptr },
    { "saveNodePreset", nullptr },
    { "saveLFOPreset", nullptr },
    { "loadPreset", nullptr },
    { "removeFile", nullptr },
    { "pruneVFS", nullptr },
    { "loadNodePreset", nullptr },
    { "updatePluginParametersFromState", nullptr },
    { "handleIRFileDrop", nullptr },
    { "randomize", nullptr },
    { "savePresetFavorites", nullptr },
    { "loadPresetFavorites", nullptr },
    { "applySettingsUpdate", nullptr },
    { "getFilterCurve", nullptr },
} };
} // namespace

std::span<const Entry> all()
{
    return table;
}

const Entry* find (std::string_view text)
{
    for (const auto& entry : table)
        if (entry.type == text)
            return &entry;
    return nullptr;
}
} // namespace NativeMessageTypes
