/*
 * Holds the editable note list of a sequence, converts it to and from its XML text and turns it
 * into MIDI events block by block. An edit changes the list under the note lock and then publishes
 * a full copy through SnapshotExchange, from which the rendering thread takes its list without
 * waiting. Starting or stopping computes the loop length and resets playback state before the play
 * listeners are told. renderNotePass splits a block at the loop points and hands each piece to
 * emitEvents; the sounding keys are kept in heldKeys, so a loop point or a stop can release them
 * even after their notes were edited away.
 */
#include "SequenceData.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{
    // Highest id handed out or seen so far, shared by the sequences of the process; it is only
    // ever raised.
    std::atomic<juce::int64> noteIdCounter { 0 };

    // The sequences whose play listeners the current thread is telling, so that a
    // listener that removes itself during its own notice does not wait for itself.
    struct NotifyingStack
    {
        static constexpr int capacity = 16;
        std::array<const void*, capacity> entries {};
        int depth = 0;
    };

    // One stack per thread, so it is read and written without synchronisation and shows only the
    // notices this thread is itself inside.
    thread_local NotifyingStack notifyingStack;

    // A note time is a whole sample when it is within this of one (float beats times a
    // double rate carry rounding dust of far less).
    constexpr double sampleTimeTolerance = 1.0e-6;

    // Fixed-point text with eight decimals of the shortest decimal form of the float, so
    // 0.8f reads "0.80000000" and loads back as the same float.
    juce::String fixedEight (float value)
    {
        // Going through the shortest text drops the float's binary tail: 0.8f widened straight to
        // double would print as "0.80000001", whereas "0.8" parsed as a double prints as
        // "0.80000000".
        char shortest[64];
        const auto r1 = std::to_chars (shortest, shortest + sizeof (shortest), value);
        double asDecimal = (double) value;
        std::from_chars (shortest, r1.ptr, asDecimal);

        char text[400];
        const auto r2 = std::to_chars (text, text + sizeof (text), asDecimal, std::chars_format::fixed, 8);
        return juce::String (text, (size_t) (r2.ptr - text));
    }

    // Strict comparison on the start alone, so notes with equal starts count as equivalent and the
    // sorted insert and the stable sort keep their order.
    bool startsBefore (const SequenceData::Note& a, const SequenceData::Note& b) { return a.start < b.start; }
}

//==============================================================================
struct SequenceData::NoteSnapshot
{
    // Not changed once published, which is why the rendering thread may read it without a lock.
    NoteList notes;
};

// Hands note lists from the message thread to the rendering thread without a lock: the
// writer publishes a new list into a single slot; the reader swaps it in at the start of
// a block and returns the list it drops through a fixed queue; the writer frees those.
class SequenceData::SnapshotExchange
{
public:
    // A snapshot is in one place at a time: pending, current or the retired queue. Freeing all
    // three frees each once, provided neither thread still uses the exchange.
    ~SnapshotExchange()
    {
        collectRetired();
        delete pending.exchange (nullptr);
        delete current;
    }

    // Message thread, serialised by the note lock.
    void publish (const NoteList& list)
    {
        // Freeing first also makes room in the queue, which the reader needs before it can take
        // the list published below.
        collectRetired();
        auto* fresh = new NoteSnapshot { list };
        // What comes back is a list the reader never picked up. After two edits between blocks,
        // the first copy is deleted here unread and only the second is rendered.
        delete pending.exchange (fresh, std::memory_order_acq_rel);
    }

    void collectRetired()
    {
        // The slots go back to the queue when the scope ends, so the reader cannot refill one
        // before it has been deleted and nulled.
        const auto scope = retiredFifo.read (retiredFifo.getNumReady());
        scope.forEach ([this] (int index)
        {
            delete retired[(size_t) index];
            retired[(size_t) index] = nullptr;
        });
    }

    // Rendering thread.
    const NoteList& acquire() noexcept
    {
        // Room is checked before the swap because the dropped list must go somewhere: it cannot be
        // freed on this thread. With a full queue the new list stays pending and the old one plays
        // on.
        if (pending.load (std::memory_order_acquire) != nullptr && retiredFifo.getFreeSpace() > 0)
        {
            if (auto* fresh = pending.exchange (nullptr, std::memory_order_acq_rel))
            {
                if (current != nullptr)
                {
                    const auto scope = retiredFifo.write (1);
                    scope.forEach ([this] (int index) { retired[(size_t) index] = current; });
                }

                current = fresh;
            }
        }

        // Before the first publish there is no snapshot, so the reader gets a permanently empty
        // list rather than a null.
        return current != nullptr ? current->notes : empty;
    }

private:
    static constexpr int retiredCapacity = 32;

    std::atomic<NoteSnapshot*> pending { nullptr };
    NoteSnapshot* current = nullptr;
    juce::AbstractFifo retiredFifo { retiredCapacity };
    std::array<NoteSnapshot*, retiredCapacity> retired {};
    const NoteList empty;
};

//==============================================================================
bool SequenceData::HeldKeys::add (int key) noexcept
{
    // Refuses a key when full instead of growing; sendNoteOn then leaves the note out.
    if (count >= maxHeldKeys)
        return false;

    keys[(size_t) count++] = key;
    return true;
}

void SequenceData::HeldKeys::removeOne (int key) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        // Removes one entry only, so a key held by two overlapping notes stays held once: removing
        // 60 from 60, 64, 60 leaves 64, 60.
        if (keys[(size_t) i] == key)
        {
            for (int j = i + 1; j < count; ++j)
                keys[(size_t) j - 1] = keys[(size_t) j];

            --count;
            return;
        }
    }
}

//==============================================================================
bool SequenceData::allFinite (const Note& n) noexcept
{
    // A NaN start compares false with everything and would leave the list without a valid sort
    // order.
    return std::isfinite (n.start) && std::isfinite (n.length) && std::isfinite (n.velocity) && std::isfinite (n.pan);
}

SequenceData::SequenceData (const juce::String& elementName)
    : veltrin::GenericParameter (elementName),
      snapshots (std::make_unique<SnapshotExchange>())
{
}

// Defined here because the unique_ptr can delete SnapshotExchange only where that class is
// complete.
SequenceData::~SequenceData() = default;

//==============================================================================
juce::int64 SequenceData::createNoteId() noexcept
{
    // fetch_add returns the value before the addition, so one is added again: the first id from a
    // fresh counter is 1, not the default 0 of a Note.
    return noteIdCounter.fetch_add (1) + 1;
}

void SequenceData::raiseNoteIdCounter (juce::int64 idInUse) noexcept
{
    auto current = noteIdCounter.load();

    // A failed exchange reloads current, so the loop ends once this call, or another thread, has
    // brought the counter to at least idInUse. A smaller id changes nothing.
    while (idInUse > current && ! noteIdCounter.compare_exchange_weak (current, idInUse))
    {
    }
}

juce::String SequenceData::noteToString (const Note& note)
{
    // The order of the eight fields is the file format: loadFromXml reads them back by index.
    return juce::String (note.pitch) + ","
         + fixedEight (note.start) + ","
         + fixedEight (note.length) + ","
         + fixedEight (note.velocity) + ","
         + fixedEight (note.pan) + ","
         + juce::String ((int) note.flag) + ","
         + juce::String ((int) note.slide) + ","
         + juce::String (note.id);
}

//==============================================================================
std::unique_ptr<juce::XmlElement> SequenceData::createXml()
{
    juce::StringArray records;

    {
        // The lock covers only the copying into text; joining the records and building the XML
        // happen after it is released.
        const juce::ScopedLock sl (noteLock);
        records.ensureStorageAllocated (notes.size());

        for (const auto& n : notes)
            records.add (noteToString (n));
    }

    auto xml = std::make_unique<juce::XmlElement> (getName());
    xml->setAttribute ("Notes", records.joinIntoString (";"));
    return xml;
}

void SequenceData::loadFromXml (const juce::XmlElement* element)
{
    if (element != nullptr)
        loadFromXml (*element);
}

void SequenceData::loadFromXml (const juce::XmlElement& element)
{
    const auto text = element.getStringAttribute ("Notes");

    // Bound the work before allocating: a text with more records than a sequence may
    // hold is refused whole.
    int separators = 0;
    // Counts separators without building tokens. 65535 of them allow 65536 records; the next one
    // makes the whole text refused, with the current notes untouched.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p == ';' && ++separators >= maxNotes)
            return;

    NoteList parsed;
    parsed.ensureStorageAllocated (separators + 1);

    juce::StringArray fields;

    for (const auto& record : juce::StringArray::fromTokens (text, ";", {}))
    {
        if (record.trim().isEmpty())
            continue;

        fields.clearQuick();
        fields.addTokens (record, ",", {});

        // A record is eight fields; a shorter one was not written by this system.
        if (fields.size() < 8)
            continue;

        Note n;
        // Fields are read by position, and anything after the eighth is ignored.
        n.pitch = fields[0].getIntValue();
        n.start = (float) fields[1].getDoubleValue();
        n.length = (float) fields[2].getDoubleValue();
        n.velocity = (float) fields[3].getDoubleValue();
        n.pan = (float) fields[4].getDoubleValue();
        // Any nonzero number becomes 1, for the slide field below as well.
        n.flag = fields[5].getIntValue() != 0 ? 1 : 0;
        n.slide = fields[6].getIntValue() != 0 ? 1 : 0;
        n.id = fields[7].getLargeIntValue();

        if (allFinite (n))
            parsed.add (n);
    }

    // A text without one usable record leaves the current notes in place and tells nobody.
    if (parsed.isEmpty())
        return;

    {
        const juce::ScopedLock sl (noteLock);
        // The old notes move into parsed, which outlives the lock, so their memory is freed after
        // it is released. The list keeps the order of the text; the note pass scans every note and
        // does not depend on sorting.
        notes.swapWith (parsed);

        for (const auto& n : notes)
            raiseNoteIdCounter (n.id);

        publishNotes();
    }

    notifyChanged();
}

//==============================================================================
void SequenceData::publishNotes()
{
    // Copies the whole list, so a bulk change should publish once at its end rather than once per
    // note.
    snapshots->publish (notes);
}

const SequenceData::NoteList& SequenceData::getNotesForRendering() noexcept
{
    // Call it once per block and keep the reference: a second call may retire the list the first
    // one returned.
    return snapshots->acquire();
}

void SequenceData::insertSorted (const Note& note)
{
    // After every note with the same start, so equal starts keep the order of adding.
    const auto* pos = std::upper_bound (notes.begin(), notes.end(), note, startsBefore);
    // With starts 0, 1, 1, 2, a new note at 1 goes to index 3, behind both notes that share its
    // start.
    notes.insert ((int) (pos - notes.begin()), note);
}

void SequenceData::addNote (const Note& n)
{
    if (! allFinite (n))
        return;

    const juce::ScopedLock sl (noteLock);

    if (notes.size() >= maxNotes)
        return;

    // Ids may come from outside createNoteId, so the counter is raised to keep later ids from
    // repeating this one.
    raiseNoteIdCounter (n.id);
    insertSorted (n);
    publishNotes();
}

void SequenceData::noteAdded (int pitch, float start, float length, float velocity, juce::int64 id)
{
    addNote ({ pitch, start, length, velocity, 0.5f, 0, 0, id });
}

void SequenceData::slideNoteAdded (int pitch, float start, float length, float velocity, juce::int64 id)
{
    // The 1 is the slide field, which SampleSynthSequencePlayer reads to glide instead of sending
    // a note-on.
    addNote ({ pitch, start, length, velocity, 0.5f, 0, 1, id });
}

void SequenceData::noteRemoved (int pitch, float, float, juce::int64 id)
{
    const juce::ScopedLock sl (noteLock);

    // Pitch and id must both match; the start and length passed in are ignored. Without a match
    // nothing is published.
    if (notes.removeIf ([&] (const Note& n) { return n.pitch == pitch && n.id == id; }) > 0)
        publishNotes();
}

// Applies an edit to every note with the id and publishes the list when one changed.
template <typename Edit>
bool SequenceData::editNotesWithId (juce::int64 id, Edit&& edit)
{
    bool changed = false;

    for (auto& n : notes)
        if (n.id == id)
        {
            edit (n);
            changed = true;
        }

    // True when an id matched, even if the edit wrote the same values. The caller holds the note
    // lock throughout and does the publishing.
    return changed;
}

void SequenceData::noteMoved (int, float, int newPitch, float newStart, float newLength, juce::int64 id)
{
    if (! std::isfinite (newStart) || ! std::isfinite (newLength))
        return;

    const juce::ScopedLock sl (noteLock);

    if (editNotesWithId (id, [&] (Note& n) { n.pitch = newPitch; n.start = newStart; n.length = newLength; }))
    {
        // Stable, so notes that now share a start keep their relative order, as insertSorted does.
        std::stable_sort (notes.begin(), notes.end(), startsBefore);
        publishNotes();
    }
}

void SequenceData::noteLengthChanged (int, float newStart, float newLength, juce::int64 id)
{
    if (! std::isfinite (newStart) || ! std::isfinite (newLength))
        return;

    const juce::ScopedLock sl (noteLock);

    // The list is not sorted again here; the next move sorts it.
    if (editNotesWithId (id, [&] (Note& n) { n.start = newStart; n.length = newLength; }))
        publishNotes();
}

void SequenceData::noteVelocityChanged (int, float, float, float velocity, juce::int64 id)
{
    if (! std::isfinite (velocity))
        return;

    const juce::ScopedLock sl (noteLock);

    if (editNotesWithId (id, [&] (Note& n) { n.velocity = velocity; }))
        publishNotes();
}

void SequenceData::notePanChanged (int, float, float, float pan, juce::int64 id)
{
    if (! std::isfinite (pan))
        return;

    const juce::ScopedLock sl (noteLock);

    if (editNotesWithId (id, [&] (Note& n) { n.pan = pan; }))
        publishNotes();
}

void SequenceData::noteFlagsChanged (int flags, juce::int64 id)
{
    const juce::ScopedLock sl (noteLock);

    for (auto& n : notes)
    {
        // Stops at the first note with the id, unlike the edits that go through editNotesWithId.
        if (n.id == id)
        {
            // Only the low byte is kept: 257 is stored as 1 and 256 as 0.
            n.flag = (juce::uint8) (flags & 0xff);
            publishNotes();
            return;
        }
    }
}

void SequenceData::clearNotes()
{
    const juce::ScopedLock sl (noteLock);
    notes.clear();
    // A key already sounding has no note left to end it; it stays in heldKeys until the loop point
    // or a stop releases it.
    publishNotes();
}

void SequenceData::setPlayPosition (float fractionOfGrid)
{
    // A grid of 32 beats at 0.5 seconds per beat and a fraction of 0.25 give 4 seconds.
    gridPositionSeconds = gridLength.load() * secondsPerBeat.load() * (double) fractionOfGrid;
}

//==============================================================================
void SequenceData::reset()
{
    clearNotes();
    // Only the position goes back; the playing flag is left as it was.
    position = 0;
    notifyChanged();
}

void SequenceData::transpose (int semitones)
{
    {
        const juce::ScopedLock sl (noteLock);

        if (notes.isEmpty())
            return;

        // Pitches are not limited here; midiKey later folds them into 0..127.
        for (auto& n : notes)
            n.pitch += semitones;

        publishNotes();
    }

    notifyChanged();
}

void SequenceData::setNotes (NoteList& newNotes)
{
    newNotes.removeIf ([] (const Note& n) { return ! allFinite (n); });

    // Keeps the first maxNotes entries in the order given and drops the rest.
    if (newNotes.size() > maxNotes)
        newNotes.removeRange (maxNotes, newNotes.size() - maxNotes);

    const juce::ScopedLock sl (noteLock);
    notes.swapWith (newNotes);
    // After the swap the caller's array holds the old notes, so it is cleared to hand it back
    // empty.
    newNotes.clear();

    for (const auto& n : notes)
        raiseNoteIdCounter (n.id);

    publishNotes();
}

SequenceData::NoteList SequenceData::getNotes() const
{
    const juce::ScopedLock sl (noteLock);
    // The copy is made before the lock is released, so the caller owns a consistent list.
    return notes;
}

int SequenceData::getNumNotes() const
{
    const juce::ScopedLock sl (noteLock);
    return notes.size();
}

//==============================================================================
void SequenceData::setSampleRate (double rate)
{
    // A refused rate leaves both the rate and its inverse as they were, so the two stay a matching
    // pair.
    if (! std::isfinite (rate) || rate <= 0.0)
        return;

    sampleRate = rate;
    inverseSampleRate = 1.0 / rate;
}

void SequenceData::setGridLength (double beats) noexcept
{
    if (std::isfinite (beats) && beats > 0.0)
        gridLength = beats;
}

void SequenceData::setLengthMultiplier (double m) noexcept
{
    if (std::isfinite (m) && m > 0.0)
        lengthMultiplier = m;
}

void SequenceData::setNumBeats (double beats) noexcept
{
    // Zero is accepted here, unlike for the grid length and the multiplier; it yields a loop
    // length of 0, which means no loop.
    if (std::isfinite (beats) && beats >= 0.0)
        numBeats = beats;
}

void SequenceData::storeTransport (double bpm, double secondsPerBeatOfBlock) noexcept
{
    // The two values are checked apart, so a bad one keeps its last good value. Zero must stay out
    // of the tempo because the loop length divides by it.
    if (std::isfinite (bpm) && bpm > 0.0)
        tempo = bpm;

    if (std::isfinite (secondsPerBeatOfBlock) && secondsPerBeatOfBlock > 0.0)
        secondsPerBeat = secondsPerBeatOfBlock;
}

void SequenceData::computeLoopLength() noexcept
{
    // 8 beats at 120 bpm, multiplier 1 and 44100 Hz give 4 seconds, or 176400 samples. The range
    // test that follows keeps the conversion to an integer within bounds.
    const double samples = numBeats.load() / tempo.load() * 60.0 * lengthMultiplier.load() * sampleRate.load();

    // A zero tempo or length gives no loop (the players then stay silent).
    loopLength = (std::isfinite (samples) && samples >= 1.0 && samples < 1.0e15) ? (juce::int64) samples : 0;
}

//==============================================================================
void SequenceData::setPlaying (bool play, int offset)
{
    // Clears the bound sample's start offsets, and on a stop leaves the position where it is.
    startOrStop (play, offset, true, false);
}

void SequenceData::setPlayingAt (bool play, int offset)
{
    // Moves the position to the start position on a stop too, and leaves the sample's offsets
    // alone.
    startOrStop (play, offset, false, true);
}

void SequenceData::startOrStop (bool play, int offset, bool touchSample, bool positionAlsoWhenStopping)
{
    // Tests the flag from before this call, so the offsets are cleared only when the sequence was
    // already playing.
    if (touchSample && playing.load())
        if (auto* s = boundSample.get())
            s->clearNoteStartOffsets();

    // Loop length and trigger offset are stored before the playing flag, so a block that sees the
    // flag finds both set.
    computeLoopLength();
    triggerOffset = offset;
    playing = play;

    if (play || positionAlsoWhenStopping)
        position = startPosition.load();

    soundingNotes = false;
    playingChanged (play);
    notifyPlayListeners (play);
}

bool SequenceData::addPlayListener (PlayListener* listener)
{
    if (listener == nullptr)
        return false;

    const juce::ScopedLock sl (playListenerWriteLock);

    for (auto& slot : playListeners)
    {
        if (slot.listener.load() == nullptr)
        {
            // The stamp goes in before the pointer, so a walker that sees the listener also finds
            // its stamp. Stamps start at 1 because the walk begins after 0.
            slot.stamp.store (++nextPlayListenerStamp);
            slot.listener.store (listener);
            return true;
        }
    }

    jassertfalse; // more listeners than a sequence has room for
    return false;
}

void SequenceData::removePlayListener (PlayListener* listener)
{
    if (listener == nullptr)
        return;

    {
        const juce::ScopedLock sl (playListenerWriteLock);
        PlayListenerSlot* first = nullptr;

        // Picks the lowest stamp, not the lowest slot, since freed slots are reused. A listener
        // added twice stays registered once.
        for (auto& slot : playListeners)
            if (slot.listener.load() == listener && (first == nullptr || slot.stamp.load() < first->stamp.load()))
                first = &slot;

        if (first == nullptr)
            return;

        // Cleared before the wait, so later rounds skip it; the write lock is released first, so a
        // listener still being told can add or remove entries meanwhile.
        first->listener.store (nullptr);
    }

    // A notice that read the entry before it was cleared may still be running on
    // another thread: wait for it, so the caller may destroy the listener afterwards.
    int ownNotices = 0;

    for (int i = 0; i < notifyingStack.depth; ++i)
        if (notifyingStack.entries[(size_t) i] == this)
            ++ownNotices;

    // A listener removing itself inside its own notice sees one in flight and one of its own, so
    // it returns at once. A second thread notifying makes it two against one, and it waits.
    while (notificationsInFlight.load() > ownNotices)
        std::this_thread::yield();
}

int SequenceData::getNumPlayListeners() const noexcept
{
    int n = 0;

    for (auto& slot : playListeners)
        if (slot.listener.load() != nullptr)
            ++n;

    return n;
}

void SequenceData::notifyPlayListeners (bool isNowPlaying)
{
    // Raised before any slot is read, so a removal cannot miss a notice that already holds the
    // listener's pointer.
    notificationsInFlight.fetch_add (1);

    // Remembered so that the pop at the end happens only if this call pushed.
    const bool onStack = notifyingStack.depth < NotifyingStack::capacity;
    if (onStack)
        notifyingStack.entries[(size_t) notifyingStack.depth++] = this;

    const int index = playerIndex.load();
    juce::uint32 lastStamp = 0;

    // In order of registration: each round tells the listener with the next stamp.
    for (;;)
    {
        PlayListener* next = nullptr;
        auto nextStamp = std::numeric_limits<juce::uint32>::max();

        for (auto& slot : playListeners)
        {
            if (auto* l = slot.listener.load())
            {
                const auto stamp = slot.stamp.load();

                // Finds the lowest stamp above the last one told: slots stamped 5, 2, 9 are told
                // as 2, 5, 9.
                if (stamp > lastStamp && stamp < nextStamp)
                {
                    nextStamp = stamp;
                    next = l;
                }
            }
        }

        if (next == nullptr)
            break;

        // The slots are scanned again after each call, so a listener may change the list: one
        // removed meanwhile is skipped, and one added gets a higher stamp and is told in this same
        // walk.
        next->playStateChanged (isNowPlaying, index);
        lastStamp = nextStamp;
    }

    if (onStack)
        --notifyingStack.depth;

    notificationsInFlight.fetch_sub (1);
}

void SequenceData::addRecordListener (RecordListener* listener)
{
    // Null and repeated listeners are ignored, unlike repeats in addPlayListener.
    if (listener != nullptr)
        recordListeners.addIfNotAlreadyThere (listener);
}

int SequenceData::getNumRecordListeners() const
{
    return recordListeners.size();
}

void SequenceData::removeRecordListener (RecordListener* listener)
{
    recordListeners.removeFirstMatchingValue (listener);
}

//==============================================================================
int SequenceData::clampOffset (int offset, int numSamples) noexcept
{
    // The inner limit keeps the range valid for an empty block, which gives 0. An offset of 600 in
    // a block of 512 becomes 511.
    return juce::jlimit (0, juce::jmax (0, numSamples - 1), offset);
}

juce::int64 SequenceData::wrapPosition (juce::int64 samples, juce::int64 loop) noexcept
{
    if (loop <= 0)
        return 0;

    // The remainder keeps the sign of the dividend: -100 in a loop of 1000 gives -100, moved up to
    // 900.
    const auto r = samples % loop;
    return r < 0 ? r + loop : r;
}

int SequenceData::velocityByte (float velocity) noexcept
{
    return juce::jlimit (0, 127, juce::roundToInt (velocity * 127.0f));
}

int SequenceData::midiKey (juce::int64 value) noexcept
{
    // Wraps instead of clamping: 130 becomes 2 and -1 becomes 127. Note-on and note-off share this
    // mapping, so they name the same key.
    const auto k = value % 128;
    return (int) (k < 0 ? k + 128 : k);
}

double SequenceData::playPositionOf (juce::int64 p, double gridBeats) const noexcept
{
    const double span = secondsPerBeat.load() * gridBeats;
    // 176400 samples at 44100 Hz are 4 seconds; against 32 beats of 0.5 seconds that is 0.25. A
    // span of zero gives 0 instead of a division.
    return span > 0.0 ? ((double) p * inverseSampleRate.load()) / span : 0.0;
}

void SequenceData::renderStoppedBlock (juce::MidiBuffer& midi, int numSamples, bool& wasPlaying, bool& sounding) noexcept
{
    // The first block after a stop. Clearing sounding here keeps the next test from releasing a
    // second time at offset 0.
    if (wasPlaying)
    {
        wasPlaying = false;
        releaseHeldKeys (midi, clampOffset (triggerOffset.load(), numSamples));
        sounding = false;
    }

    if (sounding)
    {
        sounding = false;
        releaseHeldKeys (midi, 0);
    }
    else
    {
        wasPlaying = playing.load();
        resync = false;
    }
}

void SequenceData::releaseHeldKeys (juce::MidiBuffer& midi, int offset) noexcept
{
    // A key held twice is in the list twice and gets two note-offs, one for each note-on.
    for (int i = 0; i < heldKeys.size(); ++i)
        midi.addEvent (juce::MidiMessage::noteOff (1, heldKeys[i], (juce::uint8) 127), offset);

    heldKeys.clear();
}

void SequenceData::sendNoteOn (juce::MidiBuffer& midi, const Note& note, int offset, bool& startedNotes) noexcept
{
    const int key = midiKey (keyForNote (note));

    // With no room to remember the key its note-off could never be sent: better unheard.
    if (! heldKeys.add (key))
        return;

    // A note-on of velocity 0 would be a note-off: the quietest note still sounds.
    midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) juce::jmax (1, velocityByte (note.velocity))), offset);
    startedNotes = true;
}

void SequenceData::sendNoteOff (juce::MidiBuffer& midi, const Note& note, int offset) noexcept
{
    const int key = midiKey (keyForNote (note));
    // One entry is dropped from the list, but the note-off goes out whether or not the key was
    // still held.
    heldKeys.removeOne (key);
    midi.addEvent (juce::MidiMessage::noteOff (1, key, (juce::uint8) velocityByte (note.velocity)), offset);
}

bool SequenceData::renderNotePass (juce::MidiBuffer& midi, const NoteList& list, int numSamples,
                                   juce::int64 p, bool wraps, bool restartUnderWay) noexcept
{
    const auto loop = loopLength.load();
    bool startedNotes = false;

    if (loop <= 0 || numSamples <= 0)
        return false;

    const double samplesPerBeat = secondsPerBeat.load() * sampleRate.load();

    // At position 0 nothing can be under way, so the normal pass below is enough.
    if (restartUnderWay && p > 0 && p < loop)
    {
        for (const auto& note : list)
        {
            if (! notePlays (note) || isGlideNote (note))
                continue;

            const double begin = note.start * samplesPerBeat;
            if (! (begin >= 0.0 && begin < (double) loop))
                continue;

            // At 22050 samples per beat, a note at beat 1 lasting one beat starts at 22051 and
            // ends at 44099; a note at beat 2 starts at 44101. The limit of loop - 1 keeps a start
            // at the very end inside the loop.
            const auto on = juce::jmin ((juce::int64) std::floor (begin + sampleTimeTolerance) + 1, loop - 1);
            const double end = ((double) note.start + (double) note.length) * samplesPerBeat;
            const auto off = end < (double) loop ? juce::jmax ((juce::int64) std::floor (end + sampleTimeTolerance) - 1, on)
                                                 : loop;

            // Strict on both sides: a note whose start or end falls exactly on p is left to the
            // normal pass, which would otherwise send a second note-on.
            if (on < p && p < off)
            {
                sendNoteOn (midi, note, 0, startedNotes);
                noteRestarted (note, keyForNote (note), begin, p);
            }
        }
    }

    int offset = 0;

    while (offset < numSamples)
    {
        if (p >= loop)
        {
            // Past the end of a sequence that does not wrap: release and stay silent.
            releaseHeldKeys (midi, offset);
            break;
        }

        // Ends the notes that reach the loop's end. It runs before the piece's events, and the
        // buffer keeps events of equal time in the order added, so a release precedes a new start.
        if (p == 0)
            releaseHeldKeys (midi, offset);

        // With a loop of 176400, a block of 512 at 176300 splits into 100 samples, then 412 from
        // position 0 at offset 100.
        const int length = (int) juce::jmin ((juce::int64) (numSamples - offset), loop - p);
        // Offset minus p turns a loop position into a block offset: in the first piece 176351
        // becomes 51.
        emitEvents (midi, list, p, p + length, (juce::int64) offset - p, samplesPerBeat, startedNotes);

        offset += length;
        p += length;

        if (p == loop && wraps)
            p = 0;
    }

    return startedNotes;
}

void SequenceData::emitEvents (juce::MidiBuffer& midi, const NoteList& list, juce::int64 from, juce::int64 to,
                               juce::int64 shift, double samplesPerBeat, bool& startedNotes) noexcept
{
    const auto loop = loopLength.load();

    // Two passes, so that at one sample every release goes out before any start.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (const auto& note : list)
        {
            if (! notePlays (note))
                continue;

            const double begin = note.start * samplesPerBeat;
            if (! (begin >= 0.0 && begin < (double) loop))
                continue;

            const auto exact = (juce::int64) std::floor (begin + sampleTimeTolerance);
            // Windows are half-open and cover the loop without overlap, so a start falls in
            // exactly one of them.
            const auto on = juce::jmin (exact + 1, loop - 1);
            const double end = ((double) note.start + (double) note.length) * samplesPerBeat;
            const bool endsInside = end < (double) loop;
            const auto off = endsInside ? juce::jmax ((juce::int64) std::floor (end + sampleTimeTolerance) - 1, on) : loop;

            if (isGlideNote (note))
            {
                // The window is chosen by the start sample but the glide is given the exact one, a
                // sample earlier. That may lie in the previous block, giving -1, hence the limit
                // at 0.
                if (pass == 1 && on >= from && on < to)
                    startGlide (note, (int) juce::jmax ((juce::int64) 0, shift + exact));

                continue;
            }

            if (pass == 0)
            {
                // A note whose end equals its start is skipped here, since this pass would release
                // it before it began.
                if (endsInside && off != on && off >= from && off < to)
                    sendNoteOff (midi, note, (int) (shift + off));
            }
            else if (on >= from && on < to)
            {
                // A note of length 0 at sample 22050 gets 22051 for both start and end, so its
                // note-off must follow the note-on within this pass.
                sendNoteOn (midi, note, (int) (shift + on), startedNotes);

                // Too short to end after it starts: it ends at the same sample.
                if (endsInside && off == on)
                    sendNoteOff (midi, note, (int) (shift + on));
            }
        }
    }
}
