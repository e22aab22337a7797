/*
 * Saves a sample as one self-contained XML element and restores it in two phases. createXml
 * encodes the current audio in memory and stores it as text beside the loop, key, tempo and slice
 * values. decodeXml fills a separate XmlContent and leaves the sample's own fields alone, and
 * applyXmlContent later copies that content in under a processing suspension. takeDecodedXml joins
 * the phases: it reports a failed decode, or raises the load generation, applies the content and
 * notifies.
 */
#include "engine/sample/Sample.h"
#include "engine/BPMAndTimeSignature.h"
#include "engine/ProcessingSuspension.h"
#include "engine/sample/TextNumbers.h"

// The sample's stored form: its slices' text, the XML element with the audio as 16-bit
// FLAC, and the decoding of that element off the message thread.

namespace
{
    constexpr int readChunkFrames = 1 << 16;

    // JUCE's base64 form: the byte count, ".", then 6 bits per character. The count is
    // checked against the characters that follow before anything is allocated.
    bool decodeBase64 (const juce::String& text, juce::MemoryBlock& bytes)
    {
        const int dot = text.indexOfChar ('.');

        if (dot < 0)
            return false;

        const auto count = textnumbers::leadingInteger (text.substring (0, dot));
        const auto encodedChars = (juce::int64) (text.length() - dot - 1);

        // The 1 added leaves room for rounding: 7 characters hold 42 bits, 42 / 8 = 5, so a count
        // up to 6 passes. A larger count would reserve memory that the text cannot fill.
        if (count < 0 || count > (encodedChars * 6) / 8 + 1)
            return false;

        return bytes.fromBase64Encoding (text);
    }

    double finiteOr (double value, double fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }

    // The stored loop is 16-bit: each sample becomes the nearest 16-bit level, the exact
    // inverse of the reader's division by 32768, so a loop that is stored, loaded and
    // stored again keeps every sample (JUCE's float writer scales by (2^31 - 1) / 2^31 and
    // truncates, which lowers positive samples by one level per save).
    bool write16BitLevels (juce::AudioFormatWriter& writer, const juce::AudioBuffer<float>& audio)
    {
        constexpr int chunk = 4096;
        const int numChannels = audio.getNumChannels();
        juce::HeapBlock<int> levels ((size_t) numChannels * chunk);
        // The extra entry stays null because the writer reads the pointer list up to a null end
        // marker.
        std::vector<const int*> channels ((size_t) numChannels + 1, nullptr);

        for (int ch = 0; ch < numChannels; ++ch)
            channels[(size_t) ch] = levels.get() + (size_t) ch * chunk;

        for (int start = 0; start < audio.getNumSamples(); start += chunk)
        {
            const int count = juce::jmin (chunk, audio.getNumSamples() - start);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float* source = audio.getReadPointer (ch, start);
                int* dest = levels.get() + (size_t) ch * chunk;

                for (int i = 0; i < count; ++i)
                {
                    // 0.5 gives level 16384, while 1.0 gives 32768 and is clamped to 32767 below.
                    // A NaN would slip through that clamp and has no int value, so it becomes
                    // silence here.
                    const float level = std::isfinite (source[i]) ? std::round (source[i] * 32768.0f) : 0.0f;
                    // The writer takes levels in the top 16 bits of an int.
                    dest[i] = (int) juce::jlimit (-32768.0f, 32767.0f, level) * 65536;
                }
            }

            if (! writer.write (channels.data(), count))
                return false;
        }

        return true;
    }
}

//==============================================================================
juce::String Sample::createSliceDataString() const
{
    // Each record takes eight tokens in the order setSliceDataFromString reads them by index, so
    // the two must change together. The closing "0" is not read back, but it keeps record i
    // starting at token 8 * i.
    juce::StringArray tokens;
    tokens.ensureStorageAllocated (sliceSettings.size() * 8);

    for (auto* s : sliceSettings)
    {
        tokens.add (juce::String ((double) s->fadeIn.load(), 20));
        tokens.add (juce::String ((double) s->fadeOut.load(), 20));
        tokens.add (s->loop.load() ? "1" : "0");
        tokens.add (s->reverse.load() ? "1" : "0");
        tokens.add (juce::String (s->pitch.load(), 10));
        tokens.add (juce::String (s->detune.load(), 20));
        tokens.add (juce::String (s->spare.load()));
        tokens.add ("0");
    }

    return tokens.joinIntoString (",");
}

// Updates the slice records in place. What the text lacks keeps its present value: 10 tokens set
// record 0 and just the two fades of record 1, and an empty text changes nothing.
void Sample::setSliceDataFromString (const juce::String& text)
{
    if (text.isEmpty())
        return;

    const auto tokens = juce::StringArray::fromTokens (text, ",", {});

    // Records take the tokens that exist; tokens past the 128th record are ignored.
    for (int i = 0; i < sliceSettings.size() && 8 * i < tokens.size(); ++i)
    {
        auto& s = *sliceSettings.getUnchecked (i);
        const auto has = [&] (int k) { return 8 * i + k < tokens.size(); };
        const auto token = [&] (int k) { return tokens[8 * i + k]; };

        // Numbers that are not finite fall back to the record's defaults.
        if (has (0)) s.fadeIn = juce::jmax (0.0f, (float) finiteOr (token (0).getDoubleValue(), SliceSettings::defaultFadeIn));
        if (has (1)) s.fadeOut = juce::jmax (0.0f, (float) finiteOr (token (1).getDoubleValue(), SliceSettings::defaultFadeOut));
        // A finite double such as 1e300 lies outside the float range, so the stored float is
        // tested again.
        if (! std::isfinite (s.fadeIn.load()))  s.fadeIn = SliceSettings::defaultFadeIn;
        if (! std::isfinite (s.fadeOut.load())) s.fadeOut = SliceSettings::defaultFadeOut;
        if (has (2)) s.loop = textnumbers::leadingInteger (token (2)) != 0;
        if (has (3)) s.reverse = textnumbers::leadingInteger (token (3)) != 0;
        if (has (4)) s.pitch = finiteOr (token (4).getDoubleValue(), 0.0);
        if (has (5)) s.detune = finiteOr (token (5).getDoubleValue(), 0.0);
        if (has (6)) s.spare = textnumbers::leadingInt (token (6));
    }
}

std::unique_ptr<juce::XmlElement> Sample::createXml() const
{
    const auto current = getAudio();

    if (current == nullptr)
        return {};

    juce::MemoryBlock bytes;

    {
        // A created writer owns the stream; without one it must be deleted by hand below. The
        // enclosing scope matters too: destroying the writer and its stream completes the data and
        // trims bytes to its final size, which must happen before the base64 step.
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        const int numChannels = current->getNumChannels();
        std::unique_ptr<juce::AudioFormatWriter> writer;

        if (storeAsWav)
            writer.reset (juce::WavAudioFormat().createWriterFor (stream, current->getSampleRate(),
                                                                  juce::AudioChannelSet::canonicalChannelSet (numChannels),
                                                                  32, {}, 10));
        else
            writer.reset (juce::FlacAudioFormat().createWriterFor (stream, current->getSampleRate(),
                                                                   (unsigned int) numChannels, 16, {}, 10));

        // Loaded audio always has a rate both formats store; anything else is not written.
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }

        // The WAV form holds 32-bit floats and takes the buffer as it is; the FLAC form holds
        // 16-bit integers and needs the exact levels.
        const bool written = storeAsWav ? writer->writeFromFloatArrays (current->getBuffer().getArrayOfReadPointers(),
                                                                        numChannels, current->getNumFrames())
                                        : write16BitLevels (*writer, current->getBuffer());

        if (! written)
            return {};
    }

    auto xml = std::make_unique<juce::XmlElement> (name.isNotEmpty() ? name : juce::String ("Sample"));
    xml->setAttribute ("FileName", fileName);
    xml->setAttribute ("LoopStart", loopStart.load());
    xml->setAttribute ("LoopEnd", loopEnd.load());
    xml->setAttribute ("Length", current->getNumFrames());
    xml->setAttribute ("SampleKeyNote", rootNote.load());
    xml->setAttribute ("BPM", fileBpm.load());
    xml->setAttribute ("Key", key);
    xml->setAttribute ("Scale", scale);

    if (sliced)
    {
        juce::StringArray points;

        for (auto p : getSlicePoints())
            points.add (juce::String (p, 20));

        xml->setAttribute ("SlicePoints", points.joinIntoString (","));
        xml->setAttribute ("SliceData", createSliceDataString());
        xml->setAttribute ("SliceStartIndex", firstActiveSlice.load());
        xml->setAttribute ("SliceEndIndex", lastActiveSlice.load());
    }

    xml->setAttribute ("AudioBuffer", bytes.toBase64Encoding());
    return xml;
}

// Everything that can fail comes before the first write to content, so a false return leaves
// content as the caller passed it.
bool Sample::decodeXml (const juce::XmlElement& element, XmlContent& content,
                        const std::function<bool()>& shouldStop) const
{
    juce::MemoryBlock bytes;

    if (! decodeBase64 (element.getStringAttribute ("AudioBuffer"), bytes))
        return false;

    // The readers use the memory of bytes without copying it. bytes is declared first and so
    // destroyed last, which keeps that memory valid while a reader exists.
    std::unique_ptr<juce::AudioFormatReader> reader;

    // A sample stored as WAV also reads FLAC; the others read FLAC only.
    if (storeAsWav)
        reader.reset (juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (bytes, false), true));

    if (reader == nullptr)
        reader.reset (juce::FlacAudioFormat().createReaderFor (new juce::MemoryInputStream (bytes, false), true));

    if (reader == nullptr)
        return false;

    double rate = reader->sampleRate;

    if (rate == 0.0)
        rate = 44100.0;

    if (! std::isfinite (rate) || rate < 1.0 || rate > maxSampleRate || reader->numChannels < 1)
        return false;

    // The length comes from the stream, never from the text, and stays within 120 s.
    const int frames = (int) juce::jmin ((juce::int64) (rate * maxSeconds), reader->lengthInSamples);

    if (frames <= 0)
        return false;

    juce::AudioBuffer<float> buffer;

    try
    {
        // The buffer has two channels whatever the source has; the read below copies a mono source
        // into both. A length that memory cannot hold becomes an ordinary failure.
        buffer.setSize (2, frames);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    buffer.clear();

    for (int start = 0; start < frames; start += readChunkFrames)
    {
        // Reading in pieces of 65536 frames lets a stop request take effect between them: 120
        // seconds at 44100 Hz are 5292000 frames, or 81 pieces.
        if (shouldStop && shouldStop())
            return false;

        if (! reader->read (&buffer, start, juce::jmin (readChunkFrames, frames - start), start, true, true))
            return false;
    }

    SampleAudio::replaceNonFinite (buffer);
    const int lastFrame = frames - 1;
    // The fallback serves a missing attribute only. Values stay 64-bit until they are clamped, so
    // one beyond the int range ends at a limit instead of wrapping.
    const auto intAttribute = [&element] (const char* attribute, juce::int64 fallback)
    {
        return element.hasAttribute (attribute) ? textnumbers::leadingInteger (element.getStringAttribute (attribute))
                                                : fallback;
    };

    content.fileName = element.getStringAttribute ("FileName");
    content.loopStart = (int) juce::jlimit ((juce::int64) 0, (juce::int64) lastFrame, intAttribute ("LoopStart", 0));
    content.loopEnd = (int) juce::jlimit ((juce::int64) 0, (juce::int64) lastFrame, intAttribute ("LoopEnd", lastFrame));
    content.rootNote = juce::jlimit (0.0, 127.0, finiteOr (element.getDoubleAttribute ("SampleKeyNote", 60.0), 60.0));
    content.key = element.getStringAttribute ("Key", "---");
    content.scale = element.getStringAttribute ("Scale", "---");

    content.bpm = element.getDoubleAttribute ("BPM", 120.0);
    content.tempoSource = TempoSource::stored;

    // A tempo that is no usable number is found again, or set to 120.
    if (! veltrin::BPMAndTimeSignature::isValidTempo (content.bpm))
    {
        content.bpm = detectTempo ? SampleLoadJob::estimateTempo (buffer, frames, rate, shouldStop) : 0.0;
        // The source is decided while 0 still means that no tempo was found; once 120 is filled
        // in, the fallback would look like an estimate.
        content.tempoSource = content.bpm > 0.0 ? TempoSource::estimator : TempoSource::targetTempo;

        if (content.bpm <= 0.0)
            content.bpm = 120.0;
    }

    if (sliced)
    {
        const auto pointText = element.getStringAttribute ("SlicePoints");
        content.hasSlicePointText = juce::StringArray::fromTokens (pointText, ",", {}).size() > 0;
        content.slicePoints.clearQuick();

        // Points are times inside the audio; what is not a number there is dropped or clamped.
        const double endSeconds = lastFrame / rate;

        if (pointText.isNotEmpty())
        {
            for (const auto& token : juce::StringArray::fromTokens (pointText, ",", {}))
            {
                const double v = token.getDoubleValue();

                // The upper limit is the time of the last frame, not the full duration: 44100
                // frames at 44100 Hz allow points up to 44099 / 44100 s.
                if (std::isfinite (v))
                    content.slicePoints.add (juce::jlimit (0.0, endSeconds, v));
            }
        }

        keepAtMost (content.slicePoints, maxSlicePoints);

        // The outer points keep their places and only those between them are sorted: 0, 3, 1, 2, 5
        // becomes 0, 1, 2, 3, 5.
        if (content.slicePoints.size() > 2)
        {
            auto* inner = content.slicePoints.getRawDataPointer() + 1;
            std::sort (inner, inner + content.slicePoints.size() - 2);
        }

        // A slice needs a start and an end, so point text that yields fewer than two points
        // becomes one slice over the whole sample. Without point text the list stays empty.
        if (content.hasSlicePointText && content.slicePoints.size() < 2)
        {
            content.slicePoints.clearQuick();
            content.slicePoints.add (0.0);
            content.slicePoints.add (endSeconds);
        }

        const int n = content.slicePoints.size();
        const auto lastIndex = (juce::int64) juce::jmax (0, n - 1);
        content.firstActiveSlice = (int) juce::jlimit ((juce::int64) 0, juce::jmin (lastIndex, (juce::int64) numSliceSettings - 1),
                                                       intAttribute ("SliceStartIndex", 0));
        // The end may be one higher than the start can be, because n points bound n - 1 slices:
        // with 128 records and 129 points, the start reaches 127 and the end 128. A missing end
        // index selects the last point.
        content.lastActiveSlice = (int) juce::jlimit ((juce::int64) 0, juce::jmin (lastIndex, (juce::int64) numSliceSettings),
                                                      intAttribute ("SliceEndIndex", lastIndex));
        content.sliceData = element.getStringAttribute ("SliceData");
    }

    content.audio = new SampleAudio (std::move (buffer), rate);
    return true;
}

// With rescaleSlices the sample keeps its own points and active range and fits the points to the
// new duration; otherwise the stored ones replace them. The slice records are read from the text
// in both cases. The content must come from a successful decodeXml, since its audio is used
// without a runtime check.
void Sample::applyXmlContent (XmlContent& content, bool rescaleSlices)
{
    jassert (content.audio != nullptr);

    const int oldLength = length.load();
    const double oldRate = sampleRate.load();
    const ScopedProcessingSuspension suspension (processor);

    fileName = content.fileName;
    loopStart = content.loopStart;
    loopEnd = content.loopEnd;
    rootNote = content.rootNote;
    fileBpm = content.bpm;
    key = content.key;
    scale = content.scale;

    if (sliced)
    {
        if (rescaleSlices)
        {
            if (content.hasSlicePointText && oldLength > 0 && oldRate > 0.0)
            {
                // New duration over old, in seconds, so differing sample rates do not distort it.
                // Going from 88200 to 44100 frames at 44100 Hz gives 1 / 2 = 0.5, and a point at
                // 1.5 s moves to 0.75 s. The condition above keeps the divisor above zero.
                const double factor = ((double) content.audio->getNumFrames() / content.audio->getSampleRate())
                                      / ((double) oldLength / oldRate);

                const juce::ScopedLock sl (slicePoints.getLock());

                for (int i = 0; i < slicePoints.size(); ++i)
                    slicePoints.set (i, slicePoints.getUnchecked (i) * factor);

                publishSlicePoints();
            }
        }
        else
        {
            {
                // Points and active range change under one lock, so code that takes it cannot see
                // new indexes with old points.
                const juce::ScopedLock sl (slicePoints.getLock());
                slicePoints.clearQuick();
                slicePoints.addArray (content.slicePoints);
                firstActiveSlice = content.firstActiveSlice;
                lastActiveSlice = content.lastActiveSlice;
                publishSlicePoints();
            }
        }

        setSliceDataFromString (content.sliceData);
    }

    // The audio goes last, when the loop and slice values that belong to it are in place.
    publishAudio (content.audio);
}

// Decodes on the calling thread, so it returns only after the whole audio is read. A null element
// changes no content and is not reported as a failed load; it just drops a pending notification.
bool Sample::loadFromXml (const juce::XmlElement* element, bool notify, bool rescaleSlices)
{
    if (element == nullptr)
    {
        cancelPendingUpdate();
        return false;
    }

    XmlContent content;
    const bool decoded = decodeXml (*element, content);
    return takeDecodedXml (decoded, content, notify, rescaleSlices);
}

bool Sample::takeDecodedXml (bool decoded, XmlContent& content, bool notify, bool rescaleSlices)
{
    cancelPendingUpdate();

    if (! decoded)
    {
        // An element of a state or preset that does not read is reported like a failed
        // load: the sample keeps what it held, and whoever waits for it (the processor
        // resumes after a state load) hears sampleChanged.
        if (notify)
            applyFailedLoad ({}, "The stored sample could not be read.");

        return false;
    }

    // Loads still in flight would overwrite what is taken in now.
    ++loadGeneration;
    applyXmlContent (content, rescaleSlices);

    // Triggered after the content is applied, so the callback, which runs later on the message
    // thread, finds the new state.
    if (notify)
        triggerAsyncUpdate();

    return true;
}
