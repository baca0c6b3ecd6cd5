// The page messages about the window and the system: results and rejections of every type, the
// window sizes "resizeWindow" sets, the choosers' answers, keys, addresses and the engine rebuild.
#include "MessageTestSupport.h"

#include "editor/EditorMessages.h"

using namespace vorn::test;

namespace
{
using Json = nlohmann::json;

// Puts recorders in place of the editor's system services, so the tests can check what a message
// asks of the system without a dialog, a browser or a real key press.
class EditorMessages : public PageMessages
{
protected:
    EditorMessages()
    {
        auto& services = editor.getSystemServices();
        // Answers at once with whatever the test put in chooserAnswer and keeps the request, so
        // its title, pattern and flags can be compared later.
        services.chooseFile = [this] (const SystemServices::ChooserRequest& request) -> std::optional<juce::File>
        {
            requests.push_back (request);
            return chooserAnswer;
        };
        // Passing true keeps the query parameters in the recorded text.
        services.openURL = [this] (const juce::URL& url) { opened.push_back (url.toString (true).toStdString()); };
        services.postKey = [this] (int key, bool down) { keys.push_back ({ key, down }); };
    }

    std::vector<SystemServices::ChooserRequest> requests;
    // An empty value plays the part of a chooser the user cancelled.
    std::optional<juce::File> chooserAnswer;
    std::vector<std::string> opened;
    std::vector<std::pair<int, bool>> keys;
};

// Arguments are read by position and strictly by type: 1 is no bool, and "2" or true is no number.
// A missing argument is rejected with "Index out of range", while surplus ones are ignored.
TEST_F (EditorMessages, ResultsAndRejectionsOfEveryType)
{
    struct Case
    {
        const char* args;
        Json expected;
    };
    const Case cases[] = {
        { R"(["log"])", nullptr },
        { R"(["log", 1, "two", {"three": 3}])", nullptr },
        { R"(["postWebviewTestResult", true])", nullptr },
        { R"(["postWebviewTestResult", false, "extra"])", nullptr },
        { R"(["postWebviewTestResult", 1])", rejected ("Value is not a bool") },
        { R"(["postWebviewTestResult"])", rejected ("Index out of range") },
        { R"(["getSystemName"])", PluginUtils::getSystemName() },
        { R"(["frontEndHotLoad", true])", nullptr },
        { R"(["frontEndHotLoad", false])", nullptr },
        { R"(["frontEndHotLoad", 1])", rejected ("Value is not a bool") },
        { R"(["frontEndHotLoad", "true"])", rejected ("Value is not a bool") },
        { R"(["openExternalUrl", "https://example.com/docs"])", nullptr },
        { R"(["openExternalUrl", 5])", rejected ("Value is not a string") },
        { R"(["openExternalUrl"])", rejected ("Index out of range") },
        { R"(["handleKeyPress", "65", true])", nullptr },
        { R"(["handleKeyPress", 65, true])", rejected ("Value is not a string") },
        { R"(["handleKeyPress", "65", 1])", rejected ("Value is not a bool") },
        { R"(["handleKeyPress", "65"])", rejected ("Index out of range") },
        { R"(["resizeWindow", "2"])", rejected ("Value is not an int64") },
        { R"(["resizeWindow", true])", rejected ("Value is not an int64") },
        { R"(["resizeWindow"])", rejected ("Index out of range") },
        { R"(["resizeWindow", 1])", nullptr },
    };
    for (const auto& c : cases)
        EXPECT_EQ (outcome (c.args), c.expected) << c.args;
    // None of the calls above, accepted or rejected, sends the page anything besides its answer.
    EXPECT_TRUE (sentNames().empty());
}

// The expected sizes are the scale times the manifest's 800 x 500, not times the current size:
// 1.25 gives 1000 x 625, and 0.333 gives 266.4 x 166.5, which becomes 266 x 166.
TEST_F (EditorMessages, ResizeWindowScalesTheManifestSize)
{
    struct Case
    {
        const char* args;
        int width, height;
    };
    // The rows share one editor and must stay in this order: scales 0 and -1 expect the 1760 x
    // 1100 left by the 2.2 before them. The tiny scale at the end shows that a side never falls
    // below 1.
    const Case cases[] = {
        { R"(["resizeWindow", 1.25])", 1000, 625 },
        { R"(["resizeWindow", 0.333])", 266, 166 },
        // beyond the resize limits, which are not consulted
        { R"(["resizeWindow", 2])", 1600, 1000 },
        { R"(["resizeWindow", 2.0])", 1600, 1000 },
        { R"(["resizeWindow", 2.2])", 1760, 1100 },
        // scales that give no size change nothing
        { R"(["resizeWindow", 0])", 1760, 1100 },
        { R"(["resizeWindow", -1])", 1760, 1100 },
        // absurd ones are held to the largest side
        { R"(["resizeWindow", 1e300])", ::EditorMessages::maxEditorSide, ::EditorMessages::maxEditorSide },
        { R"(["resizeWindow", 1e-300])", 1, 1 },
    };
    const auto position = editor.getPosition();
    for (const auto& c : cases)
    {
        EXPECT_TRUE (callPage (editor, c.args).is_null()) << c.args;
        EXPECT_EQ (editor.getWidth(), c.width) << c.args;
        EXPECT_EQ (editor.getHeight(), c.height) << c.args;
        EXPECT_EQ (editor.getPosition(), position) << c.args;
        // The settings file is read back after every row, so it must hold the new size after a
        // resize and still hold the previous one after a scale that changes nothing.
        const auto saved = rig.savedSettings();
        EXPECT_EQ (saved["width"], c.width) << c.args;
        EXPECT_EQ (saved["height"], c.height) << c.args;
    }
}

TEST_F (EditorMessages, ResizeWindowWithoutTheManifestSizeIsRejected)
{
    // The width is still there, so the unchanged 800 below shows that neither side is applied
    // unless both can be read.
    rig.processor->manifest.at ("window").erase ("height");
    EXPECT_EQ (outcome (R"(["resizeWindow", 1.25])"), rejected ("Key not found: height"));
    EXPECT_EQ (editor.getWidth(), 800);
}

// The text follows the rules of std::stoi: leading space and a plus sign are fine, and reading
// stops at the first non-digit, so "65x" is 65. Text without a leading number is refused, as is
// 99999999999, which does not fit a 32-bit int.
TEST_F (EditorMessages, KeyTextIsReadAsDecimalNumber)
{
    struct Case
    {
        const char* args;
        bool accepted;
    };
    const Case cases[] = {
        { R"(["handleKeyPress", "65", true])", true },    { R"(["handleKeyPress", "65", false])", true },
        { R"(["handleKeyPress", " 65", true])", true },   { R"(["handleKeyPress", "+65", true])", true },
        { R"(["handleKeyPress", "65x", true])", true },   { R"(["handleKeyPress", "x65", true])", false },
        { R"(["handleKeyPress", "", true])", false },     { R"(["handleKeyPress", "99999999999", true])", false },
    };
    std::vector<std::pair<int, bool>> expected;
    for (const auto& c : cases)
    {
        const auto result = outcome (c.args);
        // A rejection comes back as an object and an accepted key as null, so the type alone tells
        // them apart.
        EXPECT_EQ (! result.is_object(), c.accepted) << c.args;
        if (c.accepted)
            expected.push_back ({ 65, Json::parse (c.args)[2].get<bool>() });
    }
    // Comparing the whole list also shows that the refused rows posted no key and that the up or
    // down flag came through in order.
    EXPECT_EQ (keys, expected);
}

TEST_F (EditorMessages, OnlyWebAddressesAreOpened)
{
    for (const char* url : { "https://example.com/docs", "http://example.com", "HTTPS://example.com/a?b=c" })
        callPage (editor, Json::array ({ "openExternalUrl", url }).dump());
    // Refused addresses answer null without an error, so only the recorded list shows that they
    // were not opened.
    for (const char* url : { "javascript:alert(1)", "file:///etc/passwd", "mailto:someone@example.com", "ftp://example.com",
                             "", "example.com", "https://", "/Applications/Calculator.app", "smb://server/share" })
        EXPECT_TRUE (callPage (editor, Json::array ({ "openExternalUrl", url }).dump()).is_null()) << url;
    ASSERT_EQ (opened.size(), 3u);
    EXPECT_EQ (opened[0], "https://example.com/docs");
}

// "open" answers the path of an existing file and "pickFolder" that of an existing folder;
// anything else, a cancel included, is false. "createFolder" differs: a cancel is null, and false
// means the folder could not be made or something is already there.
TEST_F (EditorMessages, ChoosersAnswerPathsFalseOrNull)
{
    const auto place = rig.folders.root.getChildFile ("chosen");
    place.createDirectory();
    const auto wav = place.getChildFile ("take.wav");
    // Four bytes of text are enough, since "open" checks that the file exists and not that it
    // holds audio.
    wav.replaceWithText ("RIFF");

    struct Case
    {
        const char* type;
        std::optional<juce::File> answer;
        Json expected;
    };
    // Order matters here: one row creates "New" and the next asks for the same folder again. The
    // row indexes are also used below to pick requests.
    const Case cases[] = {
        { "open", std::nullopt, false },
        { "open", wav, wav.getFullPathName().toStdString() },
        { "open", place, false },
        { "open", place.getChildFile ("missing.wav"), false },
        { "pickFolder", std::nullopt, false },
        { "pickFolder", place, place.getFullPathName().toStdString() },
        { "pickFolder", wav, false },
        { "createFolder", std::nullopt, nullptr },
        { "createFolder", place.getChildFile ("New"), place.getChildFile ("New").getFullPathName().toStdString() },
        { "createFolder", place.getChildFile ("New"), false }, // now it exists
        { "createFolder", wav, false },
        { "createFolder", juce::File ("/proc/vorn-cannot-be-made"), false },
    };
    for (const auto& c : cases)
    {
        chooserAnswer = c.answer;
        EXPECT_EQ (outcome (Json::array ({ c.type }).dump()), c.expected) << c.type;
    }
    EXPECT_TRUE (place.getChildFile ("New").isDirectory());

    // Each row opens exactly one chooser, so requests line up with cases: 0 is the first "open", 4
    // the first "pickFolder" and 7 the first "createFolder".
    ASSERT_EQ (requests.size(), std::size (cases));
    using Browser = juce::FileBrowserComponent;
    EXPECT_EQ (requests[0].title, "Open File...");
    EXPECT_EQ (requests[0].pattern, "*.wav");
    EXPECT_EQ (requests[0].flags, Browser::openMode | Browser::canSelectFiles);
    EXPECT_EQ (requests[4].title, "Choose a folder");
    EXPECT_EQ (requests[4].pattern, "");
    EXPECT_EQ (requests[4].flags, Browser::openMode | Browser::canSelectDirectories);
    EXPECT_EQ (requests[7].title, "Choose a location and enter the name of the new folder");
    EXPECT_EQ (requests[7].flags, 0x86);
}

TEST_F (EditorMessages, LoadDspRebuildsWhileTheAudioKeepsRunningAndAnswersTrue)
{
    // Renders one block of a constant through the processor: what comes out of the left channel.
    const auto renderedLevel = [this]
    {
        juce::AudioBuffer<float> buffer (2, 128);
        // The input of 0.25 differs from both script levels, 0.5 and 0.75, so the level that comes
        // out tells whether a graph rendered or the input passed through.
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, 128);
        juce::MidiBuffer midi;
        rig.processor->processBlock (buffer, midi);
        return buffer.getSample (0, 127);
    };
    // A script that builds a root playing `level` on the left and logs nothing else.
    const auto writeScript = [this] (const std::string& level)
    {
        // Node 2 is a constant placed under root node 1. The root's fade-in is set to 0 so that
        // the very first block already has the full level, which the exact comparisons below rely
        // on.
        rig.folders.resourcesFolder.getChildFile ("dsp-entry.js").replaceWithText (juce::String (
            "__postNativeMessage__ (JSON.stringify ([[0, 1, 'root'], [3, 1, 'channel', 0], [3, 1, 'fadeInMs', 0], "
            "[0, 2, 'const'], [3, 2, 'value', " + level + "], [2, 1, 2, 0], [4, [1]], [5]]));"));
    };

    writeScript ("0.5");
    rig.processor->setRateAndBufferSizeDetails (48000.0, 128);
    rig.processor->prepareToPlay (48000.0, 128);
    rig.processor->stopTimer();
    // Drops what preparing the processor recorded, so that the names checked below come from
    // loadDsp.
    rig.processor->calls.clear();
    EXPECT_EQ (callPage (editor, R"(["loadDsp"])"), true);
    EXPECT_TRUE (rig.processor->initialised.load());
    EXPECT_EQ (rig.processor->lastSampleRate, 48000.0);
    EXPECT_EQ (rig.processor->lastBlockSize, 128);
    EXPECT_EQ (sentNames(), (std::vector<std::string> { "__receivePluginInfo__", "__receiveStateChangeWithoutFadeIn__" }));
    EXPECT_EQ (renderedLevel(), 0.5f);

    // A script that fails: the answer is still true, the flag stays, the audio keeps running (the
    // new engine has no graph, so the input passes) and the page hears nothing.
    rig.folders.resourcesFolder.getChildFile ("dsp-entry.js").replaceWithText ("this is not a script (");
    // The changed rate makes the failed load visible: lastSampleRate moves to 44100 although the
    // script never builds a graph.
    rig.processor->setRateAndBufferSizeDetails (44100.0, 128);
    EXPECT_EQ (callPage (editor, R"(["loadDsp"])"), true);
    EXPECT_TRUE (rig.processor->initialised.load());
    EXPECT_EQ (rig.processor->lastSampleRate, 44100.0);
    EXPECT_TRUE (sentNames().empty());
    EXPECT_EQ (renderedLevel(), 0.25f);
    EXPECT_EQ (callPage (editor, R"(["pruneVFS"])"), true) << "the page's other messages still work";

    // A good script again: its graph renders.
    writeScript ("0.75");
    EXPECT_EQ (callPage (editor, R"(["loadDsp"])"), true);
    EXPECT_EQ (renderedLevel(), 0.75f);
    EXPECT_EQ (sentNames(), (std::vector<std::string> { "__receivePluginInfo__", "__receiveStateChangeWithoutFadeIn__" }));

    // No block size from the host yet: nothing can be built, what runs keeps running, still true.
    rig.processor->setRateAndBufferSizeDetails (48000.0, 0);
    EXPECT_EQ (callPage (editor, R"(["loadDsp"])"), true);
    EXPECT_EQ (renderedLevel(), 0.75f);
}
} // namespace
