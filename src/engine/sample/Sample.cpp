#include "Sample.h"

#include "engine/PoolShutdown.h"
#include "engine/ProcessingSuspension.h"

#include <thread>

//==============================================================================
// Replaced buffers wait here until no reader holds them, then go on the message thread
// (or on the thread of a later exchange), never on the audio thread. While a lock-free
// reader is taking its reference (the count it raises), nothing is freed.
class Sample::ReleasePool : private juce::Timer
{
public:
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

        purge();

        if (juce::MessageManager::getInstanceWithoutCreating() != nullptr && ! isEmpty())
            startTimer (500);
    }

    void purge()
    {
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
    endThreadPool (loadPool);
    cancelPendingUpdate();
    loadJob.discardResult();
    xmlLoadJob.discardResult();
    masterReference.clear();
    delete publishedPoints.exchange (nullptr);
}

//==============================================================================
void Sample::setProcessor (juce::AudioProcessor* owningProcessor)
{
    processor = owningProcessor;
    loadJob.setProcessor (owningProcessor);
}

void Sample::setSliceMode (SliceMode* mode)
{
    sliceMode = mode;
    applySliceMode();
}

//==============================================================================
void Sample::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);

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
    const juce::SpinLock::ScopedLockType sl (audioPointerLock);
    return audio;
}

SampleAudio::Ptr Sample::getStretchedAudio() const
{
    const juce::SpinLock::ScopedLockType sl (audioPointerLock);
    return stretchedAudio;
}

SampleAudio::Ptr Sample::acquireStretchedAudio() const noexcept
{
    // While the count is up the release pool frees nothing, so the buffer whose pointer was
    // loaded is still alive when the reference is taken.
    ++stretchedReaders;
    SampleAudio::Ptr taken (publishedStretched.load());
    --stretchedReaders;
    return taken;
}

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

    ++changeCount;
    retire (std::move (old));
}

void Sample::setStretchedAudio (SampleAudio::Ptr newStretchedAudio)
{
    SampleAudio::Ptr old;

    {
        const juce::SpinLock::ScopedLockType sl (audioPointerLock);
        old = std::move (stretchedAudio);
        stretchedAudio = std::move (newStretchedAudio);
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
    if (loadPool == nullptr)
        loadPool = std::make_unique<juce::ThreadPool> (1);

    return *loadPool;
}

void Sample::queueJob (juce::ThreadPoolJob& job)
{
    auto& pool = getLoadPool();
    // A run that has just finished may still be leaving the pool.
    pool.waitForJobToFinish (&job, 2000);
    pool.addJob (&job, false);
}

int Sample::beginLoad (const juce::File& file, bool opened)
{
    if (file.getFullPathName().isEmpty() || ! (opened || file.exists()))
        return -1;

    const int generation = ++loadGeneration;

    // Nothing of the old audio is dropped: it stays until the new file is decoded, and
    // stays for good when the file cannot be read.
    {
        const ScopedProcessingSuspension suspension (processor);
        callListeners ([this] (Listener& l) { l.sampleLoadStarted (*this); });
    }

    LoadReport pending;
    pending.file = file;
    setLastLoadReport (pending);

    // Waiting requests of either kind are superseded.
    if (loadPool != nullptr)
        loadPool->removeAllJobs (false, 0);

    return generation;
}

void Sample::loadFile (const juce::File& file)
{
    const int generation = beginLoad (file);

    if (generation >= 0 && ! loadJob.request (file, generation))
        queueJob (loadJob);
}

void Sample::loadFileHere (const juce::File& file)
{
    const int generation = beginLoad (file);

    if (generation < 0)
        return;

    juce::AudioFormatManager formats; // the job's own may be reading on its worker
    formats.registerBasicFormats();
    auto result = SampleLoadJob::decode (file, formats, detectTempo.load(), {});

    // A newer request of another thread supersedes this one.
    if (generation != loadGeneration.load())
        return;

    if (result.succeeded)
        applyFileLoad (result);
    else
        applyFailedLoad (file, result.error);
}

void Sample::loadXmlFile (const juce::File& file, bool rescaleSlices, std::shared_ptr<juce::InputSource> opened)
{
    const int generation = beginLoad (file, opened != nullptr);

    if (generation >= 0 && ! xmlLoadJob.request (file, rescaleSlices, generation, std::move (opened)))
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

        if (detectTempo)
            fileBpm = result.bpm > 0.0 ? result.bpm : targetBpm.load();

        publishAudio (result.audio);

        // The new audio and its slices take effect together.
        applySliceMode();
    }

    setLastLoadReport ({ result.file, true, true, {}, result.framesRead, result.trimStart, result.tempoSource });
    callListeners ([this] (Listener& l) { l.sampleChanged (*this); });
}

void Sample::applyXmlFileLoad (const juce::File& file, XmlContent& content, bool rescaleSlices)
{
    applyXmlContent (content, rescaleSlices);
    setLastLoadReport ({ file, true, true, {}, length.load(), 0, content.tempoSource });
    callListeners ([this] (Listener& l) { l.sampleChanged (*this); });
}

void Sample::applyFailedLoad (const juce::File& file, const juce::String& reason)
{
    LoadReport report;
    report.file = file;
    report.finished = true;
    report.error = reason;
    setLastLoadReport (report);
    ++changeCount;

    callListeners ([this, &reason] (Listener& l) { l.sampleLoadFailed (*this, reason); });
    // Listeners that let go of the audio when the load started take the kept audio again.
    callListeners ([this] (Listener& l) { l.sampleChanged (*this); });
}

void Sample::clear()
{
    const ScopedProcessingSuspension suspension (processor);

    // Loads in flight are abandoned.
    ++loadGeneration;
    publishAudio (nullptr);
    length = 0;

    endThreadPool (loadPool);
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
        triggerAsyncUpdate();
        return;
    }

    sendSlicesChanged();
    callListeners ([this] (Listener& l) { l.sampleChanged (*this); });
}

bool Sample::replaceAudio (juce::AudioBuffer<float>&& newAudio, double rate)
{
    if (newAudio.getNumSamples() <= 0 || newAudio.getNumChannels() <= 0
        || ! std::isfinite (rate) || rate <= 0.0 || rate > maxSampleRate)
        return false;

    {
        const ScopedProcessingSuspension suspension (processor);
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
    const int startFrame = (int) juce::jlimit (0.0, (double) currentLength, s * rate);
    const int endFrame = (int) juce::jlimit (0.0, (double) currentLength, e * rate);

    if (startFrame == 0 && currentLength == endFrame + 1)
        return false;

    // Markers that do not enclose any audio leave the sample as it is.
    if (endFrame <= startFrame)
        return false;

    const int newLength = endFrame - startFrame;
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
        const int first = juce::jlimit (0, juce::jmax (0, n - 1), firstActiveSlice.load());
        const int last = juce::jlimit (0, juce::jmax (0, n - 1), lastActiveSlice.load());

        if (first > 0 || last < n - 1)
        {
            slicePoints.removeRange (last + 1, n - last - 1);
            slicePoints.removeRange (0, first);
        }

        n = slicePoints.size();
        const double offset = (double) (float) (startFrame / rate);

        if (offset > 0.0)
            for (int i = 1; i < n - 1; ++i)
                slicePoints.set (i, slicePoints.getUnchecked (i) - offset);

        const double endMarker = (double) (float) ((newLength - 1) / rate);

        if (n == 0)
            slicePoints.add (0.0);
        else
            slicePoints.set (0, 0.0);

        if (slicePoints.size() < 2)
            slicePoints.add (endMarker);
        else
            slicePoints.set (slicePoints.size() - 1, endMarker);

        n = slicePoints.size();
        firstActiveSlice = 0;
        lastActiveSlice = n - 1;
        publishSlicePoints();
    }

    triggerAsyncUpdate();
    return true;
}

//==============================================================================
void Sample::publishSlicePoints()
{
    auto* fresh = new SlicePointSet();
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
    postSlicesChanged();
    return true;
}

void Sample::replaceSlicePoints (juce::Array<double, juce::CriticalSection>& points, int keepFirstActive, int keepLastActive)
{
    {
        const juce::ScopedLock theirs (points.getLock());

        if (points.size() > maxSlicePoints)
        {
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
        if (seconds > points.getUnchecked (n - 2))
        {
            lastActiveSlice = n - 1;
        }
        else
        {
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

    keepAtMost (parsed, maxSlicePoints);

    const juce::ScopedLock sl (slicePoints.getLock());
    slicePoints.clearQuick();
    slicePoints.addArray (parsed);
    publishSlicePoints();
}

void Sample::applySliceMode()
{
    const ScopedProcessingSuspension suspension (processor);

    if (sliceMode == nullptr)
        return;

    if (hasAudio())
        sliceMode->slice (*this);
    else
        clearSlicePoints();

    {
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
    return juce::isPositiveAndBelow (index, sliceSettings.size()) ? sliceSettings.getUnchecked (index) : nullptr;
}

//==============================================================================
void Sample::setBaseNote (int note)
{
    {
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
    callListeners ([this] (Listener& l) { l.sampleChanged (*this); });
    sendSlicesChanged();
    sendBaseNoteChanged();
}

//==============================================================================
// At most the start marker, 127 inner boundaries and the end marker: the last entry
// stays the end marker.
void Sample::keepAtMost (juce::Array<double>& points, int maxPoints)
{
    if (points.size() <= maxPoints)
        return;

    const double last = points.getLast();
    points.removeRange (maxPoints - 1, points.size() - (maxPoints - 1));
    points.add (last);
}
