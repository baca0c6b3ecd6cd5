/*
 * Rebuilds the state from the manifest's defaults and turns it into the text the host stores. The
 * reset writes in a fixed order, so later steps win over earlier ones for the same key, and it
 * changes the caller's state directly.
 */
#include "state/StateDocument.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

namespace StateDocument
{
namespace
{
void setDefaults (StateObject& state, const StateObject& elements, const StateObject& next)
{
    // Entries that are not objects or lack either member are skipped, so one incomplete entry does
    // not stop the rest.
    for (const auto& element : elements.getArrayOfObjects())
        if (element.isObject() && element.contains ("paramId") && element.contains ("defaultValue"))
            state.insert_or_assign (element.at ("paramId").getString(), element.at ("defaultValue"), next);
}
} // namespace

void resetToManifestDefaults (StateObject& state, const StateObject& manifest, const std::string& pluginName,
                              const std::string& activePresetPath)
{
    // A null next is no object, so each write below falls back to its plain form.
    resetToManifestDefaults (state, manifest, pluginName, activePresetPath, StateObject::null());
}

void resetToManifestDefaults (StateObject& state, const StateObject& manifest, const std::string& pluginName,
                              const std::string& activePresetPath, const StateObject& next)
{
    // at throws on a missing member before the write it feeds, so the steps already done remain.
    state.insert_or_assign ("nodes", manifest.at ("nodes"), next);
    state.insert_or_assign ("modulations", manifest.at ("modulations"), next);
    state.insert_or_assign ("macros", manifest.at ("macros"), next);

    // Merged rather than assigned: their members land directly in the root, and a null member
    // removes the key there.
    state.applyMergePatch (manifest.at ("lfos"), next);
    state.applyMergePatch (manifest.at ("additionalState"), next);

    state.insert_or_assign ("pluginName", StateObject (pluginName), next);

    const auto parameters = manifest.at ("parameters");
    if (! parameters.isArray())
        return;
    // Both lists are checked before either is applied: if one is not an array, no default from the
    // other is set and the active path stays too.
    const auto stateVariables = manifest.at ("stateVariables");
    if (! stateVariables.isArray())
        return;

    setDefaults (state, parameters, next);
    // Applied second, so a state variable's default wins over a parameter's with the same
    // "paramId".
    setDefaults (state, stateVariables, next);
    state.insert_or_assign ("activePresetPath", StateObject (activePresetPath), next);
}

std::string defaultPresetFile (const std::string& pluginName, const std::string& factoryPresetsPath,
                               const std::string& grainsNodePresetsPath)
{
    if (pluginName == "VORN")
        return juce::File (juce::String::fromUTF8 (factoryPresetsPath.c_str())).getChildFile ("Default.preset").getFullPathName().toStdString();
    return juce::File (juce::String::fromUTF8 (grainsNodePresetsPath.c_str())).getChildFile ("Default.nodepreset").getFullPathName().toStdString();
}

std::string writeHostState (StateObject& state, const StateObject& manifest, const std::string& appVersion)
{
    // A manifest without "parameterVersion" saves the state without it.
    if (manifest.contains ("parameterVersion"))
        state.insert_or_assign ("parameterVersion", manifest.at ("parameterVersion"));
    // The stamps stay in the caller's state, not just in the returned text.
    state.insert_or_assign ("appVersion", StateObject (appVersion));
    return StateObject::serialize (state);
}

// Empty text is refused. Text nested deeper than StateObject's limit can still pass, although
// parseStrictJSON refuses it.
bool isValidJson (const std::string& text)
{
    return text.find ('\0') == std::string::npos && nlohmann::json::accept (text); // the reader stops at a zero byte
}
} // namespace StateDocument
