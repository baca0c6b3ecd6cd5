// A command-line host: loads a VST3 bundle through JUCE's VST3 hosting, renders a WAV file (or a
// short built-in test signal) through it to a WAV file, and saves or restores its state.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>
#include <optional>

namespace
{
constexpr double testSignalSeconds = 2.0;
constexpr double testSignalFrequencyHz = 440.0;
constexpr float testSignalGain = 0.25f;
// Renders at least this long report their progress on stderr.
constexpr double progressAfterSeconds = 10.0;

const char* const usageText =
    "usage: vorn-render-host --plugin <bundle.vst3> [options]\n"
    "  --input <file.wav>        audio to render (default: a 2 s, 440 Hz test tone)\n"
    "  --output <file.wav>       where to write the result (24-bit WAV)\n"
    "  --sample-rate <hz>        processing rate (default: the input's rate, or 48000)\n"
    "  --block-size <samples>    host block size (default 512)\n"
    "  --seconds <s>             length of the test tone (default 2)\n"
    "  --tail <s>                silence rendered after the input (default 0)\n"
    "  --param <name>=<value>    sets a parameter by name or index; the value is read by the plug-in's\n"
    "                            own text parser, e.g. \"Output Gain=-6 dB\" (repeatable)\n"
    "  --state-in <file>         restores a state saved with --state-out before rendering\n"
    "  --preset <file.preset>    restores the state document a preset file holds before rendering\n"
    "  --stats                   prints one line about the output: peak, RMS, CPU seconds per second of\n"
    "                            audio, and the samples that were not finite or were denormal\n"
    "  --state-out <file>        saves the plug-in's state after rendering (the VST3 state a host keeps)\n"
    "  --list                    prints the plug-in's class information and parameters\n";

// What the command line asked for. An empty path means the option was not given, and an unset
// sampleRate leaves the choice to InputSignal.
struct Options
{
    juce::String pluginPath, inputPath, outputPath, stateIn, stateOut, preset;
    std::optional<double> sampleRate;
    int blockSize = 512;
    double seconds = testSignalSeconds;
    double tailSeconds = 0.0;
    juce::StringArray parameters;
    bool list = false;
    bool stats = false;
};

// Ends the process through std::exit, so callers need no error path of their own, and destructors
// of local objects do not run. Code 1 stands for bad arguments, files or parameters, code 2 for a
// plug-in that is missing, does not load or refuses stereo.
[[noreturn]] void fail (const juce::String& message, int code = 1)
{
    std::cerr << "vorn-render-host: " << message << std::endl;
    std::exit (code);
}

// The characters are checked first because getDoubleValue() stops quietly at the first one it
// cannot use: "48k" would read as 48 but is refused here, while "1e3" gives 1000.
double toNumber (const juce::String& text, const char* what)
{
    if (! text.containsOnly ("0123456789.+-eE") || text.isEmpty())
        fail (juce::String ("not a number for ") + what + ": " + text);
    return text.getDoubleValue();
}

// Ranges and required options are checked after the loop, so the order of the arguments does not
// matter. A repeated option replaces its earlier value, except --param, which collects them in
// order.
Options parseArguments (const juce::StringArray& args)
{
    Options options;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Advances i past the value, so the loop does not read it as an option; a value that
        // starts with a dash, such as "-6", is therefore accepted as a value.
        auto next = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                fail (arg + " needs a value");
            return args[++i];
        };

        if (arg == "--plugin") options.pluginPath = next();
        else if (arg == "--input") options.inputPath = next();
        else if (arg == "--output") options.outputPath = next();
        else if (arg == "--sample-rate") options.sampleRate = toNumber (next(), "--sample-rate");
        else if (arg == "--block-size") options.blockSize = (int) toNumber (next(), "--block-size");
        else if (arg == "--seconds") options.seconds = toNumber (next(), "--seconds");
        else if (arg == "--tail") options.tailSeconds = toNumber (next(), "--tail");
        else if (arg == "--param") options.parameters.add (next());
        else if (arg == "--state-in") options.stateIn = next();
        else if (arg == "--state-out") options.stateOut = next();
        else if (arg == "--preset") options.preset = next();
        else if (arg == "--stats") options.stats = true;
        else if (arg == "--list") options.list = true;
        else if (arg == "--help" || arg == "-h") { std::cout << usageText; std::exit (0); }
        else fail ("unknown argument " + arg + "\n" + usageText);
    }

    if (options.pluginPath.isEmpty())
        fail (juce::String ("--plugin is required\n") + usageText);
    // --stats alone is not enough, since the figures come from the render loop, which runs just
    // for --output.
    if (options.outputPath.isEmpty() && ! options.list && options.stateOut.isEmpty())
        fail (juce::String ("nothing to do: give --output, --state-out or --list\n") + usageText);
    if (options.blockSize < 1 || options.blockSize > 65536)
        fail ("--block-size must be between 1 and 65536");
    if (options.sampleRate && (*options.sampleRate < 8000.0 || *options.sampleRate > 768000.0))
        fail ("--sample-rate must be between 8000 and 768000");
    if (options.seconds <= 0.0 || options.seconds > 3600.0 || options.tailSeconds < 0.0 || options.tailSeconds > 3600.0)
        fail ("--seconds must be in (0, 3600] and --tail in [0, 3600]");
    return options;
}

// Relative paths start at the working directory; getChildFile() returns an absolute path
// unchanged.
juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Looks for the name first, ignoring case, and takes the first match; a parameter actually named
// "3" thus wins over the one at index 3. The index is the number listPlugin() prints in brackets.
// Returns null when neither fits.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& key)
{
    const auto& parameters = plugin.getParameters();
    for (auto* parameter : parameters)
        if (parameter->getName (1024).equalsIgnoreCase (key))
            return parameter;
    if (key.containsOnly ("0123456789") && key.isNotEmpty() && key.getIntValue() < parameters.size())
        return parameters[key.getIntValue()];
    return nullptr;
}

// The payload of a preset container (the metadata's byte length in decimal, the metadata, then
// the state document's JSON text) as the VST3 state a host keeps.
juce::MemoryBlock stateOfPreset (const juce::File& file)
{
    juce::MemoryBlock content;
    if (! file.loadFileAsData (content))
        fail ("cannot read the preset " + file.getFullPathName());
    const auto* bytes = static_cast<const char*> (content.getData());
    // Reads the decimal length, at most ten digits. A file starting with "25{" gives digits = 2
    // and length = 25, so the payload begins at byte 27.
    std::size_t digits = 0, length = 0;
    while (digits < content.getSize() && bytes[digits] >= '0' && bytes[digits] <= '9' && digits < 10)
        length = length * 10 + (std::size_t) (bytes[digits++] - '0');
    // Also keeps the subtraction below from wrapping around, as the sizes are unsigned.
    if (digits == 0 || digits + length > content.getSize())
        fail ("not a preset file: " + file.getFullPathName());
    const juce::MemoryBlock payload (bytes + digits + length, content.getSize() - digits - length);

    // JUCE's VST3 hosting keeps a plug-in's state as XML in its binary form, with the component's
    // bytes in base64 under IComponent. Wrapping the payload the same way lets
    // setStateInformation() take it like a state written by --state-out.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (payload.toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (state, blob);
    return blob;
}

// What the output held: peak and mean square over both channels, non-finite and denormal samples.
struct OutputStats
{
    double peak = 0.0, sumOfSquares = 0.0;
    // samples counts finite values over both channels, so it is the divisor for the mean square;
    // non-finite ones are counted apart.
    juce::int64 samples = 0, notFinite = 0, denormal = 0;
    double processSeconds = 0.0;

    // Called once per block with the processed audio; the totals run on across blocks.
    void add (const juce::AudioBuffer<float>& buffer, int numSamples)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < numSamples; ++i)
            {
                const float x = buffer.getSample (channel, i);
                if (! std::isfinite (x))
                {
                    // Left out of the sums, because a single NaN or infinity would spoil the RMS
                    // of the whole render.
                    ++notFinite;
                    continue;
                }
                if (std::fpclassify (x) == FP_SUBNORMAL)
                    ++denormal;
                peak = std::max (peak, (double) std::fabs (x));
                sumOfSquares += (double) x * x;
                ++samples;
            }
    }

    // Zero has no logarithm, so silence prints as -inf. The built-in tone passed through
    // unchanged, without a tail, gives a peak of -12.0 and an RMS of -15.1 dBFS. Half a second
    // spent in processBlock for 2 s of audio prints as 0.2500 s/s.
    juce::String line (double audioSeconds) const
    {
        const auto dB = [] (double v) { return v > 0.0 ? juce::String (20.0 * std::log10 (v), 1) : juce::String ("-inf"); };
        return "peak " + dB (peak) + " dBFS, rms " + dB (samples > 0 ? std::sqrt (sumOfSquares / (double) samples) : 0.0)
               + " dBFS, cpu " + juce::String (audioSeconds > 0.0 ? processSeconds / audioSeconds : 0.0, 4)
               + " s/s, nan/inf " + juce::String (notFinite) + ", denormal " + juce::String (denormal);
    }
};

// Run after states and --param values are applied, so the texts show the settings the render will
// use.
void listPlugin (const juce::PluginDescription& description, juce::AudioPluginInstance& plugin)
{
    std::cout << "name: " << description.name << "\n"
              << "vendor: " << description.manufacturerName << "\n"
              << "version: " << description.version << "\n"
              << "category: " << description.category << "\n"
              << "format: " << description.pluginFormatName << "\n"
              << "parameters: " << plugin.getParameters().size() << "\n";
    int index = 0;
    for (auto* parameter : plugin.getParameters())
        std::cout << "  [" << index++ << "] " << parameter->getName (1024) << " = "
                  << parameter->getCurrentValueAsText() << "\n";
}

// Reads the input resampled to the processing rate, or makes the test tone.
class InputSignal
{
public:
    // Settles the processing rate and length that run() uses for everything else. --seconds has an
    // effect on the tone alone; a file brings its own length. An explicit --sample-rate wins over
    // the file's rate.
    InputSignal (const Options& options, juce::AudioFormatManager& formats)
    {
        if (options.inputPath.isEmpty())
        {
            sampleRate = options.sampleRate.value_or (48000.0);
            totalSamples = (juce::int64) std::llround (options.seconds * sampleRate);
            return;
        }

        auto file = fileFromArgument (options.inputPath);
        reader.reset (formats.createReaderFor (file));
        if (reader == nullptr)
            fail ("cannot read " + file.getFullPathName() + " as audio");

        sampleRate = options.sampleRate.value_or (reader->sampleRate);
        // The false flags leave ownership with the members of this class, so neither source
        // deletes what it reads from.
        readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.get(), false);
        resampler = std::make_unique<juce::ResamplingAudioSource> (readerSource.get(), false, 2);
        // The ratio is input samples per output sample: a 44100 Hz file rendered at 48000 Hz gives
        // 0.91875.
        resampler->setResamplingRatio (reader->sampleRate / sampleRate);
        // Has to come before the first read(); blockSize is the largest number of samples run()
        // asks for at once.
        resampler->prepareToPlay (options.blockSize, sampleRate);
        // The length in output samples: 44100 samples at 44100 Hz become 48000 at 48000 Hz.
        totalSamples = (juce::int64) std::llround ((double) reader->lengthInSamples * sampleRate / reader->sampleRate);
        // Lets read() spot a mono file and copy its left channel to the right.
        channels = (int) reader->numChannels;
    }

    // Fills numSamples of both channels of buffer.
    void read (juce::AudioBuffer<float>& buffer, int numSamples)
    {
        if (resampler != nullptr)
        {
            juce::AudioSourceChannelInfo info (&buffer, 0, numSamples);
            resampler->getNextAudioBlock (info);
            if (channels == 1)
                buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
        }
        else
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto sample = testSignalGain * (float) std::sin (phase);
                // phase is kept between calls, so the sine goes on without a jump at block
                // borders. At 48000 Hz each sample advances it by about 0.0576 radians.
                phase += juce::MathConstants<double>::twoPi * testSignalFrequencyHz / sampleRate;
                buffer.setSample (0, i, sample);
                buffer.setSample (1, i, sample);
            }
        }
    }

    double sampleRate = 48000.0;
    juce::int64 totalSamples = 0;

private:
    // Declared in the order they depend on each other. Members are destroyed in reverse, so the
    // resampler goes before its source and the source before the reader.
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<juce::ResamplingAudioSource> resampler;
    int channels = 2;
    double phase = 0.0;
};

// Does the whole job in a fixed order: open the input, load the plug-in, restore state, set
// parameters, prepare, list, render, save. Each later setting overrides an earlier one, so
// --preset is applied on top of --state-in, and --param on top of both. Problems leave through
// fail(), so returning means success.
int run (const Options& options)
{
    juce::AudioFormatManager audioFormats;
    audioFormats.registerBasicFormats();

    juce::AudioPluginFormatManager pluginFormats;
    // The manager takes ownership of the format. It is the only one added, hence index 0 below.
    pluginFormats.addFormat (new juce::VST3PluginFormat());
    auto* vst3 = pluginFormats.getFormat (0);

    const auto bundle = fileFromArgument (options.pluginPath);
    if (! bundle.exists())
        fail ("no plug-in at " + bundle.getFullPathName(), 2);

    juce::OwnedArray<juce::PluginDescription> found;
    vst3->findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
        fail ("no VST3 plug-in class in " + bundle.getFullPathName(), 2);
    // A bundle may hold several classes; the first one found is used.
    const auto description = *found[0];

    // Made before the plug-in, because the input may decide the sample rate the instance is
    // created with.
    InputSignal input (options, audioFormats);
    const double sampleRate = input.sampleRate;
    const int blockSize = options.blockSize;

    juce::String error;
    auto plugin = pluginFormats.createPluginInstance (description, sampleRate, blockSize, error);
    if (plugin == nullptr)
        fail ("cannot load " + description.name + ": " + error, 2);

    // The render buffer, the WAV writer and InputSignal all work with two channels, so the layout
    // is set before prepareToPlay() and another one is not accepted.
    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! plugin->setBusesLayout (stereo))
        fail ("the plug-in does not accept stereo in and out", 2);

    if (options.stateIn.isNotEmpty())
    {
        juce::MemoryBlock blob;
        if (! fileFromArgument (options.stateIn).loadFileAsData (blob))
            fail ("cannot read the state file " + options.stateIn);
        plugin->setStateInformation (blob.getData(), (int) blob.getSize());
    }

    if (options.preset.isNotEmpty())
    {
        const auto blob = stateOfPreset (fileFromArgument (options.preset));
        plugin->setStateInformation (blob.getData(), (int) blob.getSize());
    }

    for (const auto& assignment : options.parameters)
    {
        // Splits at the first "=", so the value may contain further ones: "Output Gain=-6 dB"
        // gives the name "Output Gain" and the text "-6 dB".
        const auto name = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
        if (name.isEmpty() || ! assignment.contains ("="))
            fail ("--param wants <name>=<value>, got " + assignment);
        auto* parameter = findParameter (*plugin, name);
        if (parameter == nullptr)
            fail ("the plug-in has no parameter " + name + " (see --list)");
        // getValueForText() returns the normalised 0 to 1 value that setValueNotifyingHost()
        // expects, not the number in the text.
        parameter->setValueNotifyingHost (parameter->getValueForText (value));
    }

    plugin->prepareToPlay (sampleRate, blockSize);

    if (options.list)
        listPlugin (description, *plugin);

    if (options.outputPath.isNotEmpty())
    {
        auto outputFile = fileFromArgument (options.outputPath);
        // FileOutputStream continues at the end of an existing file, so an old result has to be
        // removed first.
        outputFile.deleteFile();
        auto stream = std::make_unique<juce::FileOutputStream> (outputFile);
        if (! stream->openedOk())
            fail ("cannot write " + outputFile.getFullPathName());

        juce::WavAudioFormat wav;
        // The writer takes over the stream only when it is created successfully. Until the null
        // check has passed, the unique_ptr keeps it, and release() then prevents a double delete.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
        if (writer == nullptr)
            fail ("cannot write a WAV file at this sample rate");
        stream.release(); // the writer owns it now

        const auto inputSamples = input.totalSamples;
        // A 2 s tone with --tail 1 at 48000 Hz gives 96000 + 48000 = 144000 samples.
        const auto total = inputSamples + (juce::int64) std::llround (options.tailSeconds * sampleRate);
        const bool showProgress = (double) total / sampleRate >= progressAfterSeconds;
        // -1 / 10 is 0 in integer division, so nothing is printed below 10 %; after that a line
        // appears whenever a block enters a new tens step.
        int lastPercent = -1;

        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        OutputStats stats;

        for (juce::int64 done = 0; done < total;)
        {
            // The last block may be shorter: 96000 samples in blocks of 512 are 187 full blocks
            // and one of 256.
            const int n = (int) std::min<juce::int64> (blockSize, total - done);
            // The last argument avoids reallocation, so a shorter block reuses the memory already
            // there.
            buffer.setSize (2, n, false, false, true);
            // Clearing first makes whatever the input does not fill silent, which is how the tail
            // is produced.
            buffer.clear();
            // Drops to 0 once the input is used up. With 96000 input samples and a tail, the block
            // starting at 95744 takes 256 from the input and leaves 256 silent; for the next one
            // the difference is -256 and is clamped.
            const auto fromInput = (int) juce::jlimit<juce::int64> (0, n, inputSamples - done);
            if (fromInput > 0)
                input.read (buffer, fromInput);

            // The plug-in may leave its own events in the buffer, which would otherwise be fed
            // back to it with the next block.
            midi.clear();
            // Times processBlock() alone, as elapsed time; reading the input and writing the file
            // stay out of the figure.
            const auto started = juce::Time::getHighResolutionTicks();
            plugin->processBlock (buffer, midi);
            stats.processSeconds += juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - started);
            stats.add (buffer, n);
            writer->writeFromAudioSampleBuffer (buffer, 0, n);
            done += n;

            if (showProgress)
            {
                const int percent = (int) (100 * done / total);
                if (percent / 10 != lastPercent / 10)
                {
                    std::cerr << "rendering: " << percent << "% (" << juce::String ((double) done / sampleRate, 1)
                              << " of " << juce::String ((double) total / sampleRate, 1) << " s)" << std::endl;
                    lastPercent = percent;
                }
            }
        }

        // Destroying the writer completes the WAV header and closes the file, so the message below
        // comes after the file is finished.
        writer.reset();
        std::cout << "wrote " << outputFile.getFullPathName() << " (" << juce::String ((double) total / sampleRate, 2)
                  << " s, " << sampleRate << " Hz, block " << blockSize << ")" << std::endl;
        if (options.stats)
            std::cout << stats.line ((double) total / sampleRate) << std::endl;
    }

    plugin->releaseResources();

    // Independent of --output: without a render this saves the state as restored and changed by
    // --param, which also turns a preset into a state file.
    if (options.stateOut.isNotEmpty())
    {
        juce::MemoryBlock blob;
        plugin->getStateInformation (blob);
        if (! fileFromArgument (options.stateOut).replaceWithData (blob.getData(), blob.getSize()))
            fail ("cannot write the state file " + options.stateOut);
        std::cout << "saved state (" << blob.getSize() << " bytes) to " << options.stateOut << std::endl;
    }

    return 0;
}
} // namespace

// Arguments are parsed before JUCE is initialised, so --help and usage errors end without starting
// it. The initialiser must then outlive run(), since plug-in hosting needs JUCE's message manager.
int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto options = parseArguments (args);
    juce::ScopedJuceInitialiser_GUI juce;
    return run (options);
}
