#pragma once

#include <JuceHeader.h>
#include "EditorThumbnailCache.h"
#include "engine/sample/Sample.h"

// The square that shows and takes one sample of the drum and bass pages: the sample's
// waveform (or a prompt when it is empty) and its editable name. It loads audio files
// dropped from outside or dragged inside the editor, turns a slice dragged from the
// sample display into its audio, clears the sample on a right click (or hands the right
// click to its owner), and drags out as a WAV file (the drum track's stem, or the
// sample's own audio). Message thread only; the thumbnail reads on the editors' shared thumbnail thread.
class SampleLoaderButton : public juce::ToggleButton,
                           public juce::ChangeListener,
                           public juce::ChangeBroadcaster,
                           public juce::FileDragAndDropTarget,
                           public juce::DragAndDropTarget,
                           public Sample::Listener,
                           public juce::DragAndDropContainer
{
public:
    // Takes a right click instead of the button (which then does nothing else).
    struct RightClickListener
    {
        virtual ~RightClickListener() = default;
        virtual void rightClicked (SampleLoaderButton* button) = 0;
    };

    explicit SampleLoaderButton (juce::AudioFormatManager& formatManager);
    ~SampleLoaderButton() override;

    // Shows a sample (null = none) and listens to it.
    void setSample (Sample* newSample);
    Sample* getSample() const noexcept                        { return sample; }
    // The loop whose slices may be dropped here (not owned; null = none).
    void setSliceSource (Sample* loop) noexcept               { sliceSource = loop; }
    Sample* getSliceSource() const noexcept                   { return sliceSource; }
    // Copies a non-empty name box text into the sample's name.
    void commitName();
    // Null and duplicates are ignored.
    void addRightClickListener (RightClickListener* listener);

    // A drag-out began during the current press.
    bool isDragStarted() const noexcept                       { return dragStarted; }
    juce::String getDragOutPath() const                       { return dragOutPath; }
    bool isDragOver() const noexcept                          { return dragOver; }
    juce::TextEditor& getNameBox() noexcept                   { return nameBox; }
    const juce::AudioThumbnail& getThumbnail() const noexcept { return thumbnail; }

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void resized() override;
    void paintButton (juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    void sampleChanged (Sample&) override;

    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                               juce::StringArray& files, bool& canMoveFiles) override;

private:
    juce::Image createDragImage();
    // The button's own drag-out file, by name (a stem dropped back is not reloaded).
    bool isOwnDragOutFile (const juce::File& file) const;
    void setDragOver (bool isOver);

    bool dragStarted = false;
    juce::String dragOutPath;
    juce::Array<RightClickListener*> rightClickListeners;
    Sample* sliceSource = nullptr;
    bool dragOver = false;
    double length = 0.0;
    Sample* sample = nullptr;
    EditorThumbnailCache::Holder thumbnailCache;
    juce::AudioThumbnail thumbnail;
    juce::TextEditor nameBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleLoaderButton)
};
