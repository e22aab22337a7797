/*
 * Cuts, fades and encodes a sample's audio for use elsewhere. A slice comes out of the stretched
 * audio, so its bounds are first multiplied by the time ratio; the two whole-sample exports take
 * what getAudio gives. Each function holds its own reference while it copies or encodes, so audio
 * published meanwhile does not disturb it. Failure shows as an empty result: a null pointer or a
 * default File.
 */
#include "engine/sample/Sample.h"
#include "core/DragOutFolder.h"
#include "storage/WholeFileWriter.h"

// The slices and the loop as audio of their own: buffers for a slice, WAV files in the
// drag-out folder, and the in-memory WAV a drag hands to another program.

std::unique_ptr<juce::AudioBuffer<float>> Sample::createSliceBuffer (int slice) const
{
    const auto stretched = getStretchedAudio();

    if (stretched == nullptr || slice < 0 || slice >= getNumSlicePoints() - 1)
        return {};

    const double a = getSlicePointInSamples (slice);
    const double b = getSlicePointInSamples (slice + 1);
    const float r = (float) timeRatio.load();
    const double rate = sampleRate.load();

    // The ratio turns source frames into stretched ones: 10000 frames at ratio 1.5 become 15000.
    const int len = juce::jmin (juce::roundToIntAccurate ((double) r * (b - a)), stretched->getNumFrames());
    // 5 ms of fade-out, 220 frames at 44100 Hz. A slice no longer than that gives no buffer, which
    // also keeps the start of the closing ramp from going below zero.
    const int fade = (int) (rate * 0.005);

    if (len <= fade || len <= 0)
        return {};

    auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, len);
    buffer->clear();

    const int start = juce::jmax (0, juce::roundToIntAccurate ((double) r * a));
    // The length was capped by the whole stretched audio, not by what follows start, so the copy
    // is limited again; frames past the end stay zero from clear().
    const int available = juce::jmin (len, stretched->getNumFrames() - start);

    if (available > 0)
        for (int ch = 0; ch < 2; ++ch)
            buffer->copyFrom (ch, 0, stretched->getBuffer(), juce::jmin (ch, stretched->getNumChannels() - 1), start, available);

    const int fadeIn = juce::jmin (len, (int) (rate * 0.001));
    buffer->applyGainRamp (0, fadeIn, 0.0f, 1.0f);
    buffer->applyGainRamp (len - fade - 1, fade, 1.0f, 0.0f);
    return buffer;
}

namespace
{
    // Another program gets the file only once it is whole.
    bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, int numChannels, double rate)
    {
        veltrin::WholeFileWriter out (file);
        auto stream = out.createStreamForOwner();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) numChannels,
                                                                              32, {}, 10));
        if (writer == nullptr)
            return false;

        // Once created, the writer owns the stream, so it must be let go here or it would be
        // deleted twice; when no writer came back, the unique_ptr still deletes it.
        stream.release();
        const bool ok = writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        writer.reset();   // writes the header
        return ok && out.replaceTarget().wasOk();
    }
}

juce::File Sample::writeSliceToTempFile (int slice) const
{
    const auto stretched = getStretchedAudio();

    if (stretched == nullptr)
        return {};

    const auto buffer = createSliceBuffer (slice);

    if (buffer == nullptr)
        return {};

    auto file = veltrin::DragOutFolder::createUniqueFile ("Slice" + juce::String (slice + 1) + ".wav");

    if (file == juce::File() || ! writeFloatWav (file, *buffer, juce::jmin (2, stretched->getNumChannels()), sampleRate.load()))
    {
        file.deleteFile();
        return {};
    }

    return file;
}

juce::File Sample::writeAudioToTempFile() const
{
    const auto current = getAudio();

    if (current == nullptr)
        return {};

    // The name may come from a preset or a state: the folder makes it a plain file name.
    auto file = veltrin::DragOutFolder::createUniqueFile (fileName + ".wav");

    if (file == juce::File() || ! writeFloatWav (file, current->getBuffer(), current->getNumChannels(), current->getSampleRate()))
    {
        file.deleteFile();
        return {};
    }

    return file;
}

std::unique_ptr<juce::InputStream> Sample::createInMemoryWav() const
{
    const auto current = getAudio();

    if (current == nullptr)
        return {};

    // Declared outside the block because the writer must die first: its destructor completes the
    // WAV header and deletes the stream, which trims the block to the bytes written.
    juce::MemoryBlock bytes;

    {
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, current->getSampleRate(),
                                                                              juce::AudioChannelSet::mono(), 8, {}, 10));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }

        // The writer has one channel: it keeps the left one.
        writer->writeFromAudioSampleBuffer (current->getBuffer(), 0, current->getNumFrames());
    }

    // true makes the stream copy the bytes, since the block is local and gone on return.
    return std::make_unique<juce::MemoryInputStream> (bytes, true);
}
