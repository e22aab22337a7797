/*
 * Holds one sample's audio, slice points and settings and exchanges them while blocks may be
 * playing. Files and XML are decoded into a separate result first, and the apply functions then
 * swap that in under a processing suspension and tell the listeners. Audio buffers are reference
 * counted, and replaced ones wait in a release pool until their last reader lets go. Slice points
 * are edited in a locked array and copied into a separate set for lock-free readers, so an edit
 * takes effect there only through publishSlicePoints(). A load, clear() or replaceAudio() moves
 * loadGeneration on, which outdates loads still in flight.
 */
#include "Sample.h"
#include "ProcessingSuspension.h"
#include "TextNumbers.h"
#include "core/BPMAndTimeSignature.h"
#include "core/DragOutFolder.h"

#include <thread>

namespace
{
    // decodeXml() asks whether to stop between reads of this size, so a request to stop waits for
    // at most 65536 frames of decoding.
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

        // Four characters carry three bytes, and the extra 1 allows for rounding. For "3.abcd"
        // there are 4 characters, so counts up to 4 * 6 / 8 + 1 = 4 pass, while "3000000.abcd" is
        // refused before memory for three million bytes is asked for.
        if (count < 0 || count > (encodedChars * 6) / 8 + 1)
            return false;

        return bytes.fromBase64Encoding (text);
    }

    double finiteOr (double value, double fallback) noexcept
    {
        return std::isfinite (value) ? value : fallback;
    }

    // At most the start marker, 127 inner boundaries and the end marker: the last entry
    // stays the end marker.
    void keepAtMost (juce::Array<double>& points, int maxPoints)
    {
        if (points.size() <= maxPoints)
            return;

        // Copied out before the removal takes it away. With 200 points and a limit of 129, entries
        // 128 to 199 are removed, which leaves 128, and the old last entry goes back on as the
        // 129th.
        const double last = points.getLast();
        points.removeRange (maxPoints - 1, points.size() - (maxPoints - 1));
        points.add (last);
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
        // One entry more than there are channels: the writer expects the list of channel pointers
        // to end with a null.
        std::vector<const int*> channels ((size_t) numChannels + 1, nullptr);

        for (int ch = 0; ch < numChannels; ++ch)
            channels[(size_t) ch] = levels.get() + (size_t) ch * chunk;

        for (int start = 0; start < audio.getNumSamples(); start += chunk)
        {
            // The last round is usually shorter: 10000 samples go out as 4096, 4096 and 1808. The
            // level buffer is filled again from its start in each round, so the channel pointers
            // set above stay valid throughout.
            const int count = juce::jmin (chunk, audio.getNumSamples() - start);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const float* source = audio.getReadPointer (ch, start);
                int* dest = levels.get() + (size_t) ch * chunk;

                for (int i = 0; i < count; ++i)
                {
                    // For example, 0.5 becomes level 16384, while 1.0 gives 32768 and is limited
                    // to 32767 below. A value that is not finite becomes silence, because
                    // converting it to an int would be undefined. The lowest level, -32768 *
                    // 65536, is exactly the lowest int, so the multiplication cannot overflow.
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
// Replaced buffers wait here until no reader holds them, then go on the message thread
// (or on the thread of a later exchange), never on the audio thread. While a lock-free
// reader is taking its reference (the count it raises), nothing is freed.
class Sample::ReleasePool : private juce::Timer
{
public:
    // Only a reference to the sample's reader count is kept, so the count has to outlive this
    // pool.
    explicit ReleasePool (const std::atomic<int>& lockFreeReaders) : readers (lockFreeReaders) {}
    ~ReleasePool() override { stopTimer(); }

    void add (SampleAudio::Ptr old)
    {
        if (old == nullptr)
            return;

        {
            const juce::ScopedLock sl (lock);
            items.push_back (std::move (old));
        }

        // Most useful when nobody holds the buffer any more: it then goes at once and no timer is
        // needed. What is still held is looked at again every 500 ms, or at the next add() where
        // no message manager exists to run a timer.
        purge();

        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! isEmpty())
            startTimer (500);
    }

    void purge()
    {
        // Declared outside the locked scope, so the buffers collected here are freed when the
        // function returns, after the lock has been let go. Freeing large blocks under the lock
        // would keep an add() on another thread waiting.
        std::vector<SampleAudio::Ptr> unused;

        {
            const juce::ScopedLock sl (lock);

            // A reader may have loaded the pointer of an item and not counted itself in yet.
            if (readers.load() != 0)
                return;

            for (auto it = items.begin(); it != items.end();)
            {
                // Only this pool holds it: nobody can take a new reference any more.
                if ((*it)->getReferenceCount() == 1)
                {
                    unused.push_back (std::move (*it));
                    it = items.erase (it);
                }
                else
                {
                    ++it;
                }
            }
        }
    }

    bool isEmpty() const
    {
        const juce::ScopedLock sl (lock);
        return items.empty();
    }

private:
    void timerCallback() override
    {
        purge();

        if (isEmpty())
            stopTimer();
    }

    const std::atomic<int>& readers;
    juce::CriticalSection lock;
    std::vector<SampleAudio::Ptr> items;
};

//==============================================================================
juce::InputStream* Sample::SampleInputSource::createInputStream()
{
    // The stream is built from the audio held at this moment and belongs to the caller. Without
    // audio the result is null.
    return sample.createInMemoryWav().release();
}

juce::InputStream* Sample::SampleInputSource::createInputStreamFor (const juce::String&)
{
    return sample.createInMemoryWav().release();
}

namespace
{
// Counts every publication of audio by any sample. Mixed into the thumbnail hash, it keeps
// a thumbnail cache from handing out the picture of audio that has since been replaced
// (a crop, or another file under the same name). A change by another sample only costs a
// recomputation.
std::atomic<juce::int64> audioPublications { 0 };
} // namespace

juce::int64 Sample::SampleInputSource::hashCode() const
{
    // Unsigned arithmetic on purpose: the multiplication and the shifts below may wrap around,
    // which would be undefined for signed values.
    const auto nameHash = (juce::uint64) sample.fileName.hashCode64();
    const auto generation = (juce::uint64) audioPublications.load();
    return (juce::int64) (nameHash ^ (generation * 0x9e3779b97f4a7c15ull + (nameHash << 6) + (nameHash >> 2)));
}

//==============================================================================
Sample::Sample (bool isSliced)
    : sliced (isSliced),
      releasePool (std::make_unique<ReleasePool> (stretchedReaders)),
      loadJob (*this),
      xmlLoadJob (*this)
{
    // An empty first set, so that a reader finds something before the first publish. Later
    // publishes exchange it and delete the one before, and the destructor deletes the last.
    publishedPoints = new SlicePointSet();

    for (auto& offset : noteStartOffsets)
        offset = 0;

    if (sliced)
        for (int i = 0; i < numSliceSettings; ++i)
            sliceSettings.add (new SliceSettings());

    // Made here, so that workers only ever copy the shared reference.
    juce::WeakReference<Sample> (this);
}

Sample::~Sample()
{
    // A running job is asked to stop and waited for before anything else goes.
    loadPool.reset();
    // No load job runs any more at this point, so none can ask for another update after this call,
    // and the results discarded next cannot be replaced by new ones.
    cancelPendingUpdate();
    loadJob.discardResult();
    xmlLoadJob.discardResult();
    // From here on the weak references held by notices already posted, such as those of
    // postSlicesChanged(), give null, and those notices do nothing.
    masterReference.clear();
    delete publishedPoints.exchange (nullptr);
}

//==============================================================================
void Sample::setProcessor (juce::AudioProcessor* owningProcessor)
{
    // Null is allowed: a suspension of a null processor does nothing, so the exchanges below then
    // run without keeping any blocks out.
    processor = owningProcessor;
    loadJob.setProcessor (owningProcessor);
}

void Sample::setSliceMode (SliceMode* mode)
{
    sliceMode = mode;
    // The points are made anew at once and the active range goes back to the whole sample. With a
    // null mode the existing points and range stay as they are.
    applySliceMode();
}

//==============================================================================
void Sample::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);

    // Goes to every registered listener, not only to the new one, so that the new one starts out
    // with the current points.
    sendSlicesChanged();
}

void Sample::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void Sample::callListeners (const std::function<void (Listener&)>& fn)
{
    listeners.call ([&fn] (Listener& l) { fn (l); });
}

void Sample::sendSlicesChanged()
{
    callListeners ([this] (Listener& l) { l.slicesChanged (*this); });
}

void Sample::sendBaseNoteChanged()
{
    callListeners ([this] (Listener& l) { l.baseNoteChanged (*this); });
}

void Sample::sendRootNoteDetected()
{
    callListeners ([this] (Listener& l) { l.rootNoteDetected (*this); });
}

void Sample::postSlicesChanged()
{
    // The notice runs later on the message thread, when the sample may be gone. The weak reference
    // then gives null, where a captured pointer would dangle.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<Sample> (this)]
    {
        if (auto* s = weak.get())
            s->sendSlicesChanged();
    });
}

//==============================================================================
bool Sample::hasAudio() const
{
    return getAudio() != nullptr;
}

SampleAudio::Ptr Sample::getAudio() const
{
    // The lock covers only the copy of the reference. The caller's reference then keeps the buffer
    // alive, even when another one is published while the caller still reads the old.
    const juce::SpinLock::ScopedLockType sl (audioPointerLock);
    return audio;
}

SampleAudio::Ptr Sample::getStretchedAudio() const
{
    const juce::SpinLock::ScopedLockType sl (audioPointerLock);
    return stretchedAudio;
}

// The lock-free way to the buffer that getStretchedAudio() hands out: it reads the raw pointer
// that setStretchedAudio() publishes and turns it into a counted reference. The result is null
// while no stretched audio is set.
SampleAudio::Ptr Sample::acquireStretchedAudio() const noexcept
{
    // While the count is up the release pool frees nothing, so the buffer whose pointer was
    // loaded is still alive when the reference is taken.
    ++stretchedReaders;
    SampleAudio::Ptr taken (publishedStretched.load());
    // Lowered only after the reference is taken. Were it lowered between the load of the pointer
    // and the new reference, purge() could find a single reference left and free the buffer under
    // this reader.
    --stretchedReaders;
    return taken;
}

// Exchanges the audio together with its length and rate. A null buffer sets the length to 0 but
// leaves the last sample rate in place. Slice points are not touched, so callers that need other
// points set them as well.
void Sample::publishAudio (SampleAudio::Ptr newAudio)
{
    SampleAudio::Ptr old;
    ++audioPublications;

    {
        const juce::SpinLock::ScopedLockType sl (audioPointerLock);
        old = std::move (audio);
        audio = std::move (newAudio);

        length = audio != nullptr ? audio->getNumFrames() : 0;

        if (audio != nullptr)
            sampleRate = audio->getSampleRate();
    }

    // Outside the spin lock, since the release pool may free a large buffer here and a thread
    // waiting on a spin lock burns its processor time meanwhile.
    retire (std::move (old));
}

void Sample::setStretchedAudio (SampleAudio::Ptr newStretchedAudio)
{
    SampleAudio::Ptr old;

    {
        const juce::SpinLock::ScopedLockType sl (audioPointerLock);
        old = std::move (stretchedAudio);
        stretchedAudio = std::move (newStretchedAudio);
        // The raw pointer changes before the old buffer reaches the release pool. A lock-free
        // reader that starts after the pool has looked at the count can therefore only find the
        // new buffer, not the one about to be freed.
        publishedStretched = stretchedAudio.get();
    }

    retire (std::move (old));
}

void Sample::retire (SampleAudio::Ptr old)
{
    releasePool->add (std::move (old));
}

//==============================================================================
juce::ThreadPool& Sample::getLoadPool()
{
    // Made at the first load, and again after clear() has dropped it. It has a single thread, so
    // file loads and XML loads queued here run one after another.
    if (loadPool == nullptr)
        loadPool = std::make_unique<juce::ThreadPool> (1);

    return *loadPool;
}

void Sample::queueJob (juce::ThreadPoolJob& job)
{
    auto& pool = getLoadPool();
    // A run that has just finished may still be leaving the pool.
    pool.waitForJobToFinish (&job, 2000);
    // The job is a member of this sample and is used again for later loads, so the pool is told
    // not to delete it. A job must have left the pool before it can be added again, which is what
    // the wait above is for.
    pool.addJob (&job, false);
}

// Prepares a load of either kind and returns its generation number. An empty path or a missing
// file gives -1 and changes nothing: the generation, the last report and a load under way all
// stay.
int Sample::beginLoad (const juce::File& file)
{
    if (file.getFullPathName().isEmpty() || ! file.exists())
        return -1;

    const int generation = ++loadGeneration;

    // Nothing of the old audio is dropped: it stays until the new file is decoded, and
    // stays for good when the file cannot be read.
    {
        // Held only for the notice, so that listeners can let go of the audio while no block
        // plays. Decoding happens later, outside this suspension, so the old audio goes on
        // sounding until the new is ready.
        const ScopedProcessingSuspension suspension (processor);
        callListeners ([this] (Listener& l) { l.sampleLoadStarted (*this); });
    }

    LoadReport pending;
    pending.file = file;
    // Replaces the report of the load before, so that from here on getLastLoadReport() answers for
    // this file.
    setLastLoadReport (pending);

    // Waiting requests of either kind are superseded.
    getLoadPool().removeAllJobs (false, 0);
    return generation;
}

void Sample::loadFile (const juce::File& file)
{
    const int generation = beginLoad (file);

    if (generation >= 0 && ! loadJob.request (file, generation))
        queueJob (loadJob);
}

void Sample::loadXmlFile (const juce::File& file, bool rescaleSlices)
{
    const int generation = beginLoad (file);

    if (generation >= 0 && ! xmlLoadJob.request (file, rescaleSlices, generation))
        queueJob (xmlLoadJob);
}

Sample::LoadReport Sample::getLastLoadReport() const
{
    const juce::ScopedLock sl (reportLock);
    return lastLoadReport;
}

void Sample::setLastLoadReport (const LoadReport& report)
{
    const juce::ScopedLock sl (reportLock);
    lastLoadReport = report;
}

void Sample::applyFileLoad (SampleLoadJob::Result& result)
{
    {
        const ScopedProcessingSuspension suspension (processor);

        fileName = result.fileName;
        loopStart = result.loopStart;
        loopEnd = result.loopEnd;

        // With detection on, a result without a usable tempo takes the target tempo: a bpm of 0
        // with a target of 128 gives 128. With detection off, the file tempo stays as it was.
        if (detectTempo)
            fileBpm = result.bpm > 0.0 ? result.bpm : targetBpm.load();

        // Has to come before the slicing, because applySliceMode() asks hasAudio() and hands this
        // sample to the slice mode, which would otherwise see the old audio or none.
        publishAudio (result.audio);

        // The new audio and its slices take effect together.
        applySliceMode();
    }

    // The report is in place before the listeners hear of the load, so one that asks for it inside
    // sampleChanged() gets the report of this load.
    setLastLoadReport ({ result.file, true, true, {}, result.framesRead, result.trimStart, result.tempoSource });
    callListeners ([this] (Listener& l) { l.sampleChanged (*this); });
}

void Sample::applyXmlFileLoad (const juce::File& file, XmlContent& content, bool rescaleSlices)
{
    applyXmlContent (content, rescaleSlices);
    // applyXmlContent() has just set the length to that of the new audio, so it serves as the
    // number of frames read. Nothing is trimmed from the start of a stored sample, hence the 0.
    setLastLoadReport ({ file, true, true, {}, length.load(), 0, content.tempoSource });
    callListeners ([this] (Listener& l) { l.sampleChanged (*this); });
}

// The audio, the slice points and the settings stay as they were; only the report changes, and it
// now carries the reason.
void Sample::applyFailedLoad (const juce::File& file, const juce::String& reason)
{
    LoadReport report;
    report.file = file;
    report.finished = true;
    report.error = reason;
    setLastLoadReport (report);

    callListeners ([this, &reason] (Listener& l) { l.sampleLoadFailed (*this, reason); });
    // Listeners that let go of the audio when the load started take the kept audio again.
    callListeners ([this] (Listener& l) { l.sampleChanged (*this); });
}

void Sample::clear()
{
    // Stays in force to the end of the function, so that no block runs between the loss of the
    // audio and the loss of its slice points.
    const ScopedProcessingSuspension suspension (processor);

    // Loads in flight are abandoned.
    ++loadGeneration;
    publishAudio (nullptr);
    length = 0;

    // The results are discarded only after the pool is gone, because a job still running could
    // otherwise leave a new one behind. getLoadPool() makes another pool when it is next needed.
    loadPool.reset();
    loadJob.discardResult();
    xmlLoadJob.discardResult();

    {
        const juce::ScopedLock sl (slicePoints.getLock());
        slicePoints.clearQuick();
        publishSlicePoints();
    }

    // A host may restore a state, which clears the samples it does not hold, on a thread of
    // its own: the listeners (the editor's among them) then hear of it on the message
    // thread, as they do of the samples a state brings.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // Ends in handleAsyncUpdate(), which sends the same two notices as below and the base
        // note's as well.
        triggerAsyncUpdate();
        return;
    }

    sendSlicesChanged();
    callListeners ([this] (Listener& l) { l.sampleChanged (*this); });
}

// Takes over the buffer only once everything about it is accepted: on a false return it has not
// been moved from and the sample is unchanged. The file name and the slice points stay in either
// case.
bool Sample::replaceAudio (juce::AudioBuffer<float>&& newAudio, double rate)
{
    if (newAudio.getNumSamples() <= 0 || newAudio.getNumChannels() <= 0
        || ! std::isfinite (rate) || rate <= 0.0 || rate > maxSampleRate)
        return false;

    {
        const ScopedProcessingSuspension suspension (processor);
        // Loads still in flight belong to an earlier generation from here on, so they do not count
        // as newer than the audio published next.
        ++loadGeneration;
        publishAudio (new SampleAudio (std::move (newAudio), rate));
    }

    callListeners ([this] (Listener& l) { l.sampleChanged (*this); });
    return true;
}

//==============================================================================
bool Sample::crop()
{
    const auto current = getAudio();

    if (current == nullptr)
        return false;

    const double rate = sampleRate.load();
    // Without points both stay 0, and with a single point both are equal. Either way no audio is
    // enclosed and the checks below leave the sample alone.
    double s = 0.0, e = 0.0;

    {
        const juce::ScopedLock sl (slicePoints.getLock());

        if (slicePoints.size() >= 1)
        {
            s = slicePoints.getFirst();
            e = slicePoints.getLast();
        }
    }

    const int currentLength = current->getNumFrames();
    // Limited before the conversion, so a marker far outside the audio cannot overflow the int. At
    // 44100 Hz with 88200 frames, markers at 0.5 and 1.5 s give frames 22050 and 66150, and so a
    // new length of 44100.
    const int startFrame = (int) juce::jlimit (0.0, (double) currentLength, s * rate);
    const int endFrame = (int) juce::jlimit (0.0, (double) currentLength, e * rate);

    // The end marker of a whole sample sits on its last frame, not behind it. For 1000 frames, a
    // start of 0 and an end of 999 mean that there is nothing to cut.
    if (startFrame == 0 && currentLength == endFrame + 1)
        return false;

    // Markers that do not enclose any audio leave the sample as it is.
    if (endFrame <= startFrame)
        return false;

    const int newLength = endFrame - startFrame;
    // The result has two channels whatever the source had; the channel index is limited in the
    // copy below, so a mono source fills both.
    juce::AudioBuffer<float> cropped (2, newLength);
    cropped.clear();

    const int available = juce::jmin (newLength, currentLength - startFrame);

    for (int ch = 0; ch < 2; ++ch)
        cropped.copyFrom (ch, 0, current->getBuffer(), juce::jmin (ch, current->getNumChannels() - 1), startFrame, available);

    {
        const ScopedProcessingSuspension suspension (processor);
        publishAudio (new SampleAudio (std::move (cropped), rate));
    }

    fileName << "*";
    selectedSlice = 0;

    int n = 0;

    {
        const juce::ScopedLock sl (slicePoints.getLock());
        n = slicePoints.size();
        // The stored indices may not fit the current list, so both are limited to it. The inner
        // limit keeps the range valid for an empty list, where n - 1 would be -1.
        const int first = juce::jlimit (0, juce::jmax (0, n - 1), firstActiveSlice.load());
        const int last = juce::jlimit (0, juce::jmax (0, n - 1), lastActiveSlice.load());

        if (first > 0 || last < n - 1)
        {
            // The tail goes first, so that the indices still count in the old numbering. With 6
            // points and an active range of 1 to 3, entries 4 and 5 are removed, then entry 0,
            // which leaves the old entries 1 to 3. The outer two of those are overwritten by the
            // new markers further down.
            slicePoints.removeRange (last + 1, n - last - 1);
            slicePoints.removeRange (0, first);
        }

        n = slicePoints.size();
        const double offset = (double) (float) (startFrame / rate);

        // Only the inner points move, since both markers are set outright below. After a cut at
        // frame 22050 of 44100 Hz audio the offset is 0.5 s, and a point at 0.75 s moves to 0.25
        // s.
        if (offset > 0.0)
            for (int i = 1; i < n - 1; ++i)
                slicePoints.set (i, slicePoints.getUnchecked (i) - offset);

        // The time of the last frame, not of the one behind it: 44100 frames at 44100 Hz end at
        // 44099 / 44100, about 0.99998 s.
        const double endMarker = (double) (float) ((newLength - 1) / rate);

        if (n == 0)
            slicePoints.add (0.0);
        else
            slicePoints.set (0, 0.0);

        // Whatever the list held before, it has a start and an end marker after this step, so at
        // least one slice exists.
        if (slicePoints.size() < 2)
            slicePoints.add (endMarker);
        else
            slicePoints.set (slicePoints.size() - 1, endMarker);

        n = slicePoints.size();
        firstActiveSlice = 0;
        lastActiveSlice = n - 1;
        publishSlicePoints();
    }

    // The listeners hear of it on the message thread, through handleAsyncUpdate().
    triggerAsyncUpdate();
    return true;
}

// Copies one slice out of the stretched audio with short fades at both ends. The result is null
// without stretched audio, for an index that has no point on both sides, and for a slice too short
// to hold its fade-out.
std::unique_ptr<juce::AudioBuffer<float>> Sample::createSliceBuffer (int slice) const
{
    const auto stretched = getStretchedAudio();

    if (stretched == nullptr || slice < 0 || slice >= getNumSlicePoints() - 1)
        return {};

    const double a = getSlicePointInSamples (slice);
    const double b = getSlicePointInSamples (slice + 1);
    const float r = (float) timeRatio.load();
    const double rate = sampleRate.load();

    // The points count in frames of the unstretched audio, so the time ratio converts them. With
    // points at frames 44100 and 66150 and a ratio of 2, the slice is 44100 frames long and starts
    // at frame 88200 of the stretched audio.
    const int len = juce::jmin (juce::roundToIntAccurate ((double) r * (b - a)), stretched->getNumFrames());
    // The fade-out lasts 5 ms, which is 220 frames at 44100 Hz.
    const int fade = (int) (rate * 0.005);

    if (len <= fade || len <= 0)
        return {};

    auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, len);
    buffer->clear();

    const int start = juce::jmax (0, juce::roundToIntAccurate ((double) r * a));
    // Zero or less when the slice starts at or behind the end of the stretched audio. The buffer
    // was cleared above, so whatever is not copied stays silent.
    const int available = juce::jmin (len, stretched->getNumFrames() - start);

    if (available > 0)
        for (int ch = 0; ch < 2; ++ch)
            buffer->copyFrom (ch, 0, stretched->getBuffer(), juce::jmin (ch, stretched->getNumChannels() - 1), start, available);

    const int fadeIn = juce::jmin (len, (int) (rate * 0.001));
    buffer->applyGainRamp (0, fadeIn, 0.0f, 1.0f);
    // The check above made the slice longer than the fade, so this start cannot be negative.
    buffer->applyGainRamp (len - fade - 1, fade, 1.0f, 0.0f);
    return buffer;
}

namespace
{
    bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, int numChannels, double rate)
    {
        std::unique_ptr<juce::FileOutputStream> stream (new juce::FileOutputStream (file, 32768));

        if (! stream->openedOk())
            return false;

        juce::WavAudioFormat wav;
        // JUCE's WAV format stores 32 bits per sample as floating point, so levels above full
        // scale are kept and not clipped.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) numChannels,
                                                                              32, {}, 10));
        if (writer == nullptr)
            return false;

        // The writer owns the stream only once it has been made. Releasing it earlier would leak
        // it when the format refuses the rate or the channels; releasing it not at all would
        // delete it twice.
        stream.release();
        return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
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

    // File names count from 1, so slice 0 becomes "Slice1.wav".
    auto file = veltrin::DragOutFolder::createUniqueFile ("Slice" + juce::String (slice + 1) + ".wav");

    // The slice buffer has two channels, but only as many are written as the stretched audio has:
    // a mono sample gives a mono file.
    if (file == juce::File() || ! writeFloatWav (file, *buffer, juce::jmin (2, stretched->getNumChannels()), sampleRate.load()))
    {
        // A file that was begun and could not be completed is not left behind. The writer has been
        // destroyed by now, so the file is closed.
        file.deleteFile();
        return {};
    }

    return file;
}

// Writes the sample's own audio at its own rate, not the stretched version that
// writeSliceToTempFile() cuts from.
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

    // Filled by the writer in the scope below. The WAV header is completed and the block trimmed
    // to its real size only when the writer and its stream are destroyed, so the bytes must not be
    // read before that scope ends.
    juce::MemoryBlock bytes;

    {
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream, current->getSampleRate(),
                                                                              juce::AudioChannelSet::mono(), 8, {}, 10));
        if (writer == nullptr)
        {
            // A format that makes no writer has not taken over the stream, so it is deleted here.
            // After a success the writer deletes it.
            delete stream;
            return {};
        }

        // The writer has one channel: it keeps the left one.
        writer->writeFromAudioSampleBuffer (current->getBuffer(), 0, current->getNumFrames());
    }

    // The stream keeps a copy of its own (true), because the block goes when this function
    // returns.
    return std::make_unique<juce::MemoryInputStream> (bytes, true);
}

//==============================================================================
void Sample::publishSlicePoints()
{
    // Callers hold the lock of slicePoints. It keeps the array still while it is copied and keeps
    // two publishes from overlapping, so the published sets follow the order of the edits.
    auto* fresh = new SlicePointSet();
    // The set has room for a fixed number of points, so the count is limited to it before the
    // copy.
    fresh->count = juce::jmin (slicePoints.size(), maxSlicePoints);
    std::copy_n (slicePoints.begin(), fresh->count, fresh->seconds.begin());
    fresh->firstActiveSlice = firstActiveSlice.load();
    fresh->lastActiveSlice = lastActiveSlice.load();
    fresh->baseNote = baseNote.load();
    fresh->generation = ++publishedGeneration;

    auto* old = publishedPoints.exchange (fresh);

    // A reader that loaded the old copy is done with it once the count has been zero after
    // the exchange; readers copy a few hundred bytes, so this wait is short.
    while (pointReaders.load() != 0)
        std::this_thread::yield();

    delete old;
}

void Sample::copySlicePoints (SlicePointSet& target) const noexcept
{
    // Raised before the pointer is loaded. A publisher that sees zero after its exchange then
    // knows that any later reader gets the new set, and can delete the old. Only the points up to
    // the count are copied; entries of the target behind it keep what they held.
    ++pointReaders;

    if (const auto* p = publishedPoints.load())
    {
        target.count = p->count;
        std::copy_n (p->seconds.begin(), p->count, target.seconds.begin());
        target.firstActiveSlice = p->firstActiveSlice;
        target.lastActiveSlice = p->lastActiveSlice;
        target.baseNote = p->baseNote;
        target.generation = p->generation;
    }
    else
    {
        target = {};
    }

    --pointReaders;
}

int Sample::getNumSlicePoints() const
{
    return slicePoints.size();
}

int Sample::getNumSlices() const
{
    // Points bound the slices, so n points make n - 1 of them. An empty list gives -1, which
    // callers have to allow for.
    return slicePoints.size() - 1;
}

double Sample::getSlicePoint (int index) const
{
    const juce::ScopedLock sl (slicePoints.getLock());
    return juce::isPositiveAndBelow (index, slicePoints.size()) ? slicePoints.getUnchecked (index) : 0.0;
}

juce::Array<double> Sample::getSlicePoints() const
{
    const juce::ScopedLock sl (slicePoints.getLock());
    juce::Array<double> copy;
    copy.addArray (slicePoints);
    return copy;
}

// A position in frames of the unstretched audio, not rounded to a whole frame. An index outside
// the list gives 0, the same as a marker at the very start.
double Sample::getSlicePointInSamples (int index) const
{
    const juce::ScopedLock sl (slicePoints.getLock());

    if (! juce::isPositiveAndBelow (index, slicePoints.size()))
        return 0.0;

    return slicePoints.getUnchecked (index) * sampleRate.load();
}

bool Sample::addSlicePoint (double seconds)
{
    if (! std::isfinite (seconds))
        return false;

    {
        const juce::ScopedLock sl (slicePoints.getLock());

        // One more point would make a slice beyond the 128 per-slice records.
        if (slicePoints.size() >= maxSlicePoints)
            return false;

        // Finds the first point greater than the new one, so an equal value goes behind its twin.
        // With 0, 1, 2 and a new 1.0, the middle entry 1 is not greater, so lo becomes 2; entry 2
        // is greater, so hi becomes 2, and the point goes in at index 2.
        int lo = 0, hi = slicePoints.size();

        while (lo < hi)
        {
            const int mid = (lo + hi) / 2;

            if (seconds < slicePoints.getUnchecked (mid))
                hi = mid;
            else
                lo = mid + 1;
        }

        slicePoints.insert (lo, seconds);
        publishSlicePoints();
    }

    refreshSliceMode();
    ++lastActiveSlice;
    // Posted and not sent directly, so the notice reaches the listeners on the message thread
    // whichever thread adds the point.
    postSlicesChanged();
    return true;
}

// Takes over the given points by a swap, so the caller's array holds the old ones afterwards. A
// negative index to keep means that end of the whole range; others are limited to the new list.
// Keeping 2 and 9 with 6 new points gives an active range of 2 to 5.
void Sample::replaceSlicePoints (juce::Array<double, juce::CriticalSection>& points, int keepFirstActive, int keepLastActive)
{
    {
        const juce::ScopedLock theirs (points.getLock());

        if (points.size() > maxSlicePoints)
        {
            // Cuts the list as keepAtMost() does: the surplus goes from the end, but the end
            // marker itself is kept.
            const double last = points.getLast();
            points.removeRange (maxSlicePoints - 1, points.size() - (maxSlicePoints - 1));
            points.add (last);
        }
    }

    int n = 0;

    {
        const juce::ScopedLock mine (slicePoints.getLock());
        const juce::ScopedLock theirs (points.getLock());
        slicePoints.swapWith (points);
        n = slicePoints.size();
        const int last = juce::jmax (0, n - 1);
        firstActiveSlice = keepFirstActive >= 0 ? juce::jlimit (0, last, keepFirstActive) : 0;
        lastActiveSlice = keepLastActive >= 0 ? juce::jlimit (0, last, keepLastActive) : last;
        publishSlicePoints();
    }

    postSlicesChanged();
}

// Moves the point at the index, or appends one when the index lies behind the list. The points are
// not sorted: the start and end markers may be moved past inner points, and the active range then
// says which slices still lie between them.
bool Sample::setSlicePoint (int index, double seconds)
{
    if (index < 0 || ! std::isfinite (seconds))
        return false;

    juce::Array<double> points;

    {
        const juce::ScopedLock sl (slicePoints.getLock());

        if (index < slicePoints.size())
        {
            slicePoints.set (index, seconds);
        }
        else
        {
            if (slicePoints.size() >= maxSlicePoints)
                return false;

            slicePoints.add (seconds);
        }

        // The range is worked out on this copy, so the lock is not held through the searches
        // below.
        points.addArray (slicePoints);

        // A moved end marker changes the active range too: both go out in one publish below.
        if (index != 0 && index != points.size() - 1)
            publishSlicePoints();
    }

    const int n = points.size();

    if (index == 0)
    {
        const double entry1 = n >= 2 ? points.getUnchecked (1) : 0.0;

        if (seconds < entry1)
        {
            firstActiveSlice = 0;
        }
        else
        {
            // Finds the slice the start marker now lies in. With inner points 0.2 and 0.7 and the
            // marker moved to 0.5, the first point beyond it is entry 2, so the range starts at
            // entry 1. When no inner point lies beyond the marker, the range stays as it was.
            for (int j = 1; j <= n - 2; ++j)
            {
                if ((double) (float) points.getUnchecked (j) > seconds)
                {
                    firstActiveSlice = j - 1;
                    break;
                }
            }
        }
    }
    else if (index == n - 1)
    {
        // This branch is reached only for an index above 0, so there are at least two points and n
        // - 2 is a valid index.
        if (seconds > points.getUnchecked (n - 2))
        {
            lastActiveSlice = n - 1;
        }
        else
        {
            // The first inner point beyond the end marker closes the range. With inner points 0.2
            // and 0.7 and the marker moved back to 0.5, that is entry 2, so the last active slice
            // becomes 2.
            for (int j = 1; j <= n - 2; ++j)
            {
                if ((double) (float) points.getUnchecked (j) > seconds)
                {
                    lastActiveSlice = j;
                    break;
                }
            }
        }
    }

    if (index == 0 || index == n - 1)
    {
        const juce::ScopedLock sl (slicePoints.getLock());
        publishSlicePoints();
    }

    refreshSliceMode();
    sendSlicesChanged();
    return true;
}

void Sample::clearSlicePoints()
{
    {
        const juce::ScopedLock sl (slicePoints.getLock());
        slicePoints.clearQuick();
        publishSlicePoints();
    }

    sendSlicesChanged();
}

// Replaces the points by those in a comma-separated text; an empty text leaves none. The active
// range is not adjusted and no listener is told, so both are up to the caller.
void Sample::setSlicePointsFromString (const juce::String& text)
{
    juce::Array<double> parsed;

    if (text.isNotEmpty())
    {
        const auto tokens = juce::StringArray::fromTokens (text, ",", {});

        for (const auto& token : tokens)
        {
            const double v = token.getDoubleValue();

            if (std::isfinite (v))
                parsed.add (v);
        }
    }

    // Done on the local list, before the lock is taken, so that the shared array is not held
    // during parsing or trimming.
    keepAtMost (parsed, maxSlicePoints);

    const juce::ScopedLock sl (slicePoints.getLock());
    slicePoints.clearQuick();
    slicePoints.addArray (parsed);
    publishSlicePoints();
}

void Sample::applySliceMode()
{
    // Counted, so inside applyFileLoad(), which holds a suspension already, this one does not let
    // the blocks start again when it ends.
    const ScopedProcessingSuspension suspension (processor);

    if (sliceMode == nullptr)
        return;

    if (hasAudio())
        sliceMode->slice (*this);
    else
        clearSlicePoints();

    {
        // New points make the old range meaningless, so it is set to the whole list. With no
        // points both ends are 0.
        const juce::ScopedLock sl (slicePoints.getLock());
        firstActiveSlice = 0;
        lastActiveSlice = juce::jmax (0, slicePoints.size() - 1);
        publishSlicePoints();
    }

    sendSlicesChanged();
}

void Sample::applySliceThreshold (float threshold)
{
    // Not inside a suspension: this only starts an analysis (whose points come later, whole)
    // or gives a sample without points one slice, and the audio thread reads the published
    // points; a moving threshold control must not cut the sound at every step.
    if (sliceMode == nullptr)
        return;

    if (hasAudio())
        sliceMode->sliceWithThreshold (threshold, *this);
    else
        clearSlicePoints();
}

void Sample::refreshSliceMode()
{
    // One point moved or added: the audio thread reads the published points, so nothing
    // needs to be kept from playing.
    if (sliceMode != nullptr)
        sliceMode->refresh (*this);
}

SliceSettings* Sample::getSliceSettings (int index) const noexcept
{
    // Null for an index outside the records, and for any index of a sample that is not sliced,
    // since only sliced samples have records.
    return juce::isPositiveAndBelow (index, sliceSettings.size()) ? sliceSettings.getUnchecked (index) : nullptr;
}

//==============================================================================
void Sample::setBaseNote (int note)
{
    {
        // The base note travels in the same published set as the points, so it is changed under
        // their lock and published with them. A lock-free reader thus gets a note and points that
        // belong together.
        const juce::ScopedLock sl (slicePoints.getLock());
        baseNote = note;
        publishSlicePoints();
    }

    sendBaseNoteChanged();
}

void Sample::setSelectedSlice (int index)
{
    if (index < 0 || index > 126)
        return;

    selectedSlice = index;
    callListeners ([this] (Listener& l) { l.selectedSliceChanged (*this); });
}

void Sample::handleAsyncUpdate()
{
    // One update may stand for several requests and does not say what changed, so the notices for
    // the audio, the points and the base note are all sent.
    callListeners ([this] (Listener& l) { l.sampleChanged (*this); });
    sendSlicesChanged();
    sendBaseNoteChanged();
}

//==============================================================================
juce::String Sample::createSliceDataString() const
{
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
        // Completes the eight tokens of a record. setSliceDataFromString() does not read this one,
        // but it steps through the text in eights, so leaving it out would shift the records that
        // follow.
        tokens.add ("0");
    }

    return tokens.joinIntoString (",");
}

void Sample::setSliceDataFromString (const juce::String& text)
{
    // Data without a slice text leaves the records as they are and does not reset them.
    if (text.isEmpty())
        return;

    const auto tokens = juce::StringArray::fromTokens (text, ",", {});

    // Records take the tokens that exist; tokens past the 128th record are ignored.
    for (int i = 0; i < sliceSettings.size() && 8 * i < tokens.size(); ++i)
    {
        auto& s = *sliceSettings.getUnchecked (i);
        // Tells a missing token from an empty one, so that a text that breaks off keeps the old
        // values of what it lacks. With 11 tokens, record 0 is filled whole and record 1 gets only
        // its fade-in, fade-out and loop.
        const auto has = [&] (int k) { return 8 * i + k < tokens.size(); };
        const auto token = [&] (int k) { return tokens[8 * i + k]; };

        // Numbers that are not finite fall back to the record's defaults.
        if (has (0)) s.fadeIn = juce::jmax (0.0f, (float) finiteOr (token (0).getDoubleValue(), SliceSettings::defaultFadeIn));
        if (has (1)) s.fadeOut = juce::jmax (0.0f, (float) finiteOr (token (1).getDoubleValue(), SliceSettings::defaultFadeOut));
        // Tested once more after the conversion, because a number that is finite as a double, such
        // as 1e300, can become infinite as a float.
        if (! std::isfinite (s.fadeIn.load()))  s.fadeIn = SliceSettings::defaultFadeIn;
        if (! std::isfinite (s.fadeOut.load())) s.fadeOut = SliceSettings::defaultFadeOut;
        if (has (2)) s.loop = textnumbers::leadingInteger (token (2)) != 0;
        if (has (3)) s.reverse = textnumbers::leadingInteger (token (3)) != 0;
        if (has (4)) s.pitch = finiteOr (token (4).getDoubleValue(), 0.0);
        if (has (5)) s.detune = finiteOr (token (5).getDoubleValue(), 0.0);
        if (has (6)) s.spare = textnumbers::leadingInt (token (6));
    }
}

// Stores the sample as an element that decodeXml() reads back. Null means there is no audio or
// that it could not be encoded, so callers must not add the result unchecked.
std::unique_ptr<juce::XmlElement> Sample::createXml() const
{
    const auto current = getAudio();

    if (current == nullptr)
        return {};

    // As in createInMemoryWav(), the encoded file is complete only after the writer has been
    // destroyed at the end of the scope below; the base64 text is therefore made after it.
    juce::MemoryBlock bytes;

    {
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

        // The WAV form takes the float samples as they are, so nothing is lost. The FLAC form
        // holds 16 bits and goes through write16BitLevels().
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

        // Points and active range are stored together, because the range is an index into exactly
        // this list.
        xml->setAttribute ("SlicePoints", points.joinIntoString (","));
        xml->setAttribute ("SliceData", createSliceDataString());
        xml->setAttribute ("SliceStartIndex", firstActiveSlice.load());
        xml->setAttribute ("SliceEndIndex", lastActiveSlice.load());
    }

    xml->setAttribute ("AudioBuffer", bytes.toBase64Encoding());
    return xml;
}

// Decodes into the given content and changes nothing in the sample, so the sample can go on
// playing meanwhile. The content is filled only after the last point of failure, so a false return
// leaves it untouched.
bool Sample::decodeXml (const juce::XmlElement& element, XmlContent& content,
                        const std::function<bool()>& shouldStop) const
{
    juce::MemoryBlock bytes;

    if (! decodeBase64 (element.getStringAttribute ("AudioBuffer"), bytes))
        return false;

    std::unique_ptr<juce::AudioFormatReader> reader;

    // A sample stored as WAV also reads FLAC; the others read FLAC only.
    if (storeAsWav)
        reader.reset (juce::WavAudioFormat().createReaderFor (new juce::MemoryInputStream (bytes, false), true));

    // A failed attempt deletes its input stream, so the second format gets a new one. Both only
    // refer to the decoded bytes without a copy, which works because the reader is declared after
    // the block and goes before it.
    if (reader == nullptr)
        reader.reset (juce::FlacAudioFormat().createReaderFor (new juce::MemoryInputStream (bytes, false), true));

    if (reader == nullptr)
        return false;

    double rate = reader->sampleRate;

    if (rate == 0.0)
        rate = 44100.0;

    // A rate outside these limits would make the frame limit and the times worked out below
    // meaningless.
    if (! std::isfinite (rate) || rate < 1.0 || rate > maxSampleRate || reader->numChannels < 1)
        return false;

    // The length comes from the stream, never from the text, and stays within 120 s.
    const int frames = (int) juce::jmin ((juce::int64) (rate * maxSeconds), reader->lengthInSamples);

    // Also catches a stream that states a length of zero or less.
    if (frames <= 0)
        return false;

    juce::AudioBuffer<float> buffer;

    try
    {
        // The stated length may ask for more memory than there is. That counts as an unreadable
        // sample, so the exception does not leave this function.
        buffer.setSize (2, frames);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    buffer.clear();

    for (int start = 0; start < frames; start += readChunkFrames)
    {
        if (shouldStop && shouldStop())
            return false;

        // The buffer has two channels whatever the stream has; JUCE copies the channel of a mono
        // stream to both.
        if (! reader->read (&buffer, start, juce::jmin (readChunkFrames, frames - start), start, true, true))
            return false;
    }

    SampleAudio::replaceNonFinite (buffer);
    const int lastFrame = frames - 1;
    const auto intAttribute = [&element] (const char* attribute, juce::int64 fallback)
    {
        return element.hasAttribute (attribute) ? textnumbers::leadingInteger (element.getStringAttribute (attribute))
                                                : fallback;
    };

    content.fileName = element.getStringAttribute ("FileName");
    // Limited as a 64-bit number before it becomes an int, so a huge value ends at the limit and
    // does not wrap. With 1000 frames, a stored loop end of 5000 becomes 999.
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
        // Settled while a bpm of 0 still shows that no estimate was found, since the next step
        // turns that 0 into 120.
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

                if (std::isfinite (v))
                    content.slicePoints.add (juce::jlimit (0.0, endSeconds, v));
            }
        }

        keepAtMost (content.slicePoints, maxSlicePoints);

        if (content.slicePoints.size() > 2)
        {
            // The first and the last entry are the markers and keep their places, even when they
            // were moved past inner points. So 0.5, 0.7, 0.2, 1 becomes 0.5, 0.2, 0.7, 1 and not a
            // list that starts with 0.2.
            auto* inner = content.slicePoints.getRawDataPointer() + 1;
            std::sort (inner, inner + content.slicePoints.size() - 2);
        }

        // A text that leaves fewer than two usable points becomes one slice over the whole audio.
        // Without any text the list stays empty.
        if (content.hasSlicePointText && content.slicePoints.size() < 2)
        {
            content.slicePoints.clearQuick();
            content.slicePoints.add (0.0);
            content.slicePoints.add (endSeconds);
        }

        const int n = content.slicePoints.size();
        const auto lastIndex = (juce::int64) juce::jmax (0, n - 1);
        // The start names a slice and has to have a record, so it ends at numSliceSettings - 1.
        // The end below names a point and may be one higher, the end marker of the last slice.
        // Missing attributes select the whole list.
        content.firstActiveSlice = (int) juce::jlimit ((juce::int64) 0, juce::jmin (lastIndex, (juce::int64) numSliceSettings - 1),
                                                       intAttribute ("SliceStartIndex", 0));
        content.lastActiveSlice = (int) juce::jlimit ((juce::int64) 0, juce::jmin (lastIndex, (juce::int64) numSliceSettings),
                                                      intAttribute ("SliceEndIndex", lastIndex));
        content.sliceData = element.getStringAttribute ("SliceData");
    }

    content.audio = new SampleAudio (std::move (buffer), rate);
    return true;
}

void Sample::applyXmlContent (XmlContent& content, bool rescaleSlices)
{
    jassert (content.audio != nullptr);

    // Read now, because publishAudio() at the end overwrites both and the rescaling needs the old
    // duration.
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
        // Rescaling keeps the sample's own points and active range and fits the points to the new
        // duration; the stored points are ignored. Otherwise both are taken from the content.
        if (rescaleSlices)
        {
            if (content.hasSlicePointText && oldLength > 0 && oldRate > 0.0)
            {
                // New duration divided by old: when 2 s of audio are replaced by 1 s, the factor
                // is 0.5 and a point at 1.5 s moves to 0.75 s.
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

    // Comes after the points, but the suspension lasts to the end of the function, so no block
    // plays the old audio with the new points.
    publishAudio (content.audio);
}

bool Sample::loadFromXml (const juce::XmlElement* element, bool notify, bool rescaleSlices)
{
    if (element == nullptr)
    {
        // Without an element there is nothing to report: an update still pending is dropped and no
        // listener is told.
        cancelPendingUpdate();
        return false;
    }

    XmlContent content;
    // Decodes on the calling thread, which waits for it. takeDecodedXml() is separate so that
    // content decoded elsewhere can be taken in the same way.
    const bool decoded = decodeXml (*element, content);
    return takeDecodedXml (decoded, content, notify, rescaleSlices);
}

bool Sample::takeDecodedXml (bool decoded, XmlContent& content, bool notify, bool rescaleSlices)
{
    // An update still pending speaks of the content before this one. It is asked for again below
    // when notices are wanted; otherwise the listeners hear nothing.
    cancelPendingUpdate();

    if (! decoded)
    {
        // An element of a state or preset that does not read is reported like a failed
        // load: the sample keeps what it held, and whoever waits for it (the processor
        // resumes after a state load) hears sampleChanged.
        if (notify)
            applyFailedLoad ({}, "The stored sample could not be read.");

        // The generation has not moved on here, so a file load in flight still counts after a
        // stored sample that failed to read.
        return false;
    }

    // Loads still in flight would overwrite what is taken in now.
    ++loadGeneration;
    applyXmlContent (content, rescaleSlices);

    // Posted rather than called, so the caller may be on any thread and has finished its own work
    // on the sample before the listeners look at it.
    if (notify)
        triggerAsyncUpdate();

    return true;
}
