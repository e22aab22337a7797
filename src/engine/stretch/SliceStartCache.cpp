#include "SliceStartCache.h"

#include <thread>

namespace
{
// How often the worker looks for changes, and how many looks make a full check of every slice
// (settings that no notice reports, such as a slice's own pitch).
constexpr int pollMilliseconds = 20;
constexpr int pollsPerFullCheck = 12;

// Rendered entries are published in groups, so that the first slices are usable early.
constexpr int rendersPerPublish = 8;

constexpr int renderBlock = 512;
} // namespace

SliceStartCache::SliceStartCache (Sample& s)
    : juce::Thread ("Slice starts"), sample (s), player (s)
{
    player.useFixedAudio (nullptr, nullptr);
    sample.addListener (this);
    startThread (juce::Thread::Priority::low);
}

SliceStartCache::~SliceStartCache()
{
    sample.removeListener (this);
    // The render looks for the request at every block it renders: the thread ends within one,
    // however busy the machine. Cancelling it instead would abort the process.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
    current = nullptr;
}

void SliceStartCache::addClient (const Client* client)
{
    {
        const std::lock_guard<std::mutex> guard (clientLock);
        clients.push_back (client);
    }

    settingsChanged();
}

void SliceStartCache::removeClient (const Client* client)
{
    const std::lock_guard<std::mutex> guard (clientLock);
    clients.erase (std::remove (clients.begin(), clients.end(), client), clients.end());
}

//==============================================================================
SliceStartCache::Key SliceStartCache::makeKey (const SlicerPlayer& p, const ZTXStretch& s) const noexcept
{
    Key key;
    key.player = p.getStartState();
    key.timeRatio = s.getTimeRatio();
    key.pitchFactor = s.getPitchFactor();
    key.formantFactor = s.getFormantFactor();
    key.formantCorrection = s.getFormantCorrection();
    key.outputRate = p.getOutputSampleRate();
    key.slicesGeneration = slicesGeneration.load();
    return key;
}

SliceStartCache::Entry::Ptr SliceStartCache::find (int slice, const Key& key) const noexcept
{
    if (! juce::isPositiveAndBelow (slice, maxSlices) || ! key.player.started || bypassed.load())
        return nullptr;

    // While the count is up the worker frees no snapshot; the entry's own count keeps it.
    ++readers;
    Entry::Ptr entry;

    if (auto* s = current.load())
        entry = s->entries[(size_t) slice];

    --readers;

    if (entry != nullptr && entry->key == key)
        return entry;

    return nullptr;
}

bool SliceStartCache::waitUntilCurrent (int timeoutMilliseconds)
{
    const int request = ++requested;
    settingsChanged();
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

    while (completed.load() < request)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

//==============================================================================
void SliceStartCache::run()
{
    int polls = 0;

    while (! threadShouldExit())
    {
        if (dirty.exchange (false) || ++polls >= pollsPerFullCheck)
        {
            polls = 0;

            if (! refresh())
                dirty = true;   // interrupted: start over at once

            collectGarbage();
        }

        wait (pollMilliseconds);
    }
}

SliceStartCache::Prepared SliceStartCache::prepareSlice (int k, int note, bool stretchedAvailable, Key& key)
{
    // The client (a voice) stays registered while it is asked.
    const std::lock_guard<std::mutex> guard (clientLock);

    if (clients.empty())
        return Prepared::stop;

    const auto* client = clients.front();
    const double rate = client->getOutputRate();

    if (! (rate > 0.0))
        return Prepared::stop;

    if (stretcher.getSampleRate() != rate)
    {
        player.setOutputSampleRate (rate);
        stretcher.prepare (2, renderBlock, rate);
    }

    if (! client->prepareNoteStart (player, stretcher, note, stretchedAvailable))
        return Prepared::skip;

    stretcher.resetSettled();
    key = makeKey (player, stretcher);

    if (! key.player.started || player.getSliceIndex() != k)
        return Prepared::skip;

    return Prepared::ready;
}

bool SliceStartCache::refresh()
{
    const int request = requested.load();
    const int generation = slicesGeneration.load();
    const auto unstretched = sample.getAudio();
    const auto stretched = sample.getStretchedAudio();
    player.useFixedAudio (unstretched, stretched);

    auto* old = current.load();
    Snapshot::Ptr next = new Snapshot();

    if (old != nullptr)
        next->entries = old->entries;

    const int base = sample.baseNote.load();
    const int numSlices = juce::jmin (sample.getNumSlicePoints(), maxSlices);
    const int frames = startFramesFor (numSlices);
    int pending = 0;
    bool interrupted = false;

    // Entries of slices that are gone or of audio that was replaced go (they would keep that
    // audio alive).
    for (int k = 0; k < maxSlices; ++k)
    {
        auto& e = next->entries[(size_t) k];

        if (e != nullptr && (k >= numSlices || (e->source != unstretched && e->source != stretched)))
        {
            e = nullptr;
            pending = 1;
        }
    }

    // First every slice's key at the settings of now. Entries that no longer match go before
    // anything new is rendered, so the old set and the new one never add up: the entries held
    // stay within one set (startFramesBudget), besides those that sounding notes still play.
    std::array<bool, maxSlices> toRender {};

    for (int k = 0; k < numSlices && unstretched != nullptr; ++k)
    {
        if (threadShouldExit() || dirty.load())
        {
            interrupted = true;
            break;
        }

        const int note = base + k;
        Key key;

        if (! juce::isPositiveAndBelow (note, 128))
            continue;

        const auto prepared = prepareSlice (k, note, stretched != nullptr, key);

        if (prepared == Prepared::stop)
        {
            interrupted = true;
            break;
        }

        if (prepared == Prepared::skip)
            continue;

        key.slicesGeneration = generation;
        auto& e = next->entries[(size_t) k];

        if (e != nullptr && e->key == key && e->audio.getNumSamples() == frames)
            continue;

        if (e != nullptr)
        {
            e = nullptr;
            pending = 1;
        }

        toRender[(size_t) k] = true;
    }

    if (pending > 0)
    {
        publish (next);
        Snapshot::Ptr copy = new Snapshot();
        copy->entries = next->entries;
        next = copy;
        pending = 0;
        collectGarbage();
    }

    for (int k = 0; k < numSlices && ! interrupted; ++k)
    {
        if (! toRender[(size_t) k])
            continue;

        if (threadShouldExit() || dirty.load())
        {
            interrupted = true;
            break;
        }

        Key key;

        if (prepareSlice (k, base + k, stretched != nullptr, key) != Prepared::ready)
        {
            interrupted = true;
            break;
        }

        key.slicesGeneration = generation;

        auto entry = render (key, key.player.source == stretched.get() ? stretched : unstretched, frames);

        if (entry == nullptr)
        {
            interrupted = true;
            break;
        }

        entries.push_back (entry);
        next->entries[(size_t) k] = entry;
        ++renders;
        countHeld (entry->audio.getNumSamples());

        if (++pending >= rendersPerPublish)
        {
            publish (next);
            Snapshot::Ptr copy = new Snapshot();
            copy->entries = next->entries;
            next = copy;
            pending = 0;
        }
    }

    if (pending > 0)
        publish (next);

    // Neither buffer is held beyond the pass.
    player.useFixedAudio (nullptr, nullptr);

    if (! interrupted)
        completed = juce::jmax (completed.load(), request);

    return ! interrupted;
}

void SliceStartCache::countHeld (int moreFrames)
{
    const auto held = framesHeld.load() + moreFrames;
    framesHeld = held;
    mostFramesHeld = juce::jmax (mostFramesHeld.load(), held);
}

int SliceStartCache::startFramesFor (int numSlices) noexcept
{
    const int share = startFramesBudget / juce::jmax (1, numSlices);
    return juce::jlimit (minStartFrames, startFrames, share - share % renderBlock);
}

SliceStartCache::Entry::Ptr SliceStartCache::render (const Key& key, const SampleAudio::Ptr& source, int frames)
{
    Entry::Ptr e = new Entry();
    e->key = key;
    e->source = source;
    e->audio.setSize (2, frames);
    e->audio.clear();

    int done = 0;

    while (done < frames)
    {
        if (auto* hook = renderBlockHook.load())
            hook ([this] { return threadShouldExit(); });

        // Asked to end: the entry is given up (the next pass renders it again).
        if (threadShouldExit())
            return nullptr;

        const int n = juce::jmin (renderBlock, frames - done);
        stretcher.fill (nullptr, 0, n);
        const int produced = juce::jmin (n, stretcher.getNumBuffered());
        float* channels[2] { e->audio.getWritePointer (0, done), e->audio.getWritePointer (1, done) };
        stretcher.read (channels, n);
        done += produced;

        if (produced < n)
        {
            e->endsWithin = true;
            break;
        }
    }

    e->numFrames = done;
    return e;
}

void SliceStartCache::publish (Snapshot::Ptr snapshot)
{
    snapshots.push_back (snapshot);
    current = snapshot.get();
}

void SliceStartCache::collectGarbage()
{
    if (snapshots.size() > 1)
    {
        // A reader that took an older snapshot pointer is done with it once the count was zero
        // after the exchange; no reader can take one afterwards.
        while (readers.load() != 0)
            std::this_thread::yield();

        auto* live = current.load();
        snapshots.erase (std::remove_if (snapshots.begin(), snapshots.end(),
                                         [live] (const Snapshot::Ptr& s) { return s.get() != live; }),
                         snapshots.end());
    }

    // Held by nothing but this list: no snapshot and no voice can reach it any more.
    entries.erase (std::remove_if (entries.begin(), entries.end(),
                                   [] (const Entry::Ptr& e) { return e->getReferenceCount() == 1; }),
                   entries.end());

    juce::int64 held = 0;
    for (auto& e : entries)
        held += e->audio.getNumSamples();

    framesHeld = held;
}
