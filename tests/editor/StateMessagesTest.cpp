// The page messages that reset and change the state, move host parameters from it, randomise
// them and write the settings.
#include "MessageTestSupport.h"

using namespace vorn::test;

namespace
{
using Json = nlohmann::json;

class StateMessages : public PageMessages
{
protected:
    // The host parameter holds a value from 0 to 1; its range turns that into the unit the state
    // uses. In these tests index 0 follows mix and index 1 follows drive.
    float plainValue (int index)
    {
        return rig.processor->parameterRanges[(size_t) index].convertFrom0to1 (rig.processor->getParameters()[index]->getValue());
    }
};

TEST_F (StateMessages, ResultsAndRejectionsOfEveryType)
{
    struct Case
    {
        const char* args;
        Json expected;
    };
    // An argument of the wrong type is rejected, while a string with unusable content is accepted
    // by applyStateUpdate and answered with null. Further arguments are ignored, as the second
    // init row shows.
    const Case cases[] = {
        { R"(["init"])", true },
        { R"(["init", "ignored"])", true },
        { R"(["applyStateUpdate", "{\"tab\": \"fx\"}"])", nullptr },
        { R"(["applyStateUpdate", "not json"])", nullptr },
        { R"(["applyStateUpdate", "[1, 2]"])", nullptr },
        { R"(["applyStateUpdate", {"tab": "fx"}])", rejected ("Value is not a string") },
        { R"(["applyStateUpdate"])", rejected ("Index out of range") },
        { R"(["updatePluginParametersFromState"])", nullptr },
        { R"(["randomize"])", true },
        { R"(["applySettingsUpdate", "{}"])", true },
        { R"(["applySettingsUpdate", 2])", rejected ("Value is not a string") },
        { R"(["applySettingsUpdate"])", rejected ("Index out of range") },
    };
    for (const auto& c : cases)
        EXPECT_EQ (outcome (c.args), c.expected) << c.args;
}

TEST_F (StateMessages, InitResetsToTheDefaultsAndSendsTheWholeState)
{
    callPage (editor, R"(["applyStateUpdate", "{\"mix\": 3, \"drive\": 7, \"pageOwn\": \"kept\"}"])");
    callPage (editor, R"(["updatePluginParametersFromState"])");
    // Makes sure the host has really left its default; otherwise the check for 50 after init would
    // pass without any reset.
    ASSERT_NEAR (plainValue (0), 3.0f, 1e-3);
    // Drops the names gathered so far, so the exact list below holds only what init sends.
    sentNames();

    EXPECT_EQ (callPage (editor, R"(["init"])"), true);
    EXPECT_EQ (stateMember ("mix"), 50);
    EXPECT_EQ (stateMember ("drive"), 10);
    // The defaults are laid over the state and do not replace it whole: a member they don't have
    // survives.
    EXPECT_EQ (stateMember ("pageOwn"), "kept");
    EXPECT_EQ (sentNames(), (std::vector<std::string> { "__receiveStateChange__" }));
    // the host follows the state once it has gone out
    EXPECT_NEAR (plainValue (0), 50.0f, 1e-3);
    EXPECT_NEAR (plainValue (1), 10.0f, 1e-2);
}

TEST_F (StateMessages, StateDeltasChangeTheStateAloneUntilCopiedToTheHost)
{
    struct Case
    {
        const char* delta;
        const char* key;
        Json stateAfter; // null: no such member
        Json sent;       // null: nothing sent
    };
    // The rows run in order on one editor, so the 0.5 of the first is still the expected mix in
    // the last three. A null member removes the key. Backslashes in an impulse path come back as
    // forward slashes, in the state and in the message alike. Text that is no JSON sends an empty
    // delta, while an array or a number sends nothing.
    const Case cases[] = {
        { R"({"mix": 0.5})", "mix", 0.5, { { "mix", 0.5 } } },
        { R"({"convAIr": "Impulse Responses\\User\\hall.impulse"})", "convAIr", "Impulse Responses/User/hall.impulse",
          { { "convAIr", "Impulse Responses/User/hall.impulse" } } },
        { R"({"convAIr": null})", "convAIr", nullptr, { { "convAIr", nullptr } } },
        { "not json", "mix", 0.5, Json::object() },
        { "[1, 2]", "mix", 0.5, nullptr },
        { "7", "mix", 0.5, nullptr },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (callPage (editor, Json::array ({ "applyStateUpdate", c.delta }).dump()).is_null()) << c.delta;
        EXPECT_EQ (stateMember (c.key), c.stateAfter) << c.delta;
        EXPECT_EQ (lastSent ("__receiveStateDelta__"), c.sent) << c.delta;
        if (! c.sent.is_null())
        {
            EXPECT_TRUE (rig.processor->calls.back().toScript);
        }
        // Without this, a row that expects nothing would find the delta of an earlier row.
        rig.processor->calls.clear();
    }
    // The state's mix is 0.5 by now, yet the host is still at its default; only
    // updatePluginParametersFromState copies it over.
    EXPECT_NEAR (plainValue (0), 50.0f, 1e-3);

    callPage (editor, R"(["updatePluginParametersFromState"])");
    EXPECT_NEAR (plainValue (0), 0.5f, 1e-3);
    // a member of another type counts as 0
    callPage (editor, R"(["applyStateUpdate", "{\"drive\": \"loud\"}"])");
    callPage (editor, R"(["updatePluginParametersFromState"])");
    EXPECT_NEAR (plainValue (1), 0.0f, 1e-2);
}

TEST_F (StateMessages, RandomizeMovesTheHostParameters)
{
    const auto before = std::make_pair (plainValue (0), plainValue (1));
    bool moved = false;
    // A random draw may land on the old values, so up to five are made and the loop ends at the
    // first that moves either parameter.
    for (int attempt = 0; attempt < 5 && ! moved; ++attempt)
    {
        EXPECT_EQ (callPage (editor, R"(["randomize"])"), true);
        moved = std::make_pair (plainValue (0), plainValue (1)) != before;
    }
    EXPECT_TRUE (moved);
}

TEST_F (StateMessages, SettingsTextIsWrittenAndTheSettingsFollowIt)
{
    rig.writeSettings ("{}");
    EXPECT_EQ (callPage (editor, R"(["applySettingsUpdate", "{}"])"), true);
    // Compares the raw file, not the parsed settings, so the character in front of the JSON is
    // checked as well.
    EXPECT_EQ (rig.settingsFile().loadFileAsString(), "2{}");

    EXPECT_EQ (callPage (editor, R"(["applySettingsUpdate", "{\"theme\":\"dark\"}"])"), true);
    EXPECT_EQ (rig.processor->settings.at ("theme").getString(), "dark");
    // Writing the page's text adds no size of its own; width and height come in with the resize
    // below.
    EXPECT_FALSE (rig.processor->settings.contains ("width"));

    // the next resize keeps the page's settings and adds the size
    callPage (editor, R"(["resizeWindow", 1.25])");
    // 1.25 times 800 by 500 gives 1000 by 625, and theme from the earlier update stays beside
    // them.
    EXPECT_EQ (rig.savedSettings(), (Json { { "theme", "dark" }, { "width", 1000 }, { "height", 625 } }));

    // the reload of the watcher sends the same settings
    rig.processor->loadSettings();
    rig.processor->dispatchSettings();
    EXPECT_EQ (lastSent ("__receiveSettings__"), rig.savedSettings());
}

TEST_F (StateMessages, SettingsUpdatesMergeIntoTheStoredSettings)
{
    // the page has not been sent the settings yet: it knows only its own scale
    rig.writeSettings (R"({"width":900,"defaultPresetPath":"Presets/User/a.preset"})");
    EXPECT_EQ (callPage (editor, R"(["applySettingsUpdate", "{\"uiScale\":1.5}"])"), true);
    // The update named only uiScale. Replacing the file with the page's text would have lost the
    // width and the default preset path.
    EXPECT_EQ (rig.savedSettings(), (Json { { "width", 900 }, { "defaultPresetPath", "Presets/User/a.preset" }, { "uiScale", 1.5 } }));

    // a null member removes; text that is no JSON object changes nothing
    EXPECT_EQ (callPage (editor, R"(["applySettingsUpdate", "{\"uiScale\":null}"])"), true);
    for (const auto* text : { R"(["applySettingsUpdate", "not json"])", R"(["applySettingsUpdate", "[1]"])" })
        EXPECT_EQ (callPage (editor, text), false) << text;
    // Checked after the null member and both refused texts: uiScale is gone and the other two
    // members are as they were.
    EXPECT_EQ (rig.savedSettings(), (Json { { "width", 900 }, { "defaultPresetPath", "Presets/User/a.preset" } }));
}

TEST_F (StateMessages, SettingsAreNotWrittenWithoutTheirFolder)
{
    const auto folder = rig.settingsFile().getParentDirectory();
    ASSERT_TRUE (folder.deleteRecursively());
    EXPECT_EQ (callPage (editor, R"(["applySettingsUpdate", "{\"theme\":\"dark\"}"])"), false);
    EXPECT_FALSE (folder.exists());
    // The settings in memory follow only a successful write. The folder is not created again, and
    // the theme must not appear as if it had been stored.
    EXPECT_FALSE (rig.processor->settings.contains ("theme"));
}
} // namespace
