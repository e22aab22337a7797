/*
 * Gives each test process a private home folder and supplies the fixtures tests share: generated
 * audio, audio files, component pictures, synthetic mouse events and message-loop pumping. The
 * home folder's path is the one piece of state kept between calls. Setting up the home stores it
 * and points the environment there, and temporary folders are then made inside it until it is
 * removed, so set-up has to come first. The waiting helpers all run JUCE's dispatch loop on the
 * calling thread, which must be the message thread.
 */
#include "TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>

namespace testsupport
{
namespace
{
    // Built on first use and an empty path until setUpTemporaryHome succeeds, which
    // removeTemporaryHome sees as no directory.
    juce::File& homeFolder()
    {
        static juce::File folder;
        return folder;
    }
}

bool realtimePrioritiesGranted()
{
    bool granted = false;
    // Tried on a thread of its own, because a granted request would leave the caller running at
    // real-time priority.
    std::thread probe ([&]
    {
        sched_param param {};
        param.sched_priority = 20;
        granted = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return granted;
}

void setUpTemporaryHome()
{
    // A test run in a child process (ChildTest) makes its HOME inside its parent's, so a
    // child that is killed leaves nothing behind once the parent ends.
    const char* parent = std::getenv ("VELTRIN_TEST_HOME_PARENT");
    // A parent is accepted only with the expected prefix. A parent /tmp/veltrin-test-home-abc123
    // gives /tmp/veltrin-test-home-abc123/veltrin-test-home-XXXXXX, which still starts with the
    // prefix removeTemporaryHome insists on.
    auto pattern = juce::String (parent != nullptr && juce::String (parent).startsWith ("/tmp/veltrin-test-home-") ? parent : "/tmp")
                       .toStdString() + "/veltrin-test-home-XXXXXX";

    // mkdtemp fills in the X's inside pattern and returns a pointer into it, so pattern must
    // outlive dir. If it fails, the environment and the stored folder stay as they were.
    if (char* dir = mkdtemp (pattern.data()))
    {
        setenv ("HOME", dir, 1);
        // The documents folder comes from the XDG configuration under HOME.
        setenv ("XDG_CONFIG_HOME", (juce::String (dir) + "/.config").toRawUTF8(), 1);
        unsetenv ("XDG_DOCUMENTS_DIR");
        // Temporary files (drag-outs among them) stay inside it too.
        const auto tmp = juce::String (dir) + "/tmp";
        mkdir (tmp.toRawUTF8(), 0700);
        setenv ("TMPDIR", tmp.toRawUTF8(), 1);
        homeFolder() = juce::File (dir);
    }
}

void removeTemporaryHome()
{
    // The prefix check keeps the recursive delete away from any other folder. The stored path
    // survives the delete, so a second call finds no directory and does nothing.
    if (homeFolder().isDirectory() && homeFolder().getFullPathName().startsWith ("/tmp/veltrin-test-home-"))
        homeFolder().deleteRecursively();
}

juce::File tempHome()
{
    return homeFolder();
}

juce::File makeTempFolder (const juce::String& prefix)
{
    // Creating the folder at once reserves its name: a second call with "t" gets "t2".
    auto folder = tempHome().getNonexistentChildFile (prefix, "", false);
    folder.createDirectory();
    return folder;
}

juce::AudioBuffer<float> makeSine (double frequency, double sampleRate, double seconds, int channels, float amplitude)
{
    // Rounded to whole frames: 0.5 s at 44100 Hz gives 22050. The loop writes every sample, so the
    // buffer needs no clearing.
    const int frames = (int) std::round (seconds * sampleRate);
    juce::AudioBuffer<float> b (channels, frames);

    for (int i = 0; i < frames; ++i)
    {
        const float v = amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate);
        for (int ch = 0; ch < channels; ++ch)
            b.setSample (ch, i, v);
    }

    return b;
}

juce::AudioBuffer<float> makeHits (const juce::Array<int>& positions, int totalFrames, double sampleRate,
                                   int channels, float amplitude, double decaySeconds)
{
    juce::AudioBuffer<float> b (channels, totalFrames);
    // Needed because the bursts are added to what the buffer holds, so overlapping hits sum.
    b.clear();
    // The fixed seed makes the same arguments give the same noise on each run.
    juce::Random rng (1234);
    // Per-frame factor that brings the envelope down to 1/e after decaySeconds. With 0.05 s at
    // 44100 Hz that is 2205 frames, taking 0.8 to about 0.29; the burst stops at 1.0e-5, after
    // roughly 24900 frames.
    const double k = std::exp (-1.0 / (decaySeconds * sampleRate));

    for (int pos : positions)
    {
        double env = amplitude;

        // A position at or past totalFrames adds nothing; a negative one is not allowed.
        for (int i = pos; i < totalFrames && env > 1.0e-5; ++i)
        {
            const float v = (float) (env * (rng.nextFloat() * 2.0f - 1.0f));
            for (int ch = 0; ch < channels; ++ch)
                b.addSample (ch, i, v);
            env *= k;
        }
    }

    return b;
}

bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate,
                     int bitsPerSample, const juce::StringPairArray& metadata)
{
    std::unique_ptr<juce::AudioFormat> format;
    const auto ext = file.getFileExtension().toLowerCase();

    if (ext == ".wav")                          format = std::make_unique<juce::WavAudioFormat>();
    else if (ext == ".aif" || ext == ".aiff")   format = std::make_unique<juce::AiffAudioFormat>();
    else if (ext == ".flac")                    format = std::make_unique<juce::FlacAudioFormat>();
    else if (ext == ".ogg")                     format = std::make_unique<juce::OggVorbisAudioFormat>();
    else                                        return false;

    // JUCE's file stream appends to an existing file, so old content has to go first. An unknown
    // extension has already returned, leaving the file untouched.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());

    if (stream == nullptr)
        return false;

    // For .ogg the caller's bit depth is ignored and the 5 picks a quality option instead.
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate,
                                                                              (unsigned int) buffer.getNumChannels(),
                                                                              ext == ".ogg" ? 16 : bitsPerSample,
                                                                              metadata, ext == ".ogg" ? 5 : 0));
    if (writer == nullptr)
        return false;

    // A created writer owns the stream and deletes it, so the unique_ptr must let go here; without
    // a writer it still frees the stream. Destroying the writer on return closes the file.
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

juce::Image paint (juce::Component& c)
{
    // At least 1 x 1, so a component without a size still yields a valid image. The software type
    // keeps the pixels in ordinary memory.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true,
                       juce::SoftwareImageType());
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

bool writePng (const juce::Image& image, const juce::String& name)
{
    // The test programs live in <build>/tests.
    auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                      .getParentDirectory().getParentDirectory().getChildFile ("screenshots");
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    // Otherwise the new picture would be appended after the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // The tolerance is inclusive: with 2, 100 matches 102 but not 103.
    const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
        && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is not near "
                                         << expected.toDisplayString (true) << " (tolerance " << tolerance << ")";
}

juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods, int clicks,
                             juce::Point<float> downPosition, bool dragged, float pressure)
{
    // One time serves as both event and press time, so the press has zero length.
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods, pressure, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, now, downPosition, now, clicks, dragged);
}

juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods, int clicks)
{
    return mouseEvent (c, position, mods, clicks, position, false);
}

juce::MouseEvent mouseAt (juce::Component& c, int x, int y, juce::ModifierKeys mods, int clicks)
{
    return mouseAt (c, juce::Point<int> (x, y).toFloat(), mods, clicks);
}

juce::MouseEvent mouseFrom (juce::Component& c, int x, int y, int downX, int downY, juce::ModifierKeys mods)
{
    // Any offset from the press counts as a drag, even one pixel; a step back at the exact start
    // does not.
    return mouseEvent (c, juce::Point<int> (x, y).toFloat(), mods, 1, juce::Point<int> (downX, downY).toFloat(),
                       x != downX || y != downY);
}

void runMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool runMessageLoopUntil (std::function<bool()> condition, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    // Checked before pumping, so a condition that already holds returns true without delivering
    // any message.
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        // Short slices, so the condition and the deadline are looked at again about every 5 ms.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

bool deliverPostedMessages (int timeoutMilliseconds)
{
    // The queue is first in, first out: once the marker has run, so has everything posted before it.
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    // The callback shares ownership of the flag, since after a timeout it may still be queued when
    // this function has returned.
    juce::MessageManager::callAsync ([delivered] { delivered->store (true); });
    return runMessageLoopUntil ([delivered] { return delivered->load(); }, timeoutMilliseconds);
}
} // namespace testsupport
