// The command-line host renders through the built bundle, with parameters and state files.
#include "ProcessorTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

#ifndef VORN_TEST_RENDER_HOST
 #error "VORN_TEST_RENDER_HOST must name the built command-line host"
#endif

using namespace vorn::test;

namespace
{
// The exit code stays -1 if the process could not be started, which differs from the 0, 1 and 2
// that the tests expect.
struct Run
{
    int exitCode = -1;
    juce::String output;
};

// Puts the host's path in front of the arguments, runs it and returns its exit code with stdout
// and stderr merged, so a test can look for a message without caring which stream carried it.
Run runHost (juce::StringArray arguments)
{
    arguments.insert (0, VORN_TEST_RENDER_HOST);
    juce::ChildProcess process;
    Run run;
    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    // The output is drained before the wait, because a child that fills its pipe blocks until
    // someone reads it.
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    run.exitCode = (int) process.getExitCode();
    return run;
}

// The dataFolder member sets the data folder variable in this process and the host inherits it, so
// the plug-in loaded there uses a temporary folder. The other folder holds the audio, state and
// preset files that a test passes on the command line.
class RenderHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initialiseJuceOnce();
        // createTempFile only picks an unused name, so the directory has to be made separately.
        folder = juce::File::createTempFile ("vorn-render-host");
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::String path (const char* name) const { return folder.getChildFile (name).getFullPathName(); }

    // Gives null when the file is missing or not in a known format, so callers assert on the
    // result before using it.
    std::unique_ptr<juce::AudioFormatReader> readWav (const juce::String& file)
    {
        formats.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (juce::File (file)));
    }

    ScopedDataFolder dataFolder;
    juce::File folder;
    juce::AudioFormatManager formats;
};
} // namespace

TEST_F (RenderHost, RendersTheTestToneAndKeepsTheState)
{
    // All dry: the 0.25 test tone comes out as it went in, whatever the other controls say.
    const auto first = runHost ({ "--plugin", VORN_TEST_VST3_BUNDLE, "--output", path ("tone.wav"), "--sample-rate", "44100",
                                  "--block-size", "100", "--seconds", "12", "--param", "Volt Drive=60", "--param", "Mix=0 %",
                                  "--param", "Chorus Dispersion=On", "--param", "Width=-40 %", "--state-out", path ("saved.state") });
    ASSERT_EQ (first.exitCode, 0) << first.output;
    EXPECT_TRUE (first.output.contains ("rendering: 50%")) << "a long render reports its progress";

    auto reader = readWav (path ("tone.wav"));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->numChannels, 2u);
    // The length must be exact: 12 s at 44100 Hz is 529200 samples, or 5292 blocks of 100.
    EXPECT_EQ (reader->lengthInSamples, 12 * 44100);
    juce::Range<float> levels[2];
    reader->readMaxLevels (0, reader->lengthInSamples, levels, 2);
    EXPECT_NEAR (levels[0].getEnd(), 0.25f, 0.001f);
    EXPECT_NEAR (levels[1].getEnd(), 0.25f, 0.001f);

    // A new process that gets nothing but the state file, so the values listed below must come
    // from what the first run saved. Chorus Mix was not set on that command line and checks a
    // parameter the run left alone.
    const auto restored = runHost ({ "--plugin", VORN_TEST_VST3_BUNDLE, "--state-in", path ("saved.state"), "--list" });
    ASSERT_EQ (restored.exitCode, 0) << restored.output;
    EXPECT_TRUE (restored.output.contains ("name: VORN Drisk"));
    for (const char* line : { "Volt Drive = 60.00 %", "Mix = 0.00 %", "Chorus Dispersion = On", "Width = -40.00 %", "Chorus Mix = 30.00 %" })
        EXPECT_TRUE (restored.output.contains (line)) << line << "\n" << restored.output;
}

TEST_F (RenderHost, RendersAnInputFileAtAnotherRate)
{
    {
        // The inner scope destroys the writer at its end, which completes the WAV header and
        // closes the file before the host opens it.
        juce::WavAudioFormat wav;
        auto stream = std::make_unique<juce::FileOutputStream> (juce::File (path ("in.wav")));
        // The writer takes over the stream, hence the release.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.release(), 48000.0, 1, 24, {}, 0));
        juce::AudioBuffer<float> tone (1, 4800);
        // 500 Hz at 48000 Hz is 96 samples a cycle, so the 4800 samples hold 50 whole cycles with
        // a peak of 0.5.
        for (int i = 0; i < 4800; ++i)
            tone.setSample (0, i, 0.5f * std::sin (juce::MathConstants<float>::twoPi * 500.0f * (float) i / 48000.0f));
        writer->writeFromAudioSampleBuffer (tone, 0, 4800);
    }

    // Once all dry, once at the default settings.
    struct Render
    {
        const char* mix;
        const char* file;
        juce::AudioBuffer<float> audio;
    };
    Render renders[] = { { "Mix=0", "dry.wav", {} }, { "Mix=100", "wet.wav", {} } };
    for (auto& r : renders)
    {
        SCOPED_TRACE (r.mix);
        // A block size of 17 does not divide the output: 847 blocks make 14399 samples and one of
        // the 14400 is left over, yet the length below must match exactly.
        const auto run = runHost ({ "--plugin", VORN_TEST_VST3_BUNDLE, "--input", path ("in.wav"), "--output", path (r.file),
                                    "--sample-rate", "96000", "--block-size", "17", "--tail", "0.05", "--param", r.mix });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        auto reader = readWav (path (r.file));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, 96000.0);
        EXPECT_EQ (reader->numChannels, 2u);
        // The 0.1 s input becomes 9600 samples at 96000 Hz, and the 0.05 s tail adds 4800.
        ASSERT_EQ (reader->lengthInSamples, 9600 + 4800);
        r.audio.setSize (2, 9600 + 4800);
        ASSERT_TRUE (reader->read (&r.audio, 0, r.audio.getNumSamples(), 0, true, true));
    }
    const auto& dry = renders[0].audio;
    const auto& wet = renders[1].audio;

    // The mono input reaches both channels; dry, it keeps its level.
    for (int ch = 0; ch < 2; ++ch)
    {
        // The range stops at 9000, short of the tone's end at 9600, so the level is taken while
        // the input still sounds.
        EXPECT_NEAR (dry.getMagnitude (ch, 0, 9000), 0.5f, 0.01f) << ch;
        const float level = wet.getMagnitude (ch, 0, 9000);
        EXPECT_GT (level, 0.1f) << ch;
        EXPECT_LT (level, 1.0f) << ch;
    }

    // The effect is heard: wet and dry differ.
    float difference = 0.0f;
    // Takes the largest difference at any one sample over the tone's 9600 samples; the tail is
    // left out.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 9600; ++i)
            difference = std::max (difference, std::fabs (wet.getSample (ch, i) - dry.getSample (ch, i)));
    EXPECT_GT (difference, 0.01f);
}

TEST_F (RenderHost, RestoresAPresetAndReportsTheOutput)
{
    // A preset file: the metadata's length, the metadata, the state document. All dry at -6 dB.
    const std::string metadata = R"({"name":"Quiet"})";
    // The metadata is 16 characters long, so the file begins with 16, and this document starts
    // right after the metadata's closing brace.
    const std::string state = R"({"mix":0,"outputGain":-6})";
    ASSERT_TRUE (juce::File (path ("quiet.preset")).replaceWithText (juce::String (metadata.size()) + metadata + state));

    const auto run = runHost ({ "--plugin", VORN_TEST_VST3_BUNDLE, "--preset", path ("quiet.preset"), "--output", path ("quiet.wav"),
                                "--seconds", "1", "--stats" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // The 0.25 tone (-12 dBFS peak, -15 dBFS RMS) 6 dB down.
    EXPECT_TRUE (run.output.contains ("peak -18.0 dBFS, rms -21.0 dBFS, cpu ")) << run.output;
    EXPECT_TRUE (run.output.contains ("nan/inf 0, denormal 0")) << run.output;

    // The length claims 999 characters of metadata but only two follow, so the file must be
    // refused.
    ASSERT_TRUE (juce::File (path ("broken.preset")).replaceWithText ("999{}"));
    const auto broken = runHost ({ "--plugin", VORN_TEST_VST3_BUNDLE, "--preset", path ("broken.preset"), "--output", path ("x.wav") });
    EXPECT_EQ (broken.exitCode, 1);
    EXPECT_TRUE (broken.output.contains ("not a preset file")) << broken.output;
}

TEST_F (RenderHost, BadArgumentsFailWithAMessage)
{
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };
    // Exit code 2 is expected for the missing plug-in and 1 for the other rows. The first row runs
    // the host with no arguments at all, since runHost adds only the program's path.
    const Case cases[] = {
        { {}, 1, "--plugin is required" },
        { { "--plugin", "/nonexistent.vst3", "--output", "x.wav" }, 2, "no plug-in at" },
        { { "--plugin", VORN_TEST_VST3_BUNDLE, "--output", "x.wav", "--param", "Nope=1" }, 1, "no parameter Nope" },
        { { "--plugin", VORN_TEST_VST3_BUNDLE, "--output", "x.wav", "--block-size", "many" }, 1, "not a number" },
        { { "--plugin", VORN_TEST_VST3_BUNDLE, "--input", "/nonexistent.wav", "--output", "x.wav" }, 1, "cannot read" },
    };
    for (const auto& c : cases)
    {
        // runHost takes the list by value, so the arguments printed on failure are the row's own,
        // without the host path.
        const auto run = runHost (c.arguments);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.arguments.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
    }
}
