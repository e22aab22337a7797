#pragma once

#include <JuceHeader.h>
#include <atomic>
#include "core/GenericParameter.h"
#include "engine/sequencer/SequenceData.h"
#include "sequencer_ui/MidiFileDragButton.h"
#include "sequencer_ui/PianoGrid.h"
#include "sequencer_ui/PianoGridLanes.h"
#include "widgets/ImageToggleButton.h"
#include "widgets/Keys.h"
#include "widgets/NumberDragSlider.h"
#include "widgets/TymoComboBox.h"

class PianoRollComponent;
class VeltrinCutwynAudioProcessor;

// Told when a roll shows another of its four patterns (pattern 0 to 3).
class PatternChangeListener
{
public:
    virtual ~PatternChangeListener() = default;
    virtual void patternChanged (int pattern, PianoRollComponent* roll) = 0;
};

// The scrolling window of a roll: holds the grid and its lanes, with a horizontal scroll
// bar over the grid's header.
class PianoRollWindow : public juce::Component
{
public:
    PianoRollWindow();

    void setScrollBarHeight (int h);
    juce::ScrollBar& getScrollBar() noexcept { return scrollBar; }

    void resized() override;
    void paint (juce::Graphics&) override;

private:
    int scrollBarHeight = 30;
    juce::ScrollBar scrollBar { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoRollWindow)
};

// The pattern editor of the slice page, the drum page (step mode, ten pad rows) and the
// bass page (keys and glide notes): a note grid with its velocity (and pan) lane, an
// optional vertical keyboard, a row scroll bar and a top bar with the pattern choice
// 1 to 4, copy and paste, length, snap, zoom, note tools and the MIDI drag button. It is
// bound to four pattern sequences and shows one of them at a time. Message thread only.
class PianoRollComponent : public juce::Component,
                           public juce::ScrollBar::Listener,
                           public juce::ComboBox::Listener,
                           public veltrin::GenericParameter::Listener,
                           public juce::Slider::Listener,
                           public juce::Button::Listener,
                           public SequenceData::RecordListener
{
public:
    PianoRollComponent (bool drumMode, bool bassMode, bool panLane);
    ~PianoRollComponent() override;

    //==============================================================================
    // Binding (the main layout and the pages).
    void setPattern1Sequence (SequenceData* s) { setPatternSequence (0, s); }
    void setPattern2Sequence (SequenceData* s) { setPatternSequence (1, s); }
    void setPattern3Sequence (SequenceData* s) { setPatternSequence (2, s); }
    void setPattern4Sequence (SequenceData* s) { setPatternSequence (3, s); }
    void setPatternSequence (int pattern, SequenceData* s);
    SequenceData* getPatternSequence (int pattern) const noexcept;

    // Refills the grid and the lanes from the shown pattern and renames the drag files.
    void refreshPattern();
    // Shows another pattern as a click on its button does; with a notification the
    // pattern-change listener is told.
    void setCurrentPattern (int pattern, juce::NotificationType notification);
    int getCurrentPattern() const noexcept { return currentPattern; }

    void setStartNote (int note);
    void addPianoKeys (veltrin::KeyboardState& state, bool fullVelocity);
    void showBackground();
    void setZoom (float factor);
    // Step fill of the drum page: a note in the row at every `everySteps` steps.
    void fillRow (int row, int everySteps);

    // One tick of the editor's timer: while the shown pattern plays, the playhead follows
    // its position; when it stops, the playhead is hidden.
    void updatePlayhead (bool playing);
    // The drum or bass page's tooltip on "Bounce to Wav...".
    void setBounceTooltip();
    // The processor's play positions of this roll's four patterns (fractions of the grid).
    void setPatternPositions (const std::atomic<double>* positions) noexcept { patternPositions = positions; }

    //==============================================================================
    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void genericParameterChanged (veltrin::GenericParameter*) override;
    void sliderValueChanged (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;
    void noteRecorded (const SequenceData::Note& note) override;

    //==============================================================================
    // The parts, for the owners and the tests.
    PianoGrid& getGrid() noexcept                        { return grid; }
    PianoRollWindow& getWindow() noexcept                { return window; }
    PianoGridVelocity& getVelocityLane() noexcept        { return *velocityLane; }
    PianoGridPanning& getPanLane() noexcept              { return *panLane; }
    Keys* getKeys() const noexcept                       { return keys.get(); }
    juce::Slider& getBeatsSlider() noexcept              { return beatsSlider; }
    MidiFileDragButton& getDragButton() noexcept         { return dragButton; }
    veltrin::ImageToggleButton& getBounceButton() noexcept { return bounceButton; }
    veltrin::ImageToggleButton& getPatternButton (int i) noexcept { return patternButtons[(size_t) juce::jlimit (0, 3, i)]; }
    veltrin::ImageToggleButton& getCopyButton() noexcept  { return copyButton; }
    veltrin::ImageToggleButton& getPasteButton() noexcept { return pasteButton; }
    veltrin::ImageToggleButton& getClearAllButton() noexcept { return clearAllButton; }
    veltrin::ImageToggleButton& getSelectButton() noexcept { return selectButton; }
    veltrin::ImageToggleButton& getClearSelectedButton() noexcept { return clearSelectedButton; }
    veltrin::ImageToggleButton& getSlideButton() noexcept { return slideButton; }
    veltrin::TymoComboBox& getSnapBox() noexcept         { return snapBox; }
    veltrin::TymoComboBox& getZoomBox() noexcept         { return zoomBox; }
    juce::Label& getZoomLabel() noexcept                 { return zoomLabel; }
    juce::ScrollBar& getRowScrollBar() noexcept          { return rowScrollBar; }
    const SequenceData::NoteList& getClipboard() const noexcept { return clipboard; }
    bool isDrumMode() const noexcept { return drumMode; }
    bool isBassMode() const noexcept { return bassMode; }
    bool isBackgroundShown() const noexcept { return backgroundShown; }
    float getZoom() const noexcept { return zoom; }
    int getGridX() const noexcept { return gridX; }
    int getStartNote() const noexcept { return startNote; }

    //==============================================================================
    // Set by the owners.
    VeltrinCutwynAudioProcessor* processor = nullptr;
    MidiFileDragButton* drumDragButton = nullptr;
    MidiFileDragButton* bassDragButton = nullptr;
    PatternChangeListener* patternChangeListener = nullptr;
    int laneRow = -1;
    bool zoomShown = false;
    int laneHeight = 100;

private:
    void updateLanes();

    std::unique_ptr<Keys> keys;
    PianoGrid grid;
    NumberDragSlider beatsSlider;
    bool wasPlaying = false;
    veltrin::ImageToggleButton bounceButton;
    MidiFileDragButton dragButton { "Slice Midi" };
    bool backgroundShown = false;
    juce::Image background;
    veltrin::TymoComboBox zoomBox;
    juce::Label zoomLabel;
    int keysWidth = 0;
    int gridX = 0;
    float zoom = 1.0f;
    PianoRollWindow window;
    SequenceData::NoteList clipboard;
    const std::atomic<double>* patternPositions = nullptr;
    std::array<veltrin::ImageToggleButton, 4> patternButtons;
    veltrin::ImageToggleButton copyButton, pasteButton;
    int currentPattern = 0;
    juce::Label patternLabel;
    const bool drumMode, bassMode, panLaneShown;
    bool keysShown = false;
    std::unique_ptr<PianoGridVelocity> velocityLane;
    std::unique_ptr<PianoGridPanning> panLane;
    veltrin::ImageToggleButton clearAllButton, selectButton, clearSelectedButton, slideButton;
    juce::Label beatsLabel;
    std::array<SequenceData*, 4> patterns {};
    int startNote = 60;
    juce::Label snapLabel;
    veltrin::TymoComboBox snapBox;
    juce::ScrollBar rowScrollBar { true };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PianoRollComponent)
};
