// Host parameters of CorvanePluginProcessor: built from the manifest, their value texts, and the
// flow of values between host parameters, readouts and the state document.
#include "plugin/CorvanePluginProcessor.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

#include "plugin/PluginInfo.h"
#include "plugin/PluginResources.h"
#include "state/LogLine.h"

namespace
{
// Builds the host parameters from the manifest together with readouts and ranges that share their
// index, then carries values both ways. A change from the host is snapped and stored in an atomic
// readout with a changed flag; announceParameterChanges later takes the flagged readouts, writes
// them into the state document under stateMutex and sends them on as one delta. In the other
// direction, document values are collected under the lock and set on the parameters after it is
// released. The text functions look up their toggle's readout on every call, so a text follows the
// toggle without being rebuilt.
constexpr int defaultMaximumTextLength = 128;

// Equal within the float's precision; non-finite values only equal themselves exactly.
bool approximatelyEqual (float a, float b)
{
    // Infinity minus infinity is NaN, which would make equal infinities fail the test below. NaN
    // stays unequal to everything, itself included.
    if (! std::isfinite (a) || ! std::isfinite (b))
        return a == b;
    const float difference = std::abs (a - b);
    // The tolerance grows with the values: near 1000 it is about 0.00012, so neighbouring floats
    // pass as equal. The first test is for values around zero, where the relative tolerance
    // shrinks to almost nothing.
    return difference <= std::numeric_limits<float>::min()
        || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

juce::String limitLength (const juce::String& text, int maximumStringLength)
{
    // Zero stands for no limit given and allows 128 characters; a negative limit yields an empty
    // text.
    const int limit = maximumStringLength == 0 ? defaultMaximumTextLength : maximumStringLength;
    if (limit < 0)
        return {};
    return text.substring (0, limit);
}

juce::String twoDecimals (float value)
{
    std::ostringstream stream;
    // A new stream takes the global locale, which may write a decimal comma. The classic one
    // always gives "0.50" for 0.5, with the point that readNumber expects.
    stream.imbue (std::locale::classic());
    stream.setf (std::ios::fixed, std::ios::floatfield);
    stream.precision (2);
    stream << static_cast<double> (value);
    return juce::String (stream.str());
}

juce::String utf8 (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

// What follows a value in its text: a space and the suffix, or nothing without a suffix.
juce::String unitText (const juce::String& suffix)
{
    return suffix.isEmpty() ? juce::String() : " " + suffix;
}

// The part of a typed text before " " + suffix (letter case ignored), or the whole text. Without a
// suffix, the text less its trailing spaces (a list text may hold spaces of its own).
juce::String withoutSuffix (const juce::String& text, const juce::String& suffix)
{
    if (suffix.isEmpty())
        return text.trimEnd();
    // With the suffix "Hz", "12.00 hz" becomes "12.00". "12.00Hz" has no space and stays whole,
    // but readNumber stops at the letters and still gets 12.
    return text.upToFirstOccurrenceOf (" " + suffix, false, true);
}

float readNumber (const juce::String& text)
{
    auto pointer = text.getCharPointer();
    const double number = juce::CharacterFunctions::readDoubleValue (pointer);
    // Text that does not begin with a number reads as 0. A typed "nan" is turned into 0 as well,
    // since limiting to a range would not remove it.
    return std::isnan (number) ? 0.0f : static_cast<float> (number);
}

std::vector<StateObject> listTextsOf (const StateObject& element)
{
    // An empty list is what makes the text generators choose the numeric form.
    if (! element.contains ("strRepr"))
        return {};
    return element.at ("strRepr").getArrayOfObjects();
}

juce::NormalisableRange<float> rangeOf (const StateObject& element)
{
    const auto start = (float) element.at ("min").getNumber();
    const auto end = (float) element.at ("max").getNumber();
    const auto interval = (float) element.at ("step").getNumber();
    const auto skew = (float) element.at ("skew").getNumber();
    // The false means the skew is measured from the start of the range, not symmetrically about
    // its middle.
    return { start, end, interval, skew, false };
}

// The first element whose "paramId" is id; null when none is.
const StateObject* findInfo (const std::vector<StateObject>& infos, const std::string& id)
{
    // The returned pointer leads into infos, so it holds only while that vector lives unchanged;
    // the loader keeps its vector for the whole loop.
    for (const auto& info : infos)
        if (info.at ("paramId").getString() == id)
            return &info;
    return nullptr;
}
} // namespace

//==============================================================================
void CorvanePluginProcessor::loadParametersFromManifest()
{
    // An exception ends the loop but leaves the parameters added so far registered. The readouts
    // are already sized for the full count by then, so code walking them must also check the index
    // against getParameters().
    try
    {
        auto manifestFile = PluginResources::getManifestFile (utf8 (CMAKE_PLUGIN_NAME));
        const auto text = manifestFile.existsAsFile() ? manifestFile.loadFileAsString() : juce::String();
        manifest = StateObject::parseJSON (text.toStdString());

        const auto parameters = manifest.at ("parameters").getArrayOfObjects();
        const auto infos = manifest.at ("parameterInfos").getArrayOfObjects();
        const auto count = parameters.size();

        // Atomics can be neither copied nor moved, so the vector is made at its final size and
        // never grows. It must exist before the first listener is added, because
        // parameterValueChanged indexes it.
        parameterReadouts = std::vector<std::atomic<ParameterReadout>> (count);
        parameterRanges.assign (count, juce::NormalisableRange<float>());

        for (size_t i = 0; i < count; ++i)
        {
            const auto& element = parameters[i];

            const auto paramId = element.at ("paramId").getString();
            const auto name = element.at ("name").getString();
            const auto range = rangeOf (element);
            const auto defaultValue = (float) element.at ("defaultValue").getNumber();

            auto listTexts = listTextsOf (element);
            std::string suffix = element.contains ("suffix") ? element.at ("suffix").getString() : std::string();

            std::string toggleId;
            juce::NormalisableRange<float> offRange, onRange;
            std::vector<StateObject> offListTexts, onListTexts;
            std::string onSuffix;

            // A toggled parameter is shown through one of two descriptions, chosen by the
            // parameter toggleId names. Its own range remains the one the host sees, and its own
            // list texts go unused.
            if (element.contains ("toggleId") && element.contains ("toggleOn") && element.contains ("toggleOff"))
            {
                const auto id = element.at ("toggleId").getString();
                const auto offId = element.at ("toggleOff").getString();
                const auto onId = element.at ("toggleOn").getString();
                const auto* off = findInfo (infos, offId);
                const auto* on = findInfo (infos, onId);

                // A toggle naming a description that does not exist is left out: the parameter shows its own form.
                if (off != nullptr && on != nullptr)
                {
                    toggleId = id;
                    offRange = rangeOf (*off);
                    offListTexts = listTextsOf (*off);
                    onRange = rangeOf (*on);
                    onListTexts = listTextsOf (*on);
                    // Without a suffix of its own, the off form keeps the parameter's; the on form
                    // then has none.
                    if (off->contains ("suffix"))
                        suffix = off->at ("suffix").getString();
                    onSuffix = on->contains ("suffix") ? on->at ("suffix").getString() : std::string();
                }
            }

            // The toggle is looked up by id when a text is needed, not here, so the toggle
            // parameter may come later in the manifest than the parameters that depend on it.
            auto toText = genStringFromValue (listTexts, suffix, range, toggleId, offRange, onRange,
                                              offListTexts, onListTexts, onSuffix);
            auto fromText = genValueFromString (listTexts, suffix, range, toggleId, offRange, onRange,
                                                offListTexts, onListTexts, onSuffix);

            const int version = element.contains ("version") ? (int) std::trunc (element.at ("version").getNumber()) : 1;

            auto parameter = std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { utf8 (paramId), version }, utf8 (name), range, defaultValue,
                juce::AudioParameterFloatAttributes().withStringFromValueFunction (std::move (toText))
                                                     .withValueFromStringFunction (std::move (fromText)));

            std::lock_guard<std::mutex> lock (stateMutex);
            // Ownership passes to the processor in addParameter, after which the unique_ptr is
            // empty; this pointer stays usable for the steps that follow.
            auto* registered = parameter.get();
            registered->addListener (this);
            addParameter (parameter.release());
            // The manifest position i also has to be the host's parameter index:
            // parameterValueChanged uses the index it receives directly for readouts and ranges. A
            // parameter added ahead of these would shift them all.
            parameterIndexById[registered->getParameterID().toStdString()] = (int) i;
            // The flag is 0 because a starting value is no pending change; the document receives
            // the same value below.
            parameterReadouts[i].store (ParameterReadout { registered->get(), 0 });
            parameterRanges[i] = registered->getNormalisableRange();
            stateDocument.insert_or_assign (paramId, StateObject ((double) registered->get()));
        }
    }
    catch (const std::exception& e)
    {
        vorn::logLine (std::string ("Error loading state from manifest: ") + e.what());
    }
}

//==============================================================================
CorvanePluginProcessor::StringFromValue CorvanePluginProcessor::genStringFromValue (
    std::vector<StateObject> listTexts, std::string suffix, juce::NormalisableRange<float> range, std::string toggleId,
    juce::NormalisableRange<float> offRange, juce::NormalisableRange<float> onRange,
    std::vector<StateObject> offListTexts, std::vector<StateObject> onListTexts, std::string onSuffix)
{
    if (! toggleId.empty())
    {
        // The inner calls pass an empty toggleId, so the recursion ends after one level.
        auto off = genStringFromValue (std::move (offListTexts), suffix, offRange, {}, {}, {}, {}, {}, {});
        auto on = genStringFromValue (std::move (onListTexts), onSuffix, onRange, {}, {}, {}, {}, {}, {});

        return [this, range, off, on, toggleId, onRange, offRange] (float value, int maximumStringLength)
        {
            // Both forms share the position within the range, not the value. With an own range of
            // 0 to 1 and an unskewed on range of 0 to 200 in "ms", 0.5 is halfway and reads
            // "100.00 ms".
            const float proportion = range.convertTo0to1 (value);
            if (isToggleOn (toggleId))
                return on (onRange.convertFrom0to1 (proportion), maximumStringLength);
            return off (offRange.convertFrom0to1 (proportion), maximumStringLength);
        };
    }

    const auto suffixText = utf8 (suffix);

    if (! listTexts.empty())
    {
        return [listTexts, suffixText, range] (float value, int maximumStringLength)
        {
            // The value is used as an index and held within the list: with three texts, 2.6 rounds
            // to 3 and takes the last, index 2. Negative values and NaN fail both tests and take
            // the first.
            const double rounded = std::round ((double) range.snapToLegalValue (value));
            const auto last = listTexts.size() - 1;
            size_t index = 0;
            if (rounded > (double) last)
                index = last;
            else if (rounded > 0.0)
                index = (size_t) rounded;
            return limitLength (utf8 (listTexts[index].getString()) + unitText (suffixText), maximumStringLength);
        };
    }

    return [suffixText, range] (float value, int maximumStringLength)
    {
        // Snapped first, so the text shows a value the parameter can hold: from 0 in steps of 0.5,
        // 1.3 reads "1.50".
        return limitLength (twoDecimals (range.snapToLegalValue (value)) + unitText (suffixText), maximumStringLength);
    };
}

CorvanePluginProcessor::ValueFromString CorvanePluginProcessor::genValueFromString (
    std::vector<StateObject> listTexts, std::string suffix, juce::NormalisableRange<float> range, std::string toggleId,
    juce::NormalisableRange<float> offRange, juce::NormalisableRange<float> onRange,
    std::vector<StateObject> offListTexts, std::vector<StateObject> onListTexts, std::string onSuffix)
{
    if (! toggleId.empty())
    {
        auto off = genValueFromString (std::move (offListTexts), suffix, offRange, {}, {}, {}, {}, {}, {});
        auto on = genValueFromString (std::move (onListTexts), onSuffix, onRange, {}, {}, {}, {}, {}, {});

        return [this, range, off, on, toggleId, onRange, offRange] (const juce::String& text)
        {
            // Reverses the path of genStringFromValue: "100 ms" in an on range of 0 to 200 is
            // halfway, which is 0.5 in an own range of 0 to 1. The inner function has already
            // limited the value to its range, so a typed 300 counts as 200.
            if (isToggleOn (toggleId))
                return range.convertFrom0to1 (onRange.convertTo0to1 (on (text)));
            return range.convertFrom0to1 (offRange.convertTo0to1 (off (text)));
        };
    }

    const auto suffixText = utf8 (suffix);

    if (! listTexts.empty())
    {
        return [listTexts, suffixText, range] (const juce::String& text)
        {
            const auto part = withoutSuffix (text, suffixText);
            const auto partUtf8 = part.toStdString();
            // Letter case matters here, unlike in the suffix, and the first of two equal texts
            // wins.
            for (size_t i = 0; i < listTexts.size(); ++i)
                if (listTexts[i].getString() == partUtf8)
                    return range.snapToLegalValue ((float) i);
            // Text that matches no entry is read as the index itself, so with "Off" and "On" both
            // "On" and "1" give 1.
            return range.snapToLegalValue (readNumber (part));
        };
    }

    return [suffixText, range] (const juce::String& text)
    {
        return range.snapToLegalValue (readNumber (withoutSuffix (text, suffixText)));
    };
}

bool CorvanePluginProcessor::isToggleOn (const std::string& toggleId) const
{
    const auto found = parameterIndexById.find (toggleId);
    if (found == parameterIndexById.end() || found->second < 0 || (size_t) found->second >= parameterReadouts.size())
        return false;

    // Truncated, not rounded: 0.9 is still off and 1.0 is on. An id that names no parameter counts
    // as off too.
    const float whole = std::trunc (parameterReadouts[(size_t) found->second].load().value);
    return whole != 0.0f && ! std::isnan (whole);
}

//==============================================================================
void CorvanePluginProcessor::parameterValueChanged (int parameterIndex, float newValue)
{
    if (parameterIndex < 0 || (size_t) parameterIndex >= parameterRanges.size()
        || (size_t) parameterIndex >= parameterReadouts.size())
        return;

    const auto& range = parameterRanges[(size_t) parameterIndex];
    auto& readout = parameterReadouts[(size_t) parameterIndex];

    // The value is put back with setValue, which does not call the listeners, so this method is
    // not entered again.
    if (! std::isfinite (newValue))
    {
        // A host's NaN or infinity is no value: the parameter goes back to the one it had, which
        // the readout holds, and nothing else changes.
        if (auto* parameter = getParameters()[parameterIndex])
            parameter->setValue (range.convertTo0to1 (readout.load().value));
        return;
    }

    // newValue is the host's position from 0 to 1, while readouts and the document hold plain
    // values. In an unskewed range of 0 to 10 with step 1, 0.34 becomes 3.4 and then 3.
    const float plain = range.snapToLegalValue (range.convertFrom0to1 (newValue));

    // A host may repeat a value or move by less than a step. Going from 0.34 to 0.31 in the range
    // above gives 3 both times and must not mark a change.
    if (approximatelyEqual (readout.load().value, plain))
        return;

    // Value and flag go in as one atomic store, so a reader never meets a new value with an old
    // flag.
    readout.store (ParameterReadout { plain, 1 });

    // Posting the update locks and may allocate, which the audio thread must not: off the message
    // thread the change only raises a flag, which the timer turns into the update.
    if (juce::MessageManager::existsAndIsCurrentThread())
        triggerAsyncUpdate();
    else
        parameterUpdateWanted.store (true);
}

// The listener interface demands this method, but a gesture carries no value to pass on.
void CorvanePluginProcessor::parameterGestureChanged (int, bool)
{
}

namespace
{
// Clears the changed flag and returns the readout as it was, in one step, so that a store made
// meanwhile is never lost.
ParameterReadout takeReadout (std::atomic<ParameterReadout>& readout)
{
    auto taken = readout.load();
    // A failed exchange reloads taken. If 0.6 is stored after 0.5 was loaded, the exchange fails,
    // taken becomes 0.6 with its flag set, and the next round clears that one.
    while (taken.isChanged() && ! readout.compare_exchange_weak (taken, ParameterReadout { taken.value, 0 }))
    {
    }
    return taken;
}
} // namespace

// Call with stateMutex held, as applyStateUpdate does: announceParameterChanges takes the flags
// under the same mutex and so cannot run between the merge and this. Only the flags are cleared;
// the readouts keep their values, and parameters that values does not name stay pending.
void CorvanePluginProcessor::dropPendingParameterChanges (const StateObject& values)
{
    const auto& parameters = getParameters();
    for (size_t i = 0; i < parameterReadouts.size() && (int) i < parameters.size(); ++i)
        if (auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters[(int) i]))
            if (values.contains (parameter->getParameterID().toStdString()))
                (void) takeReadout (parameterReadouts[i]);
}

void CorvanePluginProcessor::handleAsyncUpdate()
{
    // Several triggers can arrive as a single call, so the work goes by the flags in the readouts
    // and not by the number of calls.
    announceParameterChanges();
}

void CorvanePluginProcessor::announceParameterChanges()
{
    StateObject delta;
    bool anyChanged = false;

    {
        std::lock_guard<std::mutex> lock (stateMutex);
        const auto& parameters = getParameters();

        for (size_t i = 0; i < parameterReadouts.size(); ++i)
        {
            const auto taken = takeReadout (parameterReadouts[i]);

            if ((int) i >= parameters.size())
                continue;
            auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (parameters[(int) i]);
            if (parameter == nullptr || ! taken.isChanged())
                continue;

            const auto key = parameter->getParameterID().toStdString();
            const float value = taken.value;

            if (stateDocument.contains (key))
            {
                // The document may hold a value between two steps, so it is snapped before
                // comparing: with steps of 0.1, 0.33 there matches a parameter at 0.3. This also
                // stops values that came from the document from going out again as changes.
                const auto inState = parameter->getNormalisableRange().snapToLegalValue ((float) stateDocument.at (key).getNumber());
                if (approximatelyEqual (value, inState))
                    continue;
            }

            stateDocument.insert_or_assign (key, StateObject ((double) value));
            delta.insert_or_assign (key, StateObject ((double) value));
            anyChanged = true;
        }
    }

    // Sent only after the lock is released: running the script ends in pruneResourcesNoGraphUses,
    // which locks stateMutex itself, and a std::mutex must not be locked twice by one thread.
    if (anyChanged)
        dispatch ("__receiveParameterStateDelta__ ", ScriptPayload::fromState (delta), true);
}

void CorvanePluginProcessor::updatePluginParametersFromState()
{
    // Collected under the lock, applied after it: the host may call back into the processor
    // (for example for its state) while it is told about a change.
    std::vector<std::pair<juce::AudioParameterFloat*, float>> changes;

    {
        std::lock_guard<std::mutex> lock (stateMutex);
        for (auto* entry : getParameters())
        {
            auto* parameter = dynamic_cast<juce::AudioParameterFloat*> (entry);
            if (parameter == nullptr)
                continue;

            const auto key = parameter->getParameterID().toStdString();
            if (! stateDocument.contains (key))
                continue;

            const auto inState = (float) stateDocument.at (key).getNumber();
            // Parameters that already agree are left out, so the host is not told of changes that
            // are none.
            if (approximatelyEqual (inState, parameter->get()))
                continue;

            // A document value outside the range lands on its end: 12 in a range of 0 to 10 is
            // sent as 1.0.
            const auto normalised = juce::jlimit (0.0f, 1.0f, parameter->getNormalisableRange().convertTo0to1 (inState));
            changes.emplace_back (parameter, normalised);
        }
    }

    // Each call comes back through parameterValueChanged and may flag the readout; the comparison
    // with the document in announceParameterChanges deals with that echo.
    for (auto& [parameter, normalised] : changes)
        parameter->setValueNotifyingHost (normalised);
}

// Null for an unknown id, which the three methods below silently ignore.
juce::AudioParameterFloat* CorvanePluginProcessor::findParameter (const std::string& paramId) const
{
    const auto found = parameterIndexById.find (paramId);
    if (found == parameterIndexById.end())
        return nullptr;
    const auto& parameters = getParameters();
    if (found->second < 0 || found->second >= parameters.size())
        return nullptr;
    return dynamic_cast<juce::AudioParameterFloat*> (parameters[found->second]);
}

// Takes a plain value, not a position from 0 to 1, and limits it to the parameter's range.
void CorvanePluginProcessor::setParameter (const std::string& paramId, float value)
{
    if (auto* parameter = findParameter (paramId))
        parameter->setValueNotifyingHost (juce::jlimit (0.0f, 1.0f, parameter->getNormalisableRange().convertTo0to1 (value)));
}

// JUCE expects each gesture to be closed by endChangeGesture for the same parameter before another
// begins.
void CorvanePluginProcessor::beginChangeGesture (const std::string& paramId)
{
    if (auto* parameter = findParameter (paramId))
        parameter->beginChangeGesture();
}

void CorvanePluginProcessor::endChangeGesture (const std::string& paramId)
{
    if (auto* parameter = findParameter (paramId))
        parameter->endChangeGesture();
}
