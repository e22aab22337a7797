#pragma once

#include <JuceHeader.h>

// The one thumbnail cache, and so the one reading thread, of every waveform thumbnail in
// the open editors: the sample display and each sample square read their audio on it. It
// is made with the first thumbnail that holds it (Holder) and ends with the last one; an
// editor that opens and closes starts and stops one thread, not one per thumbnail. Each
// thumbnail takes itself off the thread in its own destructor (waiting for a read in
// progress), so only the cache's end waits for the thread.
//
// It keeps no finished picture: thumbnails that show different audio under the same name
// have the same hash, and each must read its own source.
class EditorThumbnailCache final : public juce::AudioThumbnailCache
{
public:
    using Holder = juce::SharedResourcePointer<EditorThumbnailCache>;

    EditorThumbnailCache() : juce::AudioThumbnailCache (1) {}

    ~EditorThumbnailCache() override
    {
        // The last read ends at its next slice, so waiting without a limit is short; the
        // thread's own destructor would cancel a thread that a busy machine kept off its
        // core for two seconds.
        getTimeSliceThread().stopThread (-1);
    }

protected:
    // Called under the cache's lock right after a picture was stored: drop it again.
    void saveNewlyFinishedThumbnail (const juce::AudioThumbnailBase&, juce::int64 hashCode) override
    {
        removeThumb (hashCode);
    }

private:
    JUCE_DECLARE_NON_COPYABLE (EditorThumbnailCache)
};
