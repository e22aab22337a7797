#pragma once

#include <JuceHeader.h>

// The editor's pictures. Each one is painted from code in the product palette at its
// fixed pixel size (always the same pixels, so screenshots compare) and kept in JUCE's
// image cache under a hash of its name, where the components take it from; a picture
// the cache has dropped is painted again on the next request.
class Artwork
{
public:
    // The pictures known so far; a name that is not listed gives an invalid image.
    static constexpr const char* mainBackground = "mainBackground"; // 2776 x 1768
    static constexpr const char* logo = "logo";                     // 128 x 35
    // The small knob of the effect panels and track rows: 128 frames of 60 x 54 stacked
    // vertically, minimum at the top.
    static constexpr const char* smallKnobStrip = "smallKnobStrip"; // 60 x 6912
    static constexpr int smallKnobFrames = 128;
    // The mixer knobs of the top bar: 128 frames of 52 x 52, vertical, minimum at the top.
    static constexpr const char* mixerKnobStrip = "mixerKnobStrip"; // 52 x 6656
    static constexpr int mixerKnobFrames = 128;
    // The slicer panel's onset-threshold bar: 128 frames of 239 x 41, vertical, empty at the top.
    static constexpr const char* thresholdStrip = "thresholdStrip"; // 239 x 5248
    static constexpr int thresholdFrames = 128;
    // The main editor page's knobs: 128 frames of 90 x 90, vertical, minimum at the top.
    static constexpr const char* pageKnobStrip = "pageKnobStrip"; // 90 x 11520
    static constexpr int pageKnobFrames = 128;
    // The main editor page's position selectors, one frame per position side by side, the
    // lowest position on the left: "STRETCH" (frames of 158 x 74) and "FX ROUTING" (180 x 74).
    static constexpr const char* stretchSelectorStrip = "stretchSelectorStrip"; // 474 x 74
    static constexpr int stretchSelectorFrames = 3;
    static constexpr const char* routingSelectorStrip = "routingSelectorStrip"; // 720 x 74
    static constexpr int routingSelectorFrames = 4;
    // The effect panels' gain-reduction meters: 100 frames of 46 x 139 side by side, empty
    // on the left, full reduction on the right.
    static constexpr const char* meterStrip = "meterStrip"; // 4600 x 139
    static constexpr int meterFrames = 100;
    // The bass page's side-chain meter, the same frames in the drums' orange: how far the
    // drums marked "SC" duck the bass.
    static constexpr const char* sideChainMeterStrip = "sideChainMeterStrip"; // 4600 x 139
    // The settings page's picture, drawn stretched over its panel: transparent wherever
    // the page's controls are.
    static constexpr const char* settingsBackground = "settingsBackground"; // 1353 x 761

    // Captioned toggles, each a set of three pictures: the set's name followed by "On",
    // "Off" and "Over" (hover).
    static constexpr const char* cropButton = "cropButton";           // 153 x 41
    static constexpr const char* playToEndButton = "playToEndButton"; // 153 x 41
    static constexpr const char* syncButton = "syncButton";           // 153 x 41
    static constexpr const char* presetsTab = "presetsTab";           // 244 x 41
    static constexpr const char* samplesTab = "samplesTab";           // 244 x 41
    static constexpr const char* settingsButton = "settingsButton";   // 152 x 52
    // The preset browser's buttons; the two "<" and the two ">" share their pictures.
    static constexpr const char* createBankButton = "createBankButton"; // 120 x 62
    static constexpr const char* savePresetButton = "savePresetButton"; // 120 x 62
    static constexpr const char* initPresetButton = "initPresetButton"; // 114 x 62
    static constexpr const char* previousButton = "previousButton";     // 49 x 62
    static constexpr const char* nextButton = "nextButton";             // 56 x 62
    // The main editor page's toggles.
    static constexpr const char* loopButton = "loopButton";                         // 153 x 58
    static constexpr const char* reverseButton = "reverseButton";                   // 154 x 58
    static constexpr const char* preserveFormantsButton = "preserveFormantsButton"; // 154 x 58
    static constexpr const char* sliceLoopButton = "sliceLoopButton";               // 153 x 45
    // The sample browser's strip between the bank list and the file tree, and its button.
    static constexpr const char* sampleBrowserBackground = "sampleBrowserBackground"; // 531 x 95
    static constexpr const char* closeFoldersButton = "closeFoldersButton";           // 153 x 58
    static constexpr const char* sliceReverseButton = "sliceReverseButton";         // 153 x 45

    // The slice roll's picture: the page behind its top bar, grid and footer.
    static constexpr const char* sliceRollBackground = "sliceRollBackground"; // 2242 x 1110

    // The sequencer area's row: page tabs and the mode pair (captions in capitals), the
    // play and stop pair and the three mute buttons (symbols), each a set of three.
    static constexpr const char* mainEditorTab = "mainEditorTab";         // 349 x 57
    static constexpr const char* sliceSequencerTab = "sliceSequencerTab"; // 289 x 58
    static constexpr const char* drumSequencerTab = "drumSequencerTab";   // 229 x 58
    static constexpr const char* bassSequencerTab = "bassSequencerTab";   // 229 x 58
    static constexpr const char* playlistTab = "playlistTab";             // 289 x 58
    static constexpr const char* patternModeButton = "patternModeButton"; // 111 x 58
    static constexpr const char* songModeButton = "songModeButton";       // 111 x 58
    static constexpr const char* playButton = "playButton";               // 58 x 58
    static constexpr const char* stopButton = "stopButton";               // 57 x 58
    static constexpr const char* sliceMuteButton = "sliceMuteButton";     // 59 x 58
    static constexpr const char* drumMuteButton = "drumMuteButton";       // 59 x 57
    static constexpr const char* bassMuteButton = "bassMuteButton";       // 59 x 58
    // Single pictures that give the two routing boxes of the row their size.
    static constexpr const char* drumRoutingBox = "drumRoutingBox";       // 58 x 58
    static constexpr const char* bassRoutingBox = "bassRoutingBox";       // 59 x 58

    // The drum, bass and playlist pages' picture, drawn 1:1 at the page origin: the track
    // column on the left, the section under it and the field of the roll.
    static constexpr const char* sequencerPageBackground = "sequencerPageBackground"; // 2242 x 1110
    // The drum page's switches, each a set of three: the lane pair under the tracks and
    // every track's side-chain and mute switch.
    static constexpr const char* velocityLaneSwitch = "velocityLaneSwitch"; // 100 x 40
    static constexpr const char* panningLaneSwitch = "panningLaneSwitch";   // 100 x 40
    static constexpr const char* sideChainSwitch = "sideChainSwitch";       // 50 x 40
    static constexpr const char* trackMuteSwitch = "trackMuteSwitch";       // 50 x 40

    static juce::Image get (const juce::String& name);

    // The on, off and hover pictures of a toggle set, in the order ImageToggleButton takes them.
    struct ToggleImages { juce::Image on, off, over; };
    static ToggleImages getToggleImages (const juce::String& set);

    // Pixel size of a listed picture, (0, 0) for an unknown name.
    static juce::Rectangle<int> getSize (const juce::String& name);

    // The image-cache key of a picture.
    static juce::int64 getHashCode (const juce::String& name);

private:
    Artwork() = delete;
};
