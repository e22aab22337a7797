#pragma once

#include <JuceHeader.h>

class SequenceData;

// The "Drag Midi" button of the pattern rolls and sequencer pages. Dragged out of its own
// bounds it writes the bound pattern as a MIDI file into the drag-out folder and hands
// that file to whatever it is dropped on; a ".mid" or ".midi" file dropped on it replaces
// the pattern's notes.
class MidiFileDragButton : public juce::ToggleButton,
                           public juce::DragAndDropContainer,
                           public juce::FileDragAndDropTarget
{
public:
    explicit MidiFileDragButton (const juce::String& caption);
    ~MidiFileDragButton() override;

    // The name of the file the next drag writes (made a legal file name when written).
    void setFileName (const juce::String& name) { fileName = name; }
    const juce::String& getFileName() const noexcept { return fileName; }

    void setSequence (SequenceData* s) noexcept { sequence = s; }
    SequenceData* getSequence() const noexcept { return sequence; }

    // The full path of the last file written, empty when the last write failed.
    const juce::String& getTempFile() const noexcept { return tempFile; }
    bool isDropHovering() const noexcept { return dropHover; }

    // Writes the file and starts the drag once the point (button coordinates) lies
    // outside the button.
    void startMidiDrag (int x, int y);

    // The extension test of dropped files: the text from the last '.' of the file name,
    // compared exactly.
    static bool isMidiFilePath (const juce::String& path);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails&,
                                               juce::StringArray& files, bool& canMoveFiles) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray&, int, int) override;
    void fileDragExit (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray& files, int, int) override;

    static constexpr juce::uint32 dropOutlineColour = 0x80e97e5b;

private:
    juce::Image createDragImage() const;

    bool dropHover = false;
    juce::String fileName { "SliceTemp.mid" };
    SequenceData* sequence = nullptr;
    juce::String tempFile;
    // One file per drag gesture: the pointer keeps moving outside while the drag runs.
    bool wroteThisGesture = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiFileDragButton)
};
