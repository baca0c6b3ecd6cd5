/*
 * Links each message type the page can send to the function that carries it out, through one
 * constant table. The functions come from several namespaces but share one signature, so a caller
 * can look up a type and call its branch with the editor and the whole argument array. The table
 * lives as long as the program, so the span and the pointers handed out stay valid, and since it
 * never changes it can be read from several threads without a lock.
 */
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
// The size is written out and has to follow the number of entries. One entry too many does not
// compile, but a size set too high does: it leaves a last entry with an empty type and a null
// branch, which find would return for empty text.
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
    { "addIRFolder", ImpulseResponseMessages::addIRFolder },
    { "addFactoryIRFolder", ImpulseResponseMessages::addFactoryIRFolder },
    { "saveIRAs", ImpulseResponseMessages::saveIRAs },
    { "updateIRVisualSettings", ImpulseResponseMessages::updateIRVisualSettings },
    { "setParameterValue", StateMessages::setParameterValue },
    { "beginChangeGesture", StateMessages::beginChangeGesture },
    { "endChangeGesture", StateMessages::endChangeGesture },
    { "loadDsp", EditorMessages::loadDsp },
    { "frontEndHotLoad", EditorMessages::frontEndHotLoad },
    { "addFactoryLFOFolder", LibraryMessages::addFactoryLFOFolder },
    { "addFactoryPresetFolder", PresetMessages::addFactoryPresetFolder },
    { "addFactoryNodePresetFolder", PresetMessages::addFactoryNodePresetFolder },
    { "savePreset", PresetMessages::savePreset },
    { "saveShaderPreset", LibraryMessages::saveShaderPreset },
    { "saveNodePreset", PresetMessages::saveNodePreset },
    { "saveLFOPreset", LibraryMessages::saveLFOPreset },
    { "loadPreset", PresetMessages::loadPreset },
    { "removeFile", PresetMessages::removeFile },
    { "pruneVFS", ImpulseResponseMessages::pruneVFS },
    { "loadNodePreset", PresetMessages::loadNodePreset },
    { "updatePluginParametersFromState", StateMessages::updatePluginParametersFromState },
    { "handleIRFileDrop", ImpulseResponseMessages::handleIRFileDrop },
    { "randomize", StateMessages::randomize },
    { "savePresetFavorites", LibraryMessages::savePresetFavorites },
    { "loadPresetFavorites", LibraryMessages::loadPresetFavorites },
    { "applySettingsUpdate", StateMessages::applySettingsUpdate },
    { "getFilterCurve", FilterCurveMessages::getFilterCurve },
} };
} // namespace

// Hands out a view of the table, not a copy.
std::span<const Entry> all()
{
    return table;
}

// Scans from the top and returns the first match, so a second entry of the same type would never
// be reached. Case and length count: "Init" does not find "init". Callers must test for nullptr
// before using the branch.
const Entry* find (std::string_view text)
{
    for (const auto& entry : table)
        if (entry.type == text)
            return &entry;
    return nullptr;
}
} // namespace NativeMessageTypes
