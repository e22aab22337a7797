#pragma once

#include <JuceHeader.h>
#include "widgets/OpenGLRender.h"
#include "widgets/TymoAudioProcessorEditor.h"
#include "BounceProgressComponent.h"
#include "MainUI.h"
#include "core/BounceListener.h"
#include "engine/stretch/OfflineZTXStretch.h"
#include "engine/sequencer/SequenceData.h"
#include "storage/ZipThread.h"

class VeltrinCutwynAudioProcessor;

// The plug-in editor window: shows the main layout scaled, is the place where the
// processor side's notices reach the user interface, polls play positions and meters
// on a 55 ms timer and gives the space bar its play/stop meaning.
class VeltrinCutwynAudioProcessorEditor : public veltrin::TymoAudioProcessorEditor,
                                          public BounceListener,
                                          public BounceListenerDrums,
                                          public BounceListenerBass,
                                          public SequenceData::PlayListener,
                                          public OfflineZTXStretch::Listener,
                                          public SlicerListener,
                                          public ZipListener,
                                          private juce::Timer
{
public:
    explicit VeltrinCutwynAudioProcessorEditor (VeltrinCutwynAudioProcessor& processor);
    ~VeltrinCutwynAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;

    // The space bar toggles play and stop on every key-down report while it is held
    // (keyboard auto-repeat included); returns whether the key was used.
    bool handleSpaceKey (bool isKeyDown, bool spaceHeld);

    // One tick of the 55 ms poll.
    void timerCallback() override;

    //==============================================================================
    // Pattern play state, told on whichever thread starts or stops a player (0-3 slice
    // patterns, 4-7 drum patterns, 8-11 bass patterns, 12 the playlist). Only stores the
    // playing flag of the page that shows that player, for the timer.
    void playStateChanged (bool playing, int playerIndex) override;

    enum PlayPage { slicePage = 0, drumPage, bassPage, playlistPage, numPlayPages };
    bool isPagePlaying (int page) const noexcept;

    // Bounce start and end (the same for the playlist, drum and bass bounces).
    void bounceStarted (const juce::String& message) override;
    void bounceFinished (bool success, const juce::String& path) override;

    // Offline stretch start (on the thread that starts it) and end (message thread).
    void stretchStarted (Sample*, OfflineZTXStretch*) override;
    void stretchFinishedAsync (Sample*, OfflineZTXStretch*) override { stretchFinishedAsync(); }
    void stretchFinishedAsync();

    // A slice of the waveform was asked to sound: the processor previews it (a second
    // request for the playing slice stops it).
    void slicePlayRequested (int slice) override;

    // Bank zips, told by the zip job on the message thread while this editor is open: the
    // export-success screen for a written zip, the installed bank made current, a box
    // for a failure (which also ends the export's progress bar).
    void bankZipSaved (juce::File zipFile, const juce::StringArray& notes) override;
    void bankZipInstalled (juce::File zipFile, juce::File bankFolder, const juce::StringArray& notes) override;
    void bankZipFailed (juce::File zipFile, const juce::String& reason) override;

    // Shows a file that a bounce wrote in the system's file browser.
    std::function<void (const juce::File&)> showFileInFolder;

    //==============================================================================
    MainUI* getMainUI() const noexcept                         { return mainUI; }
    BounceProgressComponent* getBounceOverlay() const noexcept { return bounceOverlay.get(); }
    veltrin::OpenGLRender& getOpenGLRender() noexcept          { return openGLRender; }
    juce::TooltipWindow& getTooltipWindow() noexcept           { return tooltipWindow; }

    static constexpr int timerPeriodMs = 55;
    static constexpr int tooltipDelayMs = 2000;

private:
    veltrin::OpenGLRender openGLRender;
    std::unique_ptr<BounceProgressComponent> bounceOverlay;
    juce::TooltipWindow tooltipWindow { this, tooltipDelayMs };
    VeltrinCutwynAudioProcessor* processor = nullptr;
    MainUI* mainUI = nullptr;

    // Written from any thread, read by the timer.
    std::atomic<bool> pagePlaying[numPlayPages] {};
    std::atomic<bool> stretchStartPending { false };

    // JUCE resolves a font without a face name through its default look-and-feel, so the
    // product's typeface is used only while that is the product's look-and-feel.
    juce::WeakReference<juce::LookAndFeel> previousDefaultLookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltrinCutwynAudioProcessorEditor)
};
