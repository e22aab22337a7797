// Helper program for the end-to-end tests of the standalone window. The scripts drive it
// with xdotool; it prints one line per event on standard output.
//
//   --drag-source <file> <x> <y>   a small window at screen position (x, y); pressing the
//                                  mouse in it and moving starts an X11 drag of the file
//                                  (XDND). Prints "drag started" and, once the target has
//                                  taken the file or the drag was abandoned, "drag ended".
//   --drop-target <x> <y>          a window that accepts file drops; prints
//                                  "dropped <path> at <x> <y>", and "pressed at <x> <y>"
//                                  for a mouse press.
//   --write-test-wav <file>        a 2-second 120 BPM drum loop (44.1 kHz, 16-bit stereo).
//   --write-test-mid <file>        a one-track MIDI file (480 ticks per quarter): keys 26, 29,
//                                  31 and 33 on beats 0 to 3, half a beat each.
//   --write-test-bank-zip <file> <bank>
//                                  a bank zip as an export writes it: one preset,
//                                  <bank>/Kick/Kick.cutwyn.
//   --midi-notes <file>            prints "<ticks per quarter> <tracks>" and one line per
//                                  note-on: "<key> <tick>".
//   --write-song-state <settings file> <preset name> [--no-effects]
//                                  the standalone program's settings file holding a saved
//                                  state: a bass tone as the bass sample, bass pattern 1 and
//                                  a playlist that plays it (rows "Bass 1" and "Slice 1"),
//                                  under the preset name; with the effect racks full of
//                                  effects, so that its bounce takes a moment, or with
//                                  --no-effects, empty.
//   --peak-level <wav>             prints the largest magnitude of the file's samples
//                                  (1 is full scale).
//   --paced-sink <bytes per second>
//                                  reads standard input until its end, no faster than the
//                                  rate: an audio output that takes as long as a sound card.
//   --count-colour <png> <x> <y> <w> <h> <rrggbb>
//                                  pixels of that colour (within 3 per channel) in the area.
//   --count-changed <a.png> <b.png> <x> <y> <w> <h>
//                                  pixels of the area that differ by more than 3.
#include <JuceHeader.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include <cmath>
#include <cstdio>
#include <chrono>
#include <iostream>
#include <thread>

namespace
{
void say (const juce::String& line)
{
    std::cout << line << std::endl;
}

int usage()
{
    std::cerr << "usage: --drag-source <file> <x> <y> | --drop-target <x> <y> | --write-test-wav <file>\n"
                 "       | --write-test-bank-zip <file> <bank> | --write-test-mid <file> | --midi-notes <file>\n"
                 "       | --write-song-state <settings file> <preset name> [--no-effects] | --peak-level <wav>\n"
                 "       | --paced-sink <bytes per second>\n"
                 "       | --count-colour <png> <x> <y> <w> <h> <rrggbb>\n"
                 "       | --count-changed <a.png> <b.png> <x> <y> <w> <h>\n";
    return 2;
}

void quit()
{
    juce::JUCEApplicationBase::quit();
}

//==============================================================================
class DragSource : public juce::Component
{
public:
    explicit DragSource (const juce::File& f) : file (f) { setSize (160, 100); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff30363f));
        g.setColour (juce::Colours::white);
        g.drawFittedText (file.getFileName(), getLocalBounds().reduced (6), juce::Justification::centred, 3);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (started || e.getDistanceFromDragStart() < 4)
            return;

        started = true;
        const bool ok = juce::DragAndDropContainer::performExternalDragDropOfFiles (
            { file.getFullPathName() }, false, this, [] { say ("drag ended"); quit(); });
        say (ok ? "drag started" : "drag refused");

        if (! ok)
            quit();
    }

private:
    juce::File file;
    bool started = false;
};

class DropTarget : public juce::Component,
                   public juce::FileDragAndDropTarget
{
public:
    DropTarget() { setSize (400, 300); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (hovering ? 0xff4c525e : 0xff27282f)); }

    bool isInterestedInFileDrag (const juce::StringArray&) override { return true; }
    void fileDragEnter (const juce::StringArray&, int, int) override { hovering = true; repaint(); }
    void fileDragExit (const juce::StringArray&) override { hovering = false; repaint(); }

    void filesDropped (const juce::StringArray& files, int x, int y) override
    {
        say ("dropped " + files.joinIntoString ("|") + " at " + juce::String (x) + " " + juce::String (y));
    }

    void mouseDown (const juce::MouseEvent& e) override
    {
        say ("pressed at " + juce::String (e.x) + " " + juce::String (e.y));
    }

private:
    bool hovering = false;
};

//==============================================================================
// Decaying hits: kicks on beats 1 and 3, snares on 2 and 4, closed hats on the eighths.
bool writeTestWav (const juce::File& file)
{
    constexpr double rate = 44100.0, beat = 0.5;
    const int length = (int) (rate * 4 * beat);
    juce::AudioBuffer<float> audio (2, length);
    audio.clear();
    juce::Random random (20261213);

    const auto addHit = [&] (double start, double seconds, auto&& voice)
    {
        const int first = (int) (start * rate);
        const int count = juce::jmin (length - first, (int) (seconds * rate));

        for (int i = 0; i < count; ++i)
        {
            const float v = voice ((double) i / rate);
            audio.addSample (0, first + i, v);
            audio.addSample (1, first + i, v);
        }
    };

    for (int b = 0; b < 4; ++b)
    {
        const double t = b * beat;

        if (b % 2 == 0)
            addHit (t, 0.4, [] (double s)
                    {
                        // 110 Hz falling to 45 Hz.
                        const double phase = juce::MathConstants<double>::twoPi * (45.0 * s + 65.0 / 30.0 * (1.0 - std::exp (-30.0 * s)));
                        return (float) (0.8 * std::exp (-9.0 * s) * std::sin (phase));
                    });
        else
            addHit (t, 0.25, [&random] (double s)
                    {
                        const double tone = std::sin (juce::MathConstants<double>::twoPi * 185.0 * s);
                        return (float) (std::exp (-18.0 * s) * (0.35 * tone + 0.4 * (random.nextFloat() * 2.0f - 1.0f)));
                    });

        for (double h : { t, t + beat / 2 })
        {
            float previous = 0.0f;
            addHit (h, 0.06, [&random, &previous] (double s)
                    {
                        const float noise = random.nextFloat() * 2.0f - 1.0f;
                        const float high = noise - previous;  // first difference: mostly highs
                        previous = noise;
                        return (float) (0.15 * std::exp (-70.0 * s)) * high;
                    });
        }
    }

    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();  // the writer owns it now
    return writer->writeFromAudioSampleBuffer (audio, 0, length);
}

bool writeTestMid (const juce::File& file)
{
    juce::MidiMessageSequence track;
    int beat = 0;

    for (const int key : { 26, 29, 31, 33 })
    {
        track.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100).withTimeStamp (beat * 480.0));
        track.addEvent (juce::MidiMessage::noteOff (1, key).withTimeStamp (beat * 480.0 + 240.0));
        ++beat;
    }

    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (480);
    midi.addTrack (track);
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && midi.writeTo (out);
}

int printMidiNotes (const juce::File& file)
{
    juce::FileInputStream in (file);
    juce::MidiFile midi;

    if (! in.openedOk() || ! midi.readFrom (in))
    {
        std::cerr << "cannot read MIDI file " << file.getFullPathName() << "\n";
        return 1;
    }

    say (juce::String (midi.getTimeFormat()) + " " + juce::String (midi.getNumTracks()));

    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (auto* e : *midi.getTrack (t))
            if (e->message.isNoteOn())
                say (juce::String (e->message.getNoteNumber()) + " " + juce::String (juce::roundToInt (e->message.getTimeStamp())));

    return 0;
}

// A saved state as the standalone program keeps it between runs: base64 in the value
// "filterState" of its settings file.
bool writeSongState (const juce::File& settingsFile, const juce::String& presetName, bool withEffects)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    VeltrinCutwynAudioProcessor processor;
    auto& state = processor.getPluginState();
    state.setPresetName (presetName);

    // One second of a 110 Hz tone (the sampler's root key is 60).
    constexpr double rate = 44100.0;
    juce::AudioBuffer<float> tone (2, (int) rate);
    for (int i = 0; i < tone.getNumSamples(); ++i)
    {
        const float v = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * i / rate);
        tone.setSample (0, i, v);
        tone.setSample (1, i, v);
    }
    Sample::XmlContent content;
    content.audio = new SampleAudio (std::move (tone), rate);
    content.fileName = "Sub Tone";
    processor.bassSample.applyXmlContent (content, false);

    for (int beat = 0; beat < 8; beat += 2)
        processor.bassPlayers[0].noteAdded (beat % 4 == 0 ? 60 : 67, (float) beat, 1.5f, 1.0f, SequenceData::createNoteId());

    // Sixteen bars: "Bass 1" all along, "Slice 1" in the second half.
    processor.playlist.noteAdded (8, 0.0f, 64.0f, 1.0f, SequenceData::createNoteId());
    processor.playlist.noteAdded (0, 32.0f, 32.0f, 1.0f, SequenceData::createNoteId());

    // Every rack runs ten different effects on every block.
    if (withEffects)
        for (const auto* rack : { "M", "FX1", "FX2", "FX3" })
            for (int slot = 1; slot <= 10; ++slot)
            {
                const auto prefix = juce::String (rack) + "fxS" + juce::String (slot);
                state.getParameter (prefix + "fx")->setPlainValueNotifyingHost ((float) (slot + 2));
                state.getParameter (prefix + "On")->setPlainValueNotifyingHost (1.0f);
            }

    juce::MemoryBlock data;
    processor.getStateInformation (data);

    juce::PropertiesFile::Options options;
    options.applicationName = "Veltrin Cutwyn";
    options.filenameSuffix = ".settings";
    settingsFile.getParentDirectory().createDirectory();
    juce::PropertiesFile settings (settingsFile, options);
    settings.setValue ("filterState", data.toBase64Encoding());
    return settings.saveIfNeeded() && settingsFile.existsAsFile();
}

int printPeakLevel (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
    {
        std::cerr << "cannot read WAV file " << file.getFullPathName() << "\n";
        return 1;
    }

    juce::Range<float> levels[2];
    const auto channels = (int) juce::jmin (reader->numChannels, 2u);
    reader->readMaxLevels (0, reader->lengthInSamples, levels, channels);
    float peak = 0.0f;

    for (int c = 0; c < channels; ++c)
        peak = juce::jmax (peak, std::abs (levels[c].getStart()), std::abs (levels[c].getEnd()));

    say (juce::String (peak, 6));
    return 0;
}

// The sound card of a machine without one: the audio device's pipe (see the scripts'
// ALSA configuration) blocks the audio thread as a real card would.
int pacedSink (double bytesPerSecond)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    char buffer[4096];
    double total = 0.0;

    for (;;)
    {
        const auto n = std::fread (buffer, 1, sizeof (buffer), stdin);

        if (n == 0)
            return 0;

        total += (double) n;
        std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (total / bytesPerSecond)));
    }
}

//==============================================================================
juce::Image loadImage (const juce::String& path)
{
    auto image = juce::ImageFileFormat::loadFrom (juce::File (path));

    if (! image.isValid())
        std::cerr << "cannot read image " << path << "\n";

    return image;
}

bool near (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) <= 3
        && std::abs (a.getGreen() - b.getGreen()) <= 3
        && std::abs (a.getBlue() - b.getBlue()) <= 3;
}

juce::Rectangle<int> area (const juce::Image& image, const juce::StringArray& args, int first)
{
    return juce::Rectangle<int> (args[first].getIntValue(), args[first + 1].getIntValue(),
                                 args[first + 2].getIntValue(), args[first + 3].getIntValue())
        .getIntersection (image.getBounds());
}

template <typename Test>
int countPixels (juce::Rectangle<int> r, Test&& test)
{
    int count = 0;

    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            if (test (x, y))
                ++count;

    return count;
}

//==============================================================================
// The window modes: a plain top-level window without title bar or border, so the screen
// position of the content is the one asked for; its title is what the scripts search for.
class WindowApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "Veltrin end-to-end helper"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override           { return true; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        juce::String title;

        if (args[0] == "--drag-source")
        {
            content = std::make_unique<DragSource> (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));
            title = "Veltrin drag source";
        }
        else
        {
            content = std::make_unique<DropTarget>();
            title = "Veltrin drop target";
        }

        const int first = args.size() - 2;
        content->setTopLeftPosition (args[first].getIntValue(), args[first + 1].getIntValue());
        content->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        content->setName (title);
        content->setVisible (true);
    }

    void shutdown() override { content = nullptr; }

private:
    std::unique_ptr<juce::Component> content;
};
} // namespace

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto mode = args[0];

    if (mode == "--write-test-wav" && args.size() == 2)
        return writeTestWav (juce::File::getCurrentWorkingDirectory().getChildFile (args[1])) ? 0 : 1;

    if (mode == "--write-test-mid" && args.size() == 2)
        return writeTestMid (juce::File::getCurrentWorkingDirectory().getChildFile (args[1])) ? 0 : 1;

    if (mode == "--write-test-bank-zip" && args.size() == 3)
    {
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock ("<PluginState/>", 14), true), 0,
                          args[2] + "/Kick/Kick.cutwyn", juce::Time::getCurrentTime());
        juce::FileOutputStream out (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));
        return out.openedOk() && out.setPosition (0) && out.truncate().wasOk() && builder.writeToStream (out, nullptr) ? 0 : 1;
    }

    if (mode == "--write-song-state" && (args.size() == 3 || (args.size() == 4 && args[3] == "--no-effects")))
        return writeSongState (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]), args[2], args.size() == 3) ? 0 : 1;

    if (mode == "--peak-level" && args.size() == 2)
        return printPeakLevel (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));

    if (mode == "--midi-notes" && args.size() == 2)
        return printMidiNotes (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));

    if (mode == "--paced-sink" && args.size() == 2 && args[1].getDoubleValue() > 0.0)
        return pacedSink (args[1].getDoubleValue());

    if (mode == "--count-colour" && args.size() == 7)
    {
        const auto image = loadImage (args[1]);
        const auto want = juce::Colour ((juce::uint32) (0xff000000u | (juce::uint32) args[6].getHexValue32()));

        if (! image.isValid())
            return 1;

        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        say (juce::String (countPixels (area (image, args, 2), [&] (int x, int y) { return near (pixels.getPixelColour (x, y), want); })));
        return 0;
    }

    if (mode == "--count-changed" && args.size() == 7)
    {
        const auto a = loadImage (args[1]), b = loadImage (args[2]);

        if (! a.isValid() || ! b.isValid())
            return 1;

        const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
        const auto r = area (a, args, 3).getIntersection (b.getBounds());
        say (juce::String (countPixels (r, [&] (int x, int y) { return ! near (pa.getPixelColour (x, y), pb.getPixelColour (x, y)); })));
        return 0;
    }

    if ((mode == "--drag-source" && args.size() == 4) || (mode == "--drop-target" && args.size() == 3))
    {
        // Run as a JUCE application: only then does JUCE handle the X errors of a server
        // without a window manager instead of leaving them to Xlib, which exits.
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new WindowApp(); };
        return juce::JUCEApplicationBase::main (argc, (const char**) argv);
    }

    return usage();
}
