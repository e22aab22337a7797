/*
 * Reduces audio to signed 8-bit minimum/maximum pairs, one per block of samples and channel, and
 * draws waveforms from them. Levels arrive from a LevelDataSource that reads on the cache's
 * thread, from addBlock, or from a stored stream through loadFrom; the first two meet in
 * setLevels, which stores them, invalidates the drawing cache and sends a change message. Drawing
 * goes through CachedWindow, which fills pixel columns from the blocks or, when zoomed in, from
 * the audio itself. The main lock guards channels and window, and each source has its own reader
 * lock. A thread needing both takes the main lock first.
 */
#include "VeltrinAudioThumbnail.h"

#include <cstring>

namespace
{
// saveTo writes these four bytes without a terminator, and loadFrom compares exactly four before
// it reads the header.
constexpr const char* streamMagic = "jatm";
constexpr int headerBytesAfterMagic = 48; // six fields and 16 reserved bytes
constexpr int maxStoredChannels = 1024;   // far beyond any real source; bounds a hostile header
// useTimeSlice checks this limit about every 200 ms, so an idle reader is released a little after
// three seconds rather than exactly on time.
constexpr juce::uint32 readerKeepAliveMs = 3000;
// Limits how long one slice holds the reader lock and the shared thread. With 512 samples per
// block, a slice covers at most 131072 samples.
constexpr int blocksPerBackgroundSlice = 256;

const juce::Colour playheadColour { 0xffe97e5b };
const juce::Colour playheadShadeColour { 0xff1a1a1a }; // black at brightness 0.1
} // namespace

//==============================================================================
struct VeltrinAudioThumbnail::MinMaxValue
{
    // Minimum first, then maximum, the same order saveTo writes and loadFrom reads. The default 0,
    // 0 means no level was stored, and such a pair is not drawn.
    juce::int8 values[2] { 0, 0 };

    void set (juce::int8 newMin, juce::int8 newMax) noexcept
    {
        values[0] = newMin;
        values[1] = newMax;
    }

    juce::int8 getMinValue() const noexcept   { return values[0]; }
    juce::int8 getMaxValue() const noexcept   { return values[1]; }

    // Equal ends are pulled one step apart, so even silence draws a hairline.
    void setFloat (juce::Range<float> range) noexcept
    {
        // Scales by 127 and clamps to the 8-bit range: -0.75 to 0.25 becomes -95 to 32, and
        // samples beyond full scale stay at the limits instead of wrapping.
        values[0] = (juce::int8) juce::jlimit (-128, 127, juce::roundToInt (range.getStart() * 127.0f));
        values[1] = (juce::int8) juce::jlimit (-128, 127, juce::roundToInt (range.getEnd() * 127.0f));

        if (values[0] == values[1])
        {
            // Silence becomes 0, 1. At the top there is no room above, so 127, 127 becomes 126,
            // 127.
            if (values[1] == 127)
                --values[0];
            else
                ++values[1];
        }
    }

    // Compares the two ends, not their distance from zero: both the default 0, 0 and the 1, 0 that
    // getMinMax gives for an empty range return false.
    bool isNonZero() const noexcept   { return values[1] > values[0]; }

    int getPeak() const noexcept
    {
        return juce::jmax (std::abs ((int) values[0]), std::abs ((int) values[1]));
    }
};

//==============================================================================
class VeltrinAudioThumbnail::ThumbData
{
public:
    explicit ThumbData (int numBlocks)    { ensureSize (numBlocks); }

    MinMaxValue* getData (int index) noexcept
    {
        jassert (index < data.size());
        return data.getRawDataPointer() + index;
    }

    int getSize() const noexcept    { return data.size(); }

    // Merges the blocks first to last, both ends included. A last index past the data is cut back,
    // while a negative first index counts as having no data.
    void getMinMax (int first, int last, MinMaxValue& result) const noexcept
    {
        if (first >= 0)
        {
            last = juce::jmin (last, data.size() - 1);

            // Starting with the extremes crossed lets the loop narrow them without a special first
            // case. If no block is visited, mn stays above mx and the result falls through to the
            // empty marker.
            juce::int8 mx = -128;
            juce::int8 mn = 127;

            for (; first <= last; ++first)
            {
                const auto& v = data.getReference (first);
                mn = juce::jmin (mn, v.getMinValue());
                mx = juce::jmax (mx, v.getMaxValue());
            }

            if (mn <= mx)
            {
                result.set (mn, mx);
                return;
            }
        }

        // A minimum above the maximum cannot come from stored levels, so it marks an empty range
        // that the drawing code skips.
        result.set (1, 0);
    }

    void write (const MinMaxValue* values, int startIndex, int numValues)
    {
        // New levels make the remembered peak stale; -1 makes the next getPeak scan again. Code
        // that changes blocks through getData bypasses this reset.
        peakLevel = -1;
        ensureSize (startIndex + numValues);

        auto* dest = getData (startIndex);

        for (int i = 0; i < numValues; ++i)
            dest[i] = values[i];
    }

    int getPeak() noexcept
    {
        // Real peaks are zero or more, so -1 can stand for "not computed". With no blocks the
        // result stays -1, which getApproximatePeak raises to 0.
        if (peakLevel < 0)
            for (const auto& v : data)
                peakLevel = juce::jmax (peakLevel, v.getPeak());

        return peakLevel;
    }

private:
    juce::Array<MinMaxValue> data;
    int peakLevel = -1;

    void ensureSize (int numBlocks)
    {
        const auto extraNeeded = numBlocks - data.size();

        // Index -1 appends, so existing blocks keep their positions and the new ones start as
        // empty pairs. The array grows but does not shrink here.
        if (extraNeeded > 0)
            data.insertMultiple (-1, MinMaxValue(), extraNeeded);
    }
};

//==============================================================================
// Where the levels come from: an input source opened through the format manager, or a
// reader handed over directly. Runs on the cache's thread until every block is read, then
// keeps the reader a while for zoomed-in drawing.
class VeltrinAudioThumbnail::LevelDataSource : public juce::TimeSliceClient
{
public:
    // Takes ownership of the reader. There is no input source to reopen it from, so useTimeSlice
    // leaves this reader open after loading instead of releasing it when idle.
    LevelDataSource (VeltrinAudioThumbnail& thumb, juce::AudioFormatReader* newReader, juce::int64 hash)
        : hashCode (hash), owner (thumb), reader (newReader)
    {
    }

    // Takes ownership of the input source and must not be given null, as the hash is read from it
    // at once. The reader is opened later by createReader.
    LevelDataSource (VeltrinAudioThumbnail& thumb, juce::InputSource* src)
        : hashCode (src->hashCode()), owner (thumb), source (src)
    {
    }

    ~LevelDataSource() override
    {
        // Removing the client waits for a running useTimeSlice to return, so the members are
        // destroyed only when the thread has finished with them. That call may be waiting for the
        // thumbnail's lock, so the caller must not hold it here.
        owner.cache.getTimeSliceThread().removeTimeSliceClient (this);
    }

    // Opens the audio and joins the background thread if anything is left to read. A non-zero
    // samplesFinished makes reading resume at that sample, as after a partly complete cache entry.
    void initialise (juce::int64 samplesFinished)
    {
        const juce::ScopedLock sl (readerLock);

        numSamplesFinished = samplesFinished;
        createReader();

        if (reader != nullptr)
        {
            // The format is copied because the reader may be released later, while drawing and
            // isFullyLoaded still need the length. If nothing could be opened, the zeros remain
            // and setDataSource reports failure.
            lengthInSamples = reader->lengthInSamples;
            numChannels = reader->numChannels;
            sampleRate = reader->sampleRate;

            if (lengthInSamples <= 0 || isFullyLoaded())
                reader.reset();
            else
                owner.cache.getTimeSliceThread().addTimeSliceClient (this);
        }
    }

    // Reads levels straight from the audio for zoomed-in columns. It shares the reader lock with
    // the background reading, so a draw may wait for the current slice. Without a reader, levels
    // stays as it was passed in.
    void getLevels (juce::int64 startSample, int numSamples, juce::Array<juce::Range<float>>& levels)
    {
        const juce::ScopedLock sl (readerLock);

        if (reader == nullptr)
        {
            createReader();

            if (reader != nullptr)
            {
                lastReaderUseTime = juce::Time::getMillisecondCounter();
                // Once loading is done and the reader released, this client has left the thread.
                // It has to rejoin so that useTimeSlice can release the reopened reader after the
                // idle time.
                owner.cache.getTimeSliceThread().addTimeSliceClient (this);
            }
        }

        if (reader != nullptr)
        {
            // readMaxLevels writes one range per reader channel into raw memory, so the array must
            // have that many entries before its pointer is passed.
            if (levels.size() < (int) reader->numChannels)
                levels.insertMultiple (0, {}, (int) reader->numChannels - levels.size());

            reader->readMaxLevels (startSample, numSamples, levels.getRawDataPointer(), (int) reader->numChannels);
            lastReaderUseTime = juce::Time::getMillisecondCounter();
        }
    }

    // Follows the TimeSliceClient convention: 0 asks to be called again at once, a positive value
    // is a wait in milliseconds, and a negative one takes the client off the thread.
    int useTimeSlice() override
    {
        if (isFullyLoaded())
        {
            if (reader != nullptr && source != nullptr)
            {
                if (juce::Time::getMillisecondCounter() > lastReaderUseTime + readerKeepAliveMs)
                    releaseReader();
                else
                    return 200;
            }

            return -1;
        }

        bool justFinished = false;

        {
            const juce::ScopedLock sl (readerLock);
            createReader();

            if (reader != nullptr)
            {
                if (! readNextBlock())
                    return 0;

                justFinished = true;
            }
        }

        // Done after the reader lock is released. Storing calls saveTo, which takes the
        // thumbnail's lock, and a drawing thread may hold that lock while it waits for the reader.
        if (justFinished)
            owner.cache.storeThumb (owner, hashCode);

        // Covers two cases: loading just ended and the idle countdown begins, or no reader could
        // be opened and the next call tries again.
        return 200;
    }

    bool isFullyLoaded() const noexcept    { return numSamplesFinished >= lengthInSamples; }

    juce::int64 lengthInSamples = 0;
    std::atomic<juce::int64> numSamplesFinished { 0 };
    double sampleRate = 0;
    unsigned int numChannels = 0;
    const juce::int64 hashCode;

private:
    VeltrinAudioThumbnail& owner;
    std::unique_ptr<juce::InputSource> source;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::CriticalSection readerLock;
    std::atomic<juce::uint32> lastReaderUseTime { 0 };

    void releaseReader()
    {
        const juce::ScopedLock sl (readerLock);
        reader.reset();
    }

    // Does nothing if a reader exists or there is no input source. Failure leaves the reader null,
    // so each later call tries again. Callers hold the reader lock.
    void createReader()
    {
        if (reader == nullptr && source != nullptr)
            if (auto* stream = source->createInputStream())
                reader.reset (owner.formatManager.createReaderFor (std::unique_ptr<juce::InputStream> (stream)));
    }

    // Reads up to 256 blocks; a final partial block is left to the writer feed, as it would
    // only hold part of a block's samples.
    bool readNextBlock()
    {
        jassert (reader != nullptr);

        if (! isFullyLoaded())
        {
            // With 512 samples per block and 1300 samples in all, the first pass covers
            // everything: firstBlock is 0 and lastBlock is 1300 / 512 = 2, so two whole blocks are
            // stored. The finished count still becomes 1300, which ends the reading.
            const int spb = owner.samplesPerBlock;
            const auto finished = numSamplesFinished.load();
            const auto numToDo = (int) juce::jmin ((juce::int64) blocksPerBackgroundSlice * spb,
                                                   lengthInSamples - finished);

            if (numToDo > 0)
            {
                const auto firstBlock = (int) (finished / spb);
                const auto lastBlock = (int) ((finished + numToDo) / spb);
                const auto numBlocks = lastBlock - firstBlock;
                const auto numChans = (int) numChannels;

                juce::HeapBlock<MinMaxValue> levelData ((size_t) numBlocks * (size_t) numChans);
                juce::HeapBlock<MinMaxValue*> levels ((size_t) numChans);

                // Each channel gets its own run of numBlocks pairs inside one allocation, which
                // matches the per-channel pointers setLevels expects.
                for (int c = 0; c < numChans; ++c)
                    levels[c] = levelData + c * numBlocks;

                juce::HeapBlock<juce::Range<float>> levelsRead ((size_t) numChans);

                for (int i = 0; i < numBlocks; ++i)
                {
                    reader->readMaxLevels ((juce::int64) (firstBlock + i) * spb, spb, levelsRead, numChans);

                    for (int c = 0; c < numChans; ++c)
                        levels[c][i].setFloat (levelsRead[c]);
                }

                {
                    // setLevels takes the thumbnail's lock, and a drawing thread can hold that
                    // lock while waiting for the reader lock. Keeping the reader lock across this
                    // call would let the two threads block each other.
                    const juce::ScopedUnlock su (readerLock);
                    owner.setLevels (levels, firstBlock, numChans, numBlocks);
                }

                // Advanced only after the levels are stored, so a source that counts as fully
                // loaded has already passed on its last whole blocks.
                numSamplesFinished = finished + numToDo;
                lastReaderUseTime = juce::Time::getMillisecondCounter();
            }
        }

        return isFullyLoaded();
    }
};

//==============================================================================
// The pixel columns of the last drawn range, and the playhead that is painted over them.
class VeltrinAudioThumbnail::CachedWindow
{
public:
    // The time decides whether the playhead lies in the drawn range, and the x position decides
    // where it goes. Both need valid values before a bar appears.
    double playheadTime = -1.0;
    int playheadX = -1;

    // Only marks the columns as stale; the work waits for the next draw, so many setLevels calls
    // between two paints cost one refill.
    void invalidate() noexcept    { cacheNeedsRefilling = true; }

    void drawChannel (juce::Graphics& g, const juce::Rectangle<int>& area,
                      double startTime, double endTime, int channelNum, float verticalZoomFactor,
                      double rate, int numChans, int samplesPerBlock,
                      LevelDataSource* levelData, const juce::OwnedArray<ThumbData>& chans)
    {
        // An unusable range or an unknown channel ends the call here, before the playhead is drawn
        // as well.
        if (! refillCache (area.getWidth(), startTime, endTime, rate, numChans, samplesPerBlock, levelData, chans)
            || ! juce::isPositiveAndBelow (channelNum, numChannelsCached))
            return;

        juce::RectangleList<float> waveform;
        // Only columns inside the clip region are built, so a small repaint, such as a strip
        // around the playhead, does not walk the whole width.
        const auto clip = g.getClipBounds().getIntersection (area.withWidth (juce::jmin (numColumnsCached, area.getWidth())));

        if (! clip.isEmpty())
        {
            const auto topY = (float) area.getY();
            const auto bottomY = (float) area.getBottom();
            const auto midY = (topY + bottomY) * 0.5f;
            // The 256 steps of an 8-bit value span the full height at zoom 1. In an area 100
            // pixels high starting at 0, levels -64 to 64 run from 75 up to 25 before the 0.3
            // pixel margins.
            const auto vscale = verticalZoomFactor * (bottomY - topY) / 256.0f;

            const auto* column = getData (channelNum, clip.getX() - area.getX());
            waveform.ensureStorageAllocated (clip.getWidth());

            auto x = (float) clip.getX();

            for (int w = clip.getWidth(); --w >= 0; ++column, x += 1.0f)
            {
                if (column->isNonZero())
                {
                    // The margin on both sides keeps very quiet columns visible, and the limits
                    // hold high zoom factors inside the channel's area.
                    const auto top = juce::jmax (midY - (float) column->getMaxValue() * vscale - 0.3f, topY);
                    const auto bottom = juce::jmin (midY - (float) column->getMinValue() * vscale + 0.3f, bottomY);
                    waveform.addWithoutMerging ({ x, top, 1.0f, bottom - top });
                }
            }

            g.fillRectList (waveform);
        }

        drawPlayhead (g, area, startTime, endTime, waveform);
    }

private:
    juce::Array<MinMaxValue> data;
    double cachedStart = 0, cachedTimePerPixel = 0;
    int numChannelsCached = 0, numColumnsCached = 0;
    bool cacheNeedsRefilling = true;

    // A 2-pixel bar; the waveform's columns just left of it are redrawn dark, so the bar
    // reads as a line passing behind the waveform.
    void drawPlayhead (juce::Graphics& g, const juce::Rectangle<int>& area,
                       double startTime, double endTime, juce::RectangleList<float>& waveform)
    {
        // The hidden state is stored, so the bar stays away until a new x position is set, even if
        // the view later includes the time again.
        if (playheadTime < startTime || playheadTime > endTime)
            playheadX = -1;

        if (playheadX < 0)
            return;

        // With playheadX at 100, the waveform is cut to columns 94 to 99 and the bar covers 98 and
        // 99. The x position is in the graphics context's coordinates, not relative to the area.
        waveform.clipTo (juce::Rectangle<int> (juce::jmax (0, playheadX - 6), area.getY(), 6, area.getHeight()).toFloat());

        g.setColour (playheadColour);
        g.drawRect (juce::Rectangle<int> (juce::jmax (0, playheadX - 2), area.getY(), 2, area.getHeight()), 2);

        g.setColour (playheadShadeColour);
        g.fillRectList (waveform);
    }

    // Makes the columns match the requested view and returns false if the view cannot be drawn.
    // The playhead is not part of the comparison, so moving it reuses the columns.
    bool refillCache (int numColumns, double startTime, double endTime,
                      double rate, int numChans, int samplesPerBlock,
                      LevelDataSource* levelData, const juce::OwnedArray<ThumbData>& chans)
    {
        // This is a floating-point division, so zero columns does not trap here; the check below
        // rejects it.
        const auto timePerPixel = (endTime - startTime) / numColumns;

        if (numColumns <= 0 || timePerPixel <= 0.0 || rate <= 0)
        {
            invalidate();
            return false;
        }

        if (numColumns == numColumnsCached
            && numChans == numChannelsCached
            && startTime == cachedStart
            && timePerPixel == cachedTimePerPixel
            && ! cacheNeedsRefilling)
            return true;

        numColumnsCached = numColumns;
        numChannelsCached = numChans;
        cachedStart = startTime;
        cachedTimePerPixel = timePerPixel;
        cacheNeedsRefilling = false;

        ensureSize (numColumns);

        // At 44100 Hz with 512 samples per block, 0.01 s per pixel is 441 samples and reads the
        // audio, while 0.02 s is 882 and uses the blocks. A thumbnail without a source uses its
        // blocks at any zoom.
        if (timePerPixel * rate <= samplesPerBlock && levelData != nullptr)
            fillFromSource (levelData, rate);
        else
            fillFromBlocks (chans, rate, samplesPerBlock);

        return true;
    }

    // Zoomed in beyond the block size: each column reads its levels from the audio itself.
    void fillFromSource (LevelDataSource* levelData, double rate)
    {
        juce::Array<juce::Range<float>> levels;
        auto time = cachedStart;
        auto sample = juce::roundToInt (time * rate);

        for (int i = 0; i < numColumnsCached; ++i)
        {
            const auto nextSample = juce::roundToInt ((time + cachedTimePerPixel) * rate);

            // Columns before the start or past the end draw nothing rather than keeping the
            // previous range's values.
            for (int chan = 0; chan < numChannelsCached; ++chan)
                *getData (chan, i) = MinMaxValue();

            if (sample >= 0 && sample < levelData->lengthInSamples)
            {
                levels.clearQuick();
                // When a pixel is narrower than a sample, both ends can round to the same
                // position; the minimum of 1 still reads that sample instead of leaving a hole.
                levelData->getLevels (sample, juce::jmax (1, nextSample - sample), levels);

                // The reader may deliver fewer or more channels than are cached. Extra ones are
                // ignored and missing ones keep the empty pair set above.
                const auto totalChans = juce::jmin (levels.size(), numChannelsCached);

                for (int chan = 0; chan < totalChans; ++chan)
                    getData (chan, i)->setFloat (levels.getReference (chan));
            }

            time += cachedTimePerPixel;
            sample = nextSample;
        }
    }

    void fillFromBlocks (const juce::OwnedArray<ThumbData>& chans, double rate, int samplesPerBlock)
    {
        jassert (chans.size() == numChannelsCached);
        const auto timeToBlock = rate / (double) samplesPerBlock;

        for (int chan = 0; chan < juce::jmin (numChannelsCached, chans.size()); ++chan)
        {
            auto* channelData = chans.getUnchecked (chan);
            auto* column = getData (chan, 0);
            auto time = cachedStart;
            auto block = juce::roundToInt (time * timeToBlock);

            for (int i = numColumnsCached; --i >= 0; ++column)
            {
                // The end block is shared with the next column, so no block is skipped. At 2.4
                // blocks per pixel from zero, the columns read blocks 0 to 2, 2 to 5 and 5 to 7.
                const auto nextBlock = juce::roundToInt ((time + cachedTimePerPixel) * timeToBlock);
                channelData->getMinMax (block, nextBlock, *column);
                time += cachedTimePerPixel;
                block = nextBlock;
            }
        }
    }

    // Channels lie one after another, each numColumnsCached entries long. A new column count moves
    // every later channel, which is why refillCache rebuilds all columns when it changes.
    MinMaxValue* getData (int channelNum, int columnIndex) noexcept
    {
        jassert (juce::isPositiveAndBelow (channelNum, numChannelsCached)
                 && juce::isPositiveAndBelow (columnIndex, data.size()));
        return data.getRawDataPointer() + channelNum * numColumnsCached + columnIndex;
    }

    void ensureSize (int numColumns)
    {
        const auto itemsRequired = numColumns * numChannelsCached;

        if (data.size() < itemsRequired)
            data.insertMultiple (-1, MinMaxValue(), itemsRequired - data.size());
    }
};

//==============================================================================
VeltrinAudioThumbnail::VeltrinAudioThumbnail (int spb,
                                              juce::AudioFormatManager& formatManagerToUse,
                                              juce::AudioThumbnailCache& cacheToUse)
    : formatManager (formatManagerToUse),
      cache (cacheToUse),
      window (std::make_unique<CachedWindow>()),
      samplesPerBlock (juce::jmax (1, spb))
{
    jassert (spb > 0);
}

VeltrinAudioThumbnail::~VeltrinAudioThumbnail()
{
    // Stops the background source before the lock, window and channels it uses are destroyed.
    clear();
}

void VeltrinAudioThumbnail::clear()
{
    // The source goes first, without the lock. Its destructor waits for the background thread,
    // which may itself be waiting for this lock in setLevels.
    source.reset();
    const juce::ScopedLock sl (lock);
    clearChannelData();
}

// Expects the lock to be held by the caller. The source is left alone so that loadFrom can replace
// the levels without ending it. The change message is delivered later, so listeners do not run
// under the lock.
void VeltrinAudioThumbnail::clearChannelData()
{
    window->invalidate();
    channels.clear();
    totalSamples = 0;
    numSamplesFinished = 0;
    numChannels = 0;
    sampleRate = 0.0;

    sendChangeMessage();
}

// Prepares an empty thumbnail without a source, to be filled by addBlock. The total may be zero,
// because the channels grow as blocks are written.
void VeltrinAudioThumbnail::reset (int newNumChannels, double newSampleRate, juce::int64 totalSamplesInSource)
{
    clear();

    const juce::ScopedLock sl (lock);
    numChannels = newNumChannels;
    sampleRate = newSampleRate;
    totalSamples = totalSamplesInSource;

    // The extra block holds the remainder: 1300 samples at 512 per block give 2 + 1 = 3.
    createChannels (1 + (int) (totalSamplesInSource / samplesPerBlock));
}

void VeltrinAudioThumbnail::createChannels (int numBlocks)
{
    // Adds missing channels only, so levels taken from a partly complete cache entry survive when
    // setDataSource calls this again.
    while (channels.size() < numChannels)
        channels.add (new ThumbData (numBlocks));
}

//==============================================================================
bool VeltrinAudioThumbnail::loadFrom (juce::InputStream& rawInput)
{
    juce::BufferedInputStream input (rawInput, 4096);

    char magic[4] {};

    if (input.read (magic, 4) != 4 || std::memcmp (magic, streamMagic, 4) != 0)
        return false;

    // The whole stream is checked before anything changes: cache entries may come from a
    // saved file, and a damaged one must not leave a half-loaded or oversized thumbnail.
    char header[headerBytesAfterMagic] {};

    if (input.read (header, headerBytesAfterMagic) != headerBytesAfterMagic)
        return false;

    // The offsets follow the order in saveTo: 4, 8, 8, 4, 4 and 4 bytes, 32 in all, with the other
    // 16 left unread. A change to either method needs the same change in the other.
    const auto newSamplesPerBlock = (juce::int32) juce::ByteOrder::littleEndianInt (header);
    const auto newTotal = (juce::int64) juce::ByteOrder::littleEndianInt64 (header + 4);
    const auto newFinished = (juce::int64) juce::ByteOrder::littleEndianInt64 (header + 12);
    const auto numBlocks = (juce::int32) juce::ByteOrder::littleEndianInt (header + 20);
    const auto newNumChannels = (juce::int32) juce::ByteOrder::littleEndianInt (header + 24);
    const auto newRate = (juce::int32) juce::ByteOrder::littleEndianInt (header + 28);

    if (newSamplesPerBlock <= 0 || newTotal < 0 || newFinished < 0 || numBlocks < 0
        || newRate < 0 || ! juce::isPositiveAndNotGreaterThan (newNumChannels, maxStoredChannels))
        return false;

    // The 64-bit cast comes before the multiplication, so even the largest accepted block and
    // channel counts cannot overflow. For example, 1000 blocks of 2 channels need 4000 bytes.
    const auto payloadBytes = (juce::int64) numBlocks * newNumChannels * 2;
    const auto streamLength = input.getTotalLength();

    // A negative length means the stream does not know its size; the check is then left to the
    // read below.
    if (streamLength >= 0 && payloadBytes > streamLength - input.getPosition())
        return false;

    // Reads in chunks, so an unknown-length stream that ends early never costs the
    // header's claimed size.
    juce::MemoryBlock payload;

    if (payloadBytes > 0 && input.readIntoMemoryBlock (payload, (ssize_t) payloadBytes) != (size_t) payloadBytes)
        return false;

    const juce::ScopedLock sl (lock);
    clearChannelData();

    samplesPerBlock = newSamplesPerBlock;
    totalSamples = newTotal;
    numSamplesFinished = newFinished;
    numChannels = newNumChannels;
    sampleRate = (double) newRate;

    createChannels (numBlocks);

    const auto* pairs = static_cast<const juce::int8*> (payload.getData());

    // Pairs are stored block by block, with the channels interleaved. Writing through getData is
    // enough here because these channels are new and have no remembered peak to reset.
    for (int i = 0; i < numBlocks; ++i)
        for (int chan = 0; chan < newNumChannels; ++chan, pairs += 2)
            channels.getUnchecked (chan)->getData (i)->set (pairs[0], pairs[1]);

    return true;
}

void VeltrinAudioThumbnail::saveTo (juce::OutputStream& output) const
{
    const juce::ScopedLock sl (lock);

    const int numBlocks = channels.isEmpty() ? 0 : channels.getUnchecked (0)->getSize();
    const int numChans = numChannels;

    output.write (streamMagic, 4);
    output.writeInt (samplesPerBlock);
    output.writeInt64 (totalSamples);
    output.writeInt64 (numSamplesFinished);
    output.writeInt (numBlocks);
    output.writeInt (numChans);
    // The rate is stored as a whole number, so a fractional part is lost when the thumbnail is
    // loaded again.
    output.writeInt ((int) sampleRate);
    output.writeInt64 (0);
    output.writeInt64 (0);

    for (int i = 0; i < numBlocks; ++i)
        for (int chan = 0; chan < numChans; ++chan)
            output.write (channels.getUnchecked (chan)->getData (i)->values, 2);
}

//==============================================================================
bool VeltrinAudioThumbnail::setDataSource (LevelDataSource* newSource)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    numSamplesFinished = 0;
    const auto wasSuccessful = [this] { return sampleRate > 0 && totalSamples > 0; };

    // A cache entry counts only when it loaded a non-empty thumbnail; a rejected entry
    // leaves the cleared state, which must not pass for a finished one.
    if (cache.loadThumb (*this, newSource->hashCode) && totalSamples > 0 && isFullyLoaded())
    {
        source.reset (newSource); // only after loadThumb, which may clear this thumbnail

        // The background read is not started here, so the source takes its figures from the entry.
        // Without the length, fillFromSource would treat every column as past the end. An input
        // source is opened only when getLevels first needs it.
        source->lengthInSamples = totalSamples;
        source->sampleRate = sampleRate;
        source->numChannels = (unsigned int) numChannels.load();
        source->numSamplesFinished = numSamplesFinished.load();

        return wasSuccessful();
    }

    source.reset (newSource);

    // initialise may start the background thread at once. Holding the lock makes its first
    // setLevels wait until the channels exist; otherwise those levels would be dropped while the
    // finished count moved on.
    const juce::ScopedLock sl (lock);
    source->initialise (numSamplesFinished);

    totalSamples = source->lengthInSamples;
    sampleRate = source->sampleRate;
    numChannels = (juce::int32) source->numChannels;

    createChannels (1 + (int) (totalSamples / samplesPerBlock));

    return wasSuccessful();
}

// Takes ownership of the source. Null clears the thumbnail and returns false; otherwise the result
// tells whether a positive length and sample rate were found, not whether loading has ended.
bool VeltrinAudioThumbnail::setSource (juce::InputSource* newSource)
{
    clear();

    return newSource != nullptr && setDataSource (new LevelDataSource (*this, newSource));
}

// Takes ownership of the reader. The hash is the cache key, so a matching complete entry spares
// the background read.
void VeltrinAudioThumbnail::setReader (juce::AudioFormatReader* newReader, juce::int64 hash)
{
    clear();

    if (newReader != nullptr)
        setDataSource (new LevelDataSource (*this, newReader, hash));
}

juce::int64 VeltrinAudioThumbnail::getHashCode() const
{
    return source == nullptr ? 0 : source->hashCode;
}

// Computes the levels outside the lock and takes it only to count the channels and to store the
// result, so drawing is not held up by the analysis.
void VeltrinAudioThumbnail::addBlock (juce::int64 startSample, const juce::AudioBuffer<float>& incoming,
                                      int startOffsetInBuffer, int numSamples)
{
    jassert (startSample >= 0 && startOffsetInBuffer >= 0
             && startOffsetInBuffer + numSamples <= incoming.getNumSamples());

    const int spb = samplesPerBlock;
    const auto firstBlock = (int) (startSample / spb);
    // Rounds up, so a final partial block is included: 1300 samples from position 0 at 512 per
    // block give blocks 0 to 2, the last made from 276 samples.
    const auto lastBlock = (int) ((startSample + numSamples + (spb - 1)) / spb);
    const auto numBlocks = lastBlock - firstBlock;

    if (numBlocks <= 0)
        return;

    // A writer thread calls this; the channel list belongs to the lock.
    const auto numChans = [&]
    {
        const juce::ScopedLock sl (lock);
        return juce::jmin (channels.size(), incoming.getNumChannels());
    }();

    const juce::HeapBlock<MinMaxValue> blockData ((size_t) numBlocks * (size_t) numChans);
    const juce::HeapBlock<MinMaxValue*> blockChannels ((size_t) numChans);

    for (int chan = 0; chan < numChans; ++chan)
    {
        const auto* samples = incoming.getReadPointer (chan, startOffsetInBuffer);
        auto* dest = blockData + numBlocks * chan;
        blockChannels[chan] = dest;

        for (int i = 0; i < numBlocks; ++i)
        {
            const auto start = i * spb;
            dest[i].setFloat (juce::FloatVectorOperations::findMinAndMax (samples + start,
                                                                         juce::jmin (spb, numSamples - start)));
        }
    }

    setLevels (blockChannels, firstBlock, numChans, numBlocks);
}

// The common end of the background read and addBlock, called on whichever thread produced the
// levels. Callers must not hold a source's reader lock.
void VeltrinAudioThumbnail::setLevels (const MinMaxValue* const* values, int firstBlock, int numChans, int numBlocks)
{
    const juce::ScopedLock sl (lock);

    // The channel count is checked again under the lock, since the channels may have changed after
    // the caller counted them.
    for (int i = juce::jmin (numChans, channels.size()); --i >= 0;)
        channels.getUnchecked (i)->write (values[i], firstBlock, numBlocks);

    const int spb = samplesPerBlock;
    const auto start = firstBlock * (juce::int64) spb;
    const auto end = (firstBlock + numBlocks) * (juce::int64) spb;

    // The count moves only when the new blocks touch or overlap the finished part. With 1024
    // samples done, blocks starting at 2048 are stored but not counted, so the gap is not reported
    // as loaded.
    if (numSamplesFinished >= start && end > numSamplesFinished)
        numSamplesFinished = end;

    // Recording past the announced length extends the total, in whole blocks: 1300 samples added
    // to an empty thumbnail at 512 per block give 1536.
    totalSamples = juce::jmax (numSamplesFinished.load(), totalSamples.load());
    window->invalidate();
    sendChangeMessage();
}

//==============================================================================
int VeltrinAudioThumbnail::getNumChannels() const noexcept
{
    return numChannels;
}

double VeltrinAudioThumbnail::getTotalLength() const noexcept
{
    const double rate = sampleRate;
    return rate > 0 ? ((double) totalSamples / rate) : 0.0;
}

// One block of slack is needed because the background read leaves out a partial last block: with
// 1300 samples and 512 per block it reports 1024, which passes 1300 - 512 = 788. An empty
// thumbnail also passes, hence the separate length check in setDataSource.
bool VeltrinAudioThumbnail::isFullyLoaded() const noexcept
{
    return numSamplesFinished >= totalSamples - samplesPerBlock;
}

juce::int64 VeltrinAudioThumbnail::getNumSamplesFinished() const noexcept
{
    return numSamplesFinished;
}

float VeltrinAudioThumbnail::getApproximatePeak() const
{
    const juce::ScopedLock sl (lock);
    int peak = 0;

    for (auto* c : channels)
        peak = juce::jmax (peak, c->getPeak());

    // A stored -128 has a peak of 128, so the limit keeps the result at 1.0 or below.
    return (float) juce::jlimit (0, 127, peak) / 127.0f;
}

void VeltrinAudioThumbnail::getApproximateMinMax (double startTime, double endTime, int channelIndex,
                                                  float& minValue, float& maxValue) const noexcept
{
    const juce::ScopedLock sl (lock);
    MinMaxValue result;
    const double rate = sampleRate;
    const int spb = samplesPerBlock;

    // An index outside the channel list yields null here, and both results are then 0.
    if (auto* data = channels[channelIndex]; data != nullptr && rate > 0)
    {
        const auto firstBlock = (int) ((startTime * rate) / spb);
        const auto lastBlock = (int) (((endTime * rate) + spb - 1) / spb);

        // A start before zero is moved to the first block, because getMinMax would treat a
        // negative index as no data. The last block was rounded up to include the end time.
        data->getMinMax (juce::jmax (0, firstBlock), lastBlock, result);
    }

    // Dividing by 128 keeps the results within -1 and 1. If no block lies in the range, the
    // minimum is 1/128 and the maximum 0, so the minimum is the larger.
    minValue = result.getMinValue() / 128.0f;
    maxValue = result.getMaxValue() / 128.0f;
}

void VeltrinAudioThumbnail::drawChannel (juce::Graphics& g, const juce::Rectangle<int>& area,
                                         double startTime, double endTime,
                                         int channelNum, float verticalZoomFactor)
{
    // Held for the whole draw, including any reading in fillFromSource, so blocks and cached
    // columns cannot change midway.
    const juce::ScopedLock sl (lock);

    window->drawChannel (g, area, startTime, endTime, channelNum, verticalZoomFactor,
                         sampleRate, numChannels, samplesPerBlock, source.get(), channels);
}

void VeltrinAudioThumbnail::drawChannels (juce::Graphics& g, const juce::Rectangle<int>& area,
                                          double startTimeSeconds, double endTimeSeconds,
                                          float verticalZoomFactor)
{
    const int numChans = numChannels;

    for (int i = 0; i < numChans; ++i)
    {
        // Computing both edges from the full height leaves no gap or overlap after rounding: 101
        // pixels and two channels give 0 to 50 and 50 to 101.
        const auto y1 = (i * area.getHeight()) / numChans;
        const auto y2 = ((i + 1) * area.getHeight()) / numChans;

        drawChannel (g, { area.getX(), area.getY() + y1, area.getWidth(), y2 - y1 },
                     startTimeSeconds, endTimeSeconds, i, verticalZoomFactor);
    }
}

// Neither invalidates the columns nor sends a change message, so the caller has to repaint for the
// bar to move.
void VeltrinAudioThumbnail::setPlayhead (double timeSeconds, int x)
{
    const juce::ScopedLock sl (lock);
    window->playheadTime = timeSeconds;
    window->playheadX = x;
}

// Moves the bar but keeps the stored time, which must still lie in the drawn range for the bar to
// show.
void VeltrinAudioThumbnail::setPlayheadX (int x)
{
    const juce::ScopedLock sl (lock);
    window->playheadX = x;
}
