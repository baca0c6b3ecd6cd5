#include "editor/NativeMessageTypes.h"

#include "editor/EditorMessages.h"
#include "editor/FilterCurveMessages.h"
#include "editor/ImpulseResponseMessages.h"
#include "editor/LibraryMessages.h"
#include "editor/PresetMessages.h"
#include "editor/StateMessages.h"

#include <array>

namespace NativeMessageTypes
{
namespace
{
constexpr std::array<Entry, 39> table { {
    { "ready", EditorMessages::ready },
    { "init", StateMessages::init },
    { "resizeWindow", EditorMessages::resizeWindow },
    { "handleKeyPress", EditorMessages::handleKeyPress },
    { "openExternalUrl", EditorMessages::openExternalUrl },
    { "applyStateUpdate", StateMessages::applyStateUpdate },
    { "postWebviewTestResult", EditorMessages::postWebviewTestResult },
    { "log", EditorMessages::log },
    { "getSystemName", EditorMessages::getSystemName },
    { "open", EditorMessages::open },
    { "createFolder", EditorMessages::createFolder },
    { "pickFolder", EditorMessages::pickFolder },
    { "addIRFolder", nullptr /* ImpulseResponseMessages::addIRFolder */ },
    { "addFactoryIRFolder", nullptr /* ImpulseResponseMessages::addFactoryIRFolder */ },
    { "saveIRAs", ImpulseResponseMessages::saveIRAs },
    { "updateIRVisualSettings", ImpulseResponseMessages::updateIRVisualSettings },
    { "setParameterValue", StateMessages::setParameterValue },
    { "beginChangeGesture", StateMessages::beginChangeGesture },
    { "endChangeGesture", StateMessages::endChangeGesture },
    { "loadDsp", EditorMessages::loadDsp },
    { "frontEndHotLoad", EditorMessages::frontEndHotLoad },
    { "addFactoryLFOFolder", nullptr /* LibraryMessages::addFactoryLFOFolder */ },
    { "addFactoryPresetFolder", nullptr /* PresetMessages::addFactoryPresetFolder */ },
    { "addFactoryNodePresetFolder", nullptr /* PresetMessages::addFactoryNodePresetFolder */ },
    { "savePreset", nullptr /* PresetMessages::savePreset */ },
    { "saveShaderPreset", LibraryMessages::saveShaderPreset },
    { "saveNodePreset", PresetMessages::saveNodePreset },
    { "saveLFOPreset", LibraryMessages::saveLFOPreset },
    { "loadPreset", nullptr /* PresetMessages::loadPreset */ },
    { "removeFile", PresetMessages::removeFile },
    { "pruneVFS", ImpulseResponseMessages::pruneVFS },
    { "loadNodePreset", nullptr /* PresetMessages::loadNodePreset */ },
    { "updatePluginParametersFromState", StateMessages::updatePluginParametersFromState },
    { "handleIRFileDrop", ImpulseResponseMessages::handleIRFileDrop },
    { "randomize", nullptr /* StateMessages::randomize */ },
    { "savePresetFavorites", LibraryMessages::savePresetFavorites },
    { "loadPresetFavorites", LibraryMessages::loadPresetFavorites },
    { "applySettingsUpdate", StateMessages::applySettingsUpdate },
    { "getFilterCurve", FilterCurveMessages::getFilterCurve },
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
