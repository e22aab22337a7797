/*
 * Connects the plug-in's window to its processor: the constructor installs the product's
 * look-and-feel, builds the main layout and registers for notices, and the destructor undoes those
 * links before the editor goes. Bounce, stretch and bank zip notices turn into changes in the main
 * layout, such as an overlay, a disabled button or a warning box. A timer pulls the meters, the
 * export progress and the transport state. Play-state and stretch-start notices may come from
 * other threads, so they only set atomic flags and touch no component.
 */
#include "VeltrinCutwynAudioProcessorEditor.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "widgets/VeltrinLookAndFeels.h"

VeltrinCutwynAudioProcessorEditor::VeltrinCutwynAudioProcessorEditor (VeltrinCutwynAudioProcessor& p)
    : TymoAudioProcessorEditor (p), processor (&p)
{
    // Opaque tells JUCE not to draw what lies behind, so paint() has to fill the whole area.
    setOpaque (true);

    // Key presses reach the editor when nothing inside it holds the focus.
    setWantsKeyboardFocus (true);

    if (processor->showGpuRenderer)
        openGLRender.attach (*this);

    auto& state = processor->getPluginState();

    // Before any component makes a font: the product typeface becomes JUCE's default one.
    auto& lookAndFeel = state.getLookAndFeel();
    // Held weakly, since its owner may delete it while this editor is open; the destructor would
    // then pass null, which brings back JUCE's built-in default.
    previousDefaultLookAndFeel = &juce::LookAndFeel::getDefaultLookAndFeel();
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    // Typefaces already cached were resolved through the former default and would go on being
    // used.
    juce::Typeface::clearTypefaceCache();

    processor->zipThread.setListener (this);

    mainUI = new MainUI (state);
    mainUI->editor = this;

    // With nothing set on this component or a parent, getLookAndFeel() already returns the default
    // installed above and this is skipped.
    if (&getLookAndFeel() != &lookAndFeel)
        setLookAndFeel (&lookAndFeel);

    setContent (mainUI);
    initSize (mainUI->getWidth(), mainUI->getHeight());

    // The processor's notices reach this editor while it is open, and only then.
    processor->bounceListener = this;
    processor->bounceListenerDrums = this;
    processor->bounceListenerBass = this;
    processor->offlineStretch.addListener (this);
    mainUI->getSlicerDisplay().addSlicerListener (this);

    for (int i = 0; i < VeltrinCutwynAudioProcessor::numPlayers; ++i)
        if (auto* player = processor->getPlayer (i))
            player->addPlayListener (this);

    // Public and replaceable; bounceFinished() tests it first because calling an empty
    // std::function throws.
    showFileInFolder = [] (const juce::File& f) { veltrin::revealInFileManager (f); };

    // The first tick needs the main layout, so the timer starts after it is built.
    startTimer (timerPeriodMs);
    mainUI->setExportTooltips();

    // Last: from here on the audio thread feeds the meter this editor shows.
    processor->setMeterAttached (true);
}

VeltrinCutwynAudioProcessorEditor::~VeltrinCutwynAudioProcessorEditor()
{
    // Undoes the constructor's last step first, so that the meter feed ends while the main layout
    // is still linked.
    processor->setMeterAttached (false);
    stopTimer();

    for (int i = 0; i < VeltrinCutwynAudioProcessor::numPlayers; ++i)
        if (auto* player = processor->getPlayer (i))
            player->removePlayListener (this);

    processor->offlineStretch.removeListener (this);
    processor->zipThread.setListener (nullptr);

    if (mainUI != nullptr)
        mainUI->getSlicerDisplay().removeSlicerListener (this);
    processor->bounceListener = nullptr;
    processor->bounceListenerDrums = nullptr;
    processor->bounceListenerBass = nullptr;

    // The render thread paints this editor: it stops before anything here goes.
    openGLRender.detach();

    // The overlay is owned here but is a child of the main layout, so the two are unlinked before
    // either is destroyed.
    if (bounceOverlay != nullptr && mainUI != nullptr)
        mainUI->removeChildComponent (bounceOverlay.get());

    auto& state = processor->getPluginState();

    // If other code has installed a different default since, that choice is left in place.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == &state.getLookAndFeel())
    {
        juce::LookAndFeel::setDefaultLookAndFeel (previousDefaultLookAndFeel.get());
        juce::Typeface::clearTypefaceCache();
    }

    // The look-and-feel belongs to the plug-in state, and JUCE expects no component to refer to
    // one when it is deleted.
    setLookAndFeel (nullptr);
}

//==============================================================================
void VeltrinCutwynAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (processor->showGpuRenderer && openGLRender.isCheckPending())
    {
        int major = 0, minor = 0;

        // The version can only be queried with a current GL context, which the render thread has
        // while it paints. The stored numbers stay as they were when the test returns false.
        if (openGLRender.runVersionTest (major, minor) && mainUI != nullptr)
        {
            mainUI->glMajor = major;
            mainUI->glMinor = minor;
        }
    }

    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void VeltrinCutwynAudioProcessorEditor::resized()
{
    TymoAudioProcessorEditor::resized();
}

bool VeltrinCutwynAudioProcessorEditor::keyStateChanged (bool isKeyDown)
{
    // JUCE does not say which key changed, so the space bar's present state is looked up.
    return handleSpaceKey (isKeyDown, juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey));
}

bool VeltrinCutwynAudioProcessorEditor::handleSpaceKey (bool isKeyDown, bool spaceHeld)
{
    // Returning false lets JUCE offer the key to the parent components.
    if (! isKeyDown || ! spaceHeld || mainUI == nullptr)
        return false;

    mainUI->togglePlay();
    return true;
}

//==============================================================================
void VeltrinCutwynAudioProcessorEditor::timerCallback()
{
    if (mainUI == nullptr)
        return;

    mainUI->updateMeters();

    // 1.0 exactly while no bank export runs.
    const double progress = processor->zipProgress.load();

    // The closing 1.0 is not sent from here; bankZipSaved() and bankZipFailed() send it to end the
    // bar.
    if (progress != 1.0)
        mainUI->setBankExportProgress (progress);

    // In song mode the play/stop pair mirrors the transport without running its handling.
    if (processor->playMode.load() == 1)
    {
        const bool playing = processor->transportPlaying.load();

        auto& area = mainUI->getSequencerArea();

        // Compared with the last mirrored value, so the buttons are touched on a change and not on
        // every tick.
        if (playing != area.lastMirroredHostPlaying)
        {
            area.getPlayButton().setToggleState (playing, juce::dontSendNotification);
            area.getStopButton().setToggleState (! playing, juce::dontSendNotification);
            area.lastMirroredHostPlaying = playing;
        }
    }

    // Reading and clearing in one atomic step means a start that arrives at the same moment is
    // either handled now or kept for the next tick.
    if (stretchStartPending.exchange (false))
        mainUI->disablePlaylistBounce();
}

//==============================================================================
void VeltrinCutwynAudioProcessorEditor::playStateChanged (bool playing, int playerIndex)
{
    if (playerIndex < 0 || playerIndex > 12)
        return;

    // Four pattern players share a page by integer division: player 7 gives 7 / 4 = 1, the drum
    // page, and player 11 gives 2, the bass page.
    const int page = playerIndex == 12 ? playlistPage : playerIndex / 4;
    pagePlaying[page].store (playing);
}

bool VeltrinCutwynAudioProcessorEditor::isPagePlaying (int page) const noexcept
{
    // The range tests come first, so a bad page number gives false and never indexes the array.
    return page >= 0 && page < numPlayPages && pagePlaying[page].load();
}

//==============================================================================
void VeltrinCutwynAudioProcessorEditor::bounceStarted (const juce::String&)
{
    // A start that arrives while an overlay is still up replaces it, so there is at most one.
    if (bounceOverlay != nullptr)
        mainUI->removeChildComponent (bounceOverlay.get());

    bounceOverlay = std::make_unique<BounceProgressComponent>();
    // addChildComponent() leaves visibility alone, so the overlay has to be made visible
    // separately.
    bounceOverlay->setVisible (true);
    mainUI->addChildComponent (*bounceOverlay);
    bounceOverlay->toFront (false);
    // Bounds are in the main layout's unscaled design coordinates, because the overlay is its
    // child.
    bounceOverlay->setBounds (0, 0, MainUI::designWidth, MainUI::designHeight);
}

void VeltrinCutwynAudioProcessorEditor::bounceFinished (bool, const juce::String& path)
{
    // Runs for every bounce end, before the early return for a path that cannot be shown.
    mainUI->resetPlaylistPlayhead();

    if (bounceOverlay != nullptr)
    {
        mainUI->removeChildComponent (bounceOverlay.get());
        bounceOverlay.reset();
    }

    // Only a file that exists is shown: an empty path, a missing file or a folder is not.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    // Built only after the check above, because juce::File expects an absolute path.
    const juce::File file (path);

    if (file.existsAsFile() && showFileInFolder != nullptr)
        showFileInFolder (file);
}

//==============================================================================
void VeltrinCutwynAudioProcessorEditor::stretchStarted (Sample*, OfflineZTXStretch*)
{
    // May arrive on any thread: the timer disables the bounce button.
    stretchStartPending = true;
}

void VeltrinCutwynAudioProcessorEditor::slicePlayRequested (int slice)
{
    processor->previewSlice (slice);
}

void VeltrinCutwynAudioProcessorEditor::stretchFinishedAsync()
{
    // The stretcher reports the end of its latest start only (a newer start withdraws the
    // report), so a start still waiting for the timer's tick belongs to this stretch: the
    // tick must not switch the button off again after this delay began.
    if (stretchStartPending.exchange (false))
        mainUI->disablePlaylistBounce();

    mainUI->startPlaylistBounceTimer();
}

//==============================================================================
void VeltrinCutwynAudioProcessorEditor::bankZipSaved (juce::File zipFile, const juce::StringArray& notes)
{
    if (mainUI == nullptr)
        return;

    auto& screen = mainUI->getZipSuccess();
    screen.setBankName (zipFile.getFileNameWithoutExtension());
    screen.setVisible (true);
    // The timer skips 1.0, so the end of the export has to be shown here.
    mainUI->setBankExportProgress (1.0);

    if (! notes.isEmpty())
        mainUI->getPresetBrowser().showWarning ("Bank Zip Notes", zipFile.getFileName() + " was saved, but not everything "
                                                                  "went into it as it was:\n" + notes.joinIntoString ("\n"));
}

void VeltrinCutwynAudioProcessorEditor::bankZipInstalled (juce::File zipFile, juce::File bankFolder, const juce::StringArray& notes)
{
    if (mainUI == nullptr)
        return;

    auto& browser = mainUI->getPresetBrowser();
    // The rescan comes before the selection so that the new folder is among the banks when it is
    // picked by name.
    browser.scanBanks (browser.getPresetsRoot(), true);
    browser.selectBank (bankFolder.getFileName(), true);

    if (! notes.isEmpty())
        browser.showWarning ("Bank Installed With Changes", zipFile.getFileName() + " was installed, but not quite as it "
                                                                                  "was packed:\n" + notes.joinIntoString ("\n"));
}

void VeltrinCutwynAudioProcessorEditor::bankZipFailed (juce::File zipFile, const juce::String& reason)
{
    if (mainUI == nullptr)
        return;

    // Ends the progress bar before the warning goes up, since the timer will not do it.
    mainUI->setBankExportProgress (1.0);
    mainUI->getPresetBrowser().showWarning ("Bank Zip Failed", zipFile.getFileName() + ": " + reason);
}
