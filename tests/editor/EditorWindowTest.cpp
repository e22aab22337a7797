#include "EditorTestSupport.h"
#include "editor/LoadingDisplay.h"
#include "editor/MainUI.h"
#include "editor/VeltrinCutwynAudioProcessorEditor.h"
#include "sample/EngineTestSupport.h"
#include "support/TestSupport.h"
#include "widgets/VeltrinLookAndFeels.h"

using editortest::colourNear;

namespace
{
std::unique_ptr<VeltrinCutwynAudioProcessorEditor> openEditor (VeltrinCutwynAudioProcessor& p)
{
    return std::make_unique<VeltrinCutwynAudioProcessorEditor> (p);
}

// The threads of this process that bear the name the thumbnail cache gives its thread.
int thumbnailThreads()
{
    int n = 0;

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == "thumb cache")
            ++n;

    return n;
}

struct ClickCounter : juce::Button::Listener
{
    void buttonClicked (juce::Button*) override { ++clicks; }
    int clicks = 0;
};
} // namespace

TEST (EditorWindow, OpensAtHalfSizeWithTheMainLayout)
{
    auto p = editortest::makeProcessor();
    auto editor = openEditor (*p);

    EXPECT_EQ (editor->getWidth(), 1388);
    EXPECT_EQ (editor->getHeight(), 884);
    EXPECT_TRUE (editor->isOpaque());
    EXPECT_EQ (&editor->getLookAndFeel(), static_cast<juce::LookAndFeel*> (&p->getPluginState().getLookAndFeel()));

    auto* main = editor->getMainUI();
    ASSERT_NE (main, nullptr);
    EXPECT_EQ (editor->getContent(), main);
    EXPECT_EQ (main->editor, editor.get());
    EXPECT_EQ (main->getComponentID(), "mainUI");
    EXPECT_EQ (main->getBounds(), juce::Rectangle<int> (0, 0, 2776, 1768));
    EXPECT_TRUE (main->isOpaque());
    // The parts of the layout sit where the layout test (MainUI) places them.
    EXPECT_EQ (main->getSequencerArea().getBounds(), juce::Rectangle<int> (534, 570, 2278, 1198));

    // The one tooltip window of the UI lives in the editor.
    EXPECT_EQ (editor->getTooltipWindow().getParentComponent(), editor.get());
    EXPECT_EQ (VeltrinCutwynAudioProcessorEditor::tooltipDelayMs, 2000);
}

TEST (EditorWindow, SpaceBarTogglesPlayAndStop)
{
    auto p = editortest::makeProcessor();
    auto editor = openEditor (*p);
    auto& play = editor->getMainUI()->getPlayButton();
    auto& stop = editor->getMainUI()->getStopButton();

    ClickCounter playClicks, stopClicks;
    play.addListener (&playClicks);
    stop.addListener (&stopClicks);

    // Key-down with the bar held: play.
    EXPECT_TRUE (editor->handleSpaceKey (true, true));
    EXPECT_TRUE (play.getToggleState());
    EXPECT_FALSE (stop.getToggleState());
    EXPECT_GE (playClicks.clicks, 1) << "the play handling runs";

    // The key-up and other keys change nothing and go on to the parent.
    EXPECT_FALSE (editor->handleSpaceKey (false, false));
    EXPECT_FALSE (editor->handleSpaceKey (true, false));
    EXPECT_TRUE (play.getToggleState());

    // Each further key-down report (auto-repeat) toggles again.
    EXPECT_TRUE (editor->handleSpaceKey (true, true));
    EXPECT_FALSE (play.getToggleState());
    EXPECT_TRUE (stop.getToggleState());
    EXPECT_GE (stopClicks.clicks, 1);

    EXPECT_TRUE (editor->handleSpaceKey (true, true));
    EXPECT_TRUE (play.getToggleState());
    EXPECT_FALSE (stop.getToggleState());

    play.removeListener (&playClicks);
    stop.removeListener (&stopClicks);
}

TEST (EditorWindow, TimerMirrorsTheTransportOnlyInSongMode)
{
    auto p = editortest::makeProcessor();
    auto editor = openEditor (*p);
    auto& main = *editor->getMainUI();
    ClickCounter clicks;
    main.getPlayButton().addListener (&clicks);
    main.getStopButton().addListener (&clicks);

    // Pattern mode: the pair is left alone whatever the transport does.
    p->playMode = 0;
    p->transportPlaying = true;
    editor->timerCallback();
    EXPECT_FALSE (main.getPlayButton().getToggleState());
    EXPECT_FALSE (main.getStopButton().getToggleState());

    // Song mode: a running transport shows as "P" on and "S" off, without the handling.
    p->playMode = 1;
    editor->timerCallback();
    EXPECT_TRUE (main.getPlayButton().getToggleState());
    EXPECT_FALSE (main.getStopButton().getToggleState());
    EXPECT_TRUE (main.getSequencerArea().lastMirroredHostPlaying);

    // Unchanged transport: a user's change stays until the transport changes.
    main.getPlayButton().setToggleState (false, juce::dontSendNotification);
    editor->timerCallback();
    EXPECT_FALSE (main.getPlayButton().getToggleState());

    p->transportPlaying = false;
    editor->timerCallback();
    EXPECT_FALSE (main.getPlayButton().getToggleState());
    EXPECT_TRUE (main.getStopButton().getToggleState());
    EXPECT_FALSE (main.getSequencerArea().lastMirroredHostPlaying);
    EXPECT_EQ (clicks.clicks, 0);

    main.getPlayButton().removeListener (&clicks);
    main.getStopButton().removeListener (&clicks);
}

TEST (EditorWindow, TimerPassesBankExportProgressOnlyWhileExporting)
{
    auto p = editortest::makeProcessor();
    auto editor = openEditor (*p);
    auto& main = *editor->getMainUI();

    main.setBankExportProgress (0.25);
    p->zipProgress = 1.0;
    editor->timerCallback();
    EXPECT_DOUBLE_EQ (main.getLastBankExportProgress(), 0.25) << "1.0 leaves the bank list alone";

    p->zipProgress = 0.5;
    editor->timerCallback();
    EXPECT_DOUBLE_EQ (main.getLastBankExportProgress(), 0.5);

    // The timer runs at 55 ms on the message loop.
    p->zipProgress = 0.75;
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return main.getLastBankExportProgress() == 0.75; }, 2000));
}

TEST (EditorWindow, PlayStateIsStoredPerPage)
{
    auto p = editortest::makeProcessor();
    auto editor = openEditor (*p);
    using E = VeltrinCutwynAudioProcessorEditor;

    struct Case { bool playing; int player; int page; };

    for (const auto& c : { Case { true, 0, E::slicePage }, Case { true, 3, E::slicePage },
                           Case { true, 4, E::drumPage }, Case { true, 7, E::drumPage },
                           Case { true, 8, E::bassPage }, Case { true, 11, E::bassPage },
                           Case { true, 12, E::playlistPage }, Case { false, 12, E::playlistPage },
                           Case { false, 2, E::slicePage } })
    {
        editor->playStateChanged (c.playing, c.player);
        EXPECT_EQ (editor->isPagePlaying (c.page), c.playing) << "player " << c.player;
    }

    // Indexes of no player change nothing.
    bool before[E::numPlayPages];
    for (int i = 0; i < E::numPlayPages; ++i)
        before[i] = editor->isPagePlaying (i);

    for (const int index : { 13, -1, 100 })
    {
        editor->playStateChanged (! editor->isPagePlaying (0), index);

        for (int i = 0; i < E::numPlayPages; ++i)
            EXPECT_EQ (editor->isPagePlaying (i), before[i]) << "player " << index;
    }

    // The flags are written from other threads (the audio thread starts patterns).
    std::thread t ([&] { editor->playStateChanged (true, 5); });
    t.join();
    EXPECT_TRUE (editor->isPagePlaying (E::drumPage));
}

TEST (EditorWindow, BounceOverlayCoversTheLayoutUntilTheBounceEnds)
{
    auto p = editortest::makeProcessor();
    auto editor = openEditor (*p);
    auto& main = *editor->getMainUI();

    juce::Array<juce::File> shown;
    editor->showFileInFolder = [&] (const juce::File& f) { shown.add (f); };

    editor->bounceStarted ("Bouncing to folder: Deep");
    auto* overlay = editor->getBounceOverlay();
    ASSERT_NE (overlay, nullptr);
    EXPECT_EQ (overlay->getParentComponent(), &main);
    EXPECT_EQ (main.getIndexOfChildComponent (overlay), main.getNumChildComponents() - 1) << "on top";
    EXPECT_TRUE (overlay->isVisible());
    EXPECT_EQ (overlay->getBounds(), juce::Rectangle<int> (0, 0, 2776, 1768));

    // A second start replaces the overlay.
    juce::Component::SafePointer<juce::Component> first (overlay);
    editor->bounceStarted ("Bouncing to folder: Deep");
    EXPECT_EQ (first.getComponent(), nullptr);
    EXPECT_NE (editor->getBounceOverlay(), nullptr);

    // The end removes it; only a written file is shown, never a folder or nothing.
    const auto folder = testsupport::makeTempFolder ("bounce");
    const auto wav = folder.getChildFile ("Deep Loop Stem.wav");
    wav.replaceWithText ("x");

    struct Case { juce::String path; bool revealed; };

    for (const auto& c : { Case { {}, false }, Case { folder.getFullPathName(), false },
                           Case { folder.getChildFile ("missing.wav").getFullPathName(), false },
                           Case { "relative/name.wav", false },
                           Case { wav.getFullPathName(), true } })
    {
        shown.clear();
        editor->bounceStarted ("Bouncing to folder: Deep");
        const int childrenWithOverlay = main.getNumChildComponents();
        editor->bounceFinished (true, c.path);

        EXPECT_EQ (editor->getBounceOverlay(), nullptr);
        EXPECT_EQ (main.getNumChildComponents(), childrenWithOverlay - 1);
        EXPECT_EQ (shown.size(), c.revealed ? 1 : 0) << c.path;

        if (c.revealed)
            EXPECT_EQ (shown[0], wav);
    }

    // A finish without a shown overlay (the editor opened during the bounce) still works.
    editor->bounceFinished (false, wav.getFullPathName());
    EXPECT_EQ (shown.size(), 2);
}

TEST (EditorWindow, BounceOverlayDrawing)
{
    BounceProgressComponent overlay;
    EXPECT_EQ (overlay.getWidth(), 2776);
    EXPECT_EQ (overlay.getHeight(), 1768);

    auto& label = overlay.getLabel();
    EXPECT_EQ (label.getName(), "new label");
    EXPECT_EQ (label.getText(), "Bouncing to desktop....");
    EXPECT_EQ (label.getBounds(), juce::Rectangle<int> (928, 849, 928, 56));
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 60.0f);
    EXPECT_EQ (label.getFont().getTypefaceStyle(), "Bold");
    EXPECT_EQ (label.findColour (juce::Label::textColourId).getARGB(), 0xffff7f50u);
    EXPECT_FALSE (label.isEditableOnSingleClick());
    EXPECT_FALSE (label.isEditableOnDoubleClick());

    overlay.setSize (1000, 1000);
    juce::Image image (juce::Image::ARGB, 1000, 1000, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        overlay.paint (g);
    }

    const auto shade = juce::Colours::white.overlaidWith (juce::Colour (0xa3000000));
    EXPECT_TRUE (colourNear (image.getPixelAt (10, 10), shade));
    // Box (300, 450, 400, 100), outlined 2 wide.
    EXPECT_TRUE (colourNear (image.getPixelAt (500, 470), shade.overlaidWith (juce::Colour (0xb82e2e2e))));
    EXPECT_TRUE (colourNear (image.getPixelAt (500, 450), juce::Colour (0xff7b7b7b), 40));
}

TEST (EditorWindow, LoadingDisplayDrawing)
{
    LoadingDisplay loading;
    loading.setSize (1000, 400);

    EXPECT_EQ (loading.getText(), "Loading Loop....");
    EXPECT_EQ (loading.getProgressBar().getBounds(), juce::Rectangle<int> (200, 180, 600, 40));
    EXPECT_TRUE (loading.getProgressBar().isVisible());

    juce::Image image (juce::Image::ARGB, 1000, 400, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        loading.paint (g);
    }

    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), 0xff121212u);
    // The caption is centred in the upper half, in white.
    const auto ink = editortest::inkBounds (image.getClippedImage ({ 0, 0, 1000, 200 }), juce::Colour (0xff121212), 60);
    EXPECT_FALSE (ink.isEmpty());
    EXPECT_NEAR (ink.getCentreX(), 500, 6);
    EXPECT_NEAR (ink.getCentreY(), 100, 6);
}

//==============================================================================
TEST (EditorWindow, OpeningAndClosingLeavesNoRegistrations)
{
    auto p = editortest::makeProcessor();
    auto& state = p->getPluginState();
    auto* productLookAndFeel = &state.getLookAndFeel();
    auto* defaultBefore = &juce::LookAndFeel::getDefaultLookAndFeel();

    // Every list the editor joins while open: the plug-in state's listeners, the three
    // bounce slots, the players' play listeners, the offline stretcher's listeners and
    // the loop and bass samples' listeners.
    const auto registrations = [&p, &state]
    {
        std::vector<int> counts { state.getNumListeners(), p->offlineStretch.getNumListeners(),
                                  p->loopSample.getNumListeners(), p->bassSample.getNumListeners(),
                                  p->bounceListener != nullptr, p->bounceListenerDrums != nullptr,
                                  p->bounceListenerBass != nullptr };

        for (int i = 0; i < VeltrinCutwynAudioProcessor::numPlayers; ++i)
            counts.push_back (p->getPlayer (i)->getNumPlayListeners());

        return counts;
    };
    const auto before = registrations();

    for (int i = 0; i < 10; ++i)
    {
        auto* editor = p->createEditorIfNeeded();
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (p->getActiveEditor(), editor);

        // While open, fonts without a face name are the product's.
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), static_cast<juce::LookAndFeel*> (productLookAndFeel));
        EXPECT_EQ (juce::Font (20.0f).getTypefacePtr()->getName(), "Lato");

        // Open, the editor is on every one of the lists (so the check below can fail).
        testsupport::runMessageLoop (5);
        const auto open = registrations();
        for (size_t k = 0; k < open.size(); ++k)
            EXPECT_GT (open[k], before[k]) << "registration " << k << " while open";

        delete editor;

        EXPECT_EQ (p->getActiveEditor(), nullptr);
        EXPECT_EQ (registrations(), before) << "after closing " << i + 1 << " times";
        EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), defaultBefore);
    }

    // Two processors' editors closed out of order hand the default back in turn.
    auto q = editortest::makeProcessor();
    auto a = std::unique_ptr<juce::AudioProcessorEditor> (p->createEditorIfNeeded());
    auto b = std::unique_ptr<juce::AudioProcessorEditor> (q->createEditorIfNeeded());
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(),
               static_cast<juce::LookAndFeel*> (&q->getPluginState().getLookAndFeel()));
    b.reset();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), static_cast<juce::LookAndFeel*> (productLookAndFeel));
    a.reset();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), defaultBefore);
}

TEST (EditorWindow, HeadlessSnapshotShowsThePalette)
{
    auto p = editortest::makeProcessor();
    auto editor = openEditor (*p);

    const auto image = editortest::paint (*editor);
    EXPECT_TRUE (editortest::writePng (image, "editor_headless"));

    ASSERT_EQ (image.getWidth(), 1388);
    ASSERT_EQ (image.getHeight(), 884);

    // Design point (1500, 150) lies in the slicer panel between its controls and the
    // waveform, (1500, 1200) in the pages area, (100, 1000) in the browser column; the
    // window is at half scale.
    EXPECT_TRUE (colourNear (image.getPixelAt (750, 75), juce::Colour (0xff27282f), 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (750, 600), juce::Colour (0xff27282f), 2));
    EXPECT_TRUE (colourNear (image.getPixelAt (50, 500), juce::Colour (0xff141414), 2));

    // The labels are drawn in the product's text colour.
    const auto masterLabel = image.getClippedImage ({ 1224, 33, 64, 12 });
    bool hasText = false;
    for (int y = 0; y < masterLabel.getHeight(); ++y)
        for (int x = 0; x < masterLabel.getWidth(); ++x)
            hasText = hasText || colourNear (masterLabel.getPixelAt (x, y), juce::Colour (0xffbec0c3), 30);
    EXPECT_TRUE (hasText);
}

//==============================================================================
// An editor's sample display and its dozen sample squares read their waveforms on one
// thread, shared with every other open editor and ended, and waited for, with the last.
// Closing an editor so waits for at most one thread, and never for one per thumbnail.
TEST (EditorWindow, TheOpenEditorsThumbnailsReadOnOneThreadThatEndsWithTheLast)
{
    const auto before = thumbnailThreads();
    const auto threadsAre = [before] (int expected)
    {
        return testsupport::runMessageLoopUntil ([&] { return thumbnailThreads() == before + expected; });
    };

    auto p = editortest::makeProcessor();
    auto q = editortest::makeProcessor();
    const auto file = testsupport::makeTempFolder ("thumbs").getChildFile ("hits.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeHits ({ 0, 22050 }, 44100, 44100.0), 44100.0));

    auto a = std::unique_ptr<VeltrinCutwynAudioProcessorEditor> (
        dynamic_cast<VeltrinCutwynAudioProcessorEditor*> (p->createEditorIfNeeded()));
    ASSERT_NE (a, nullptr);

    // The loop's waveform is read, so the reading thread has run; still it is the only one.
    ASSERT_TRUE (enginetest::loadAndWait (p->loopSample, file));
    auto& displayA = a->getMainUI()->getSlicerDisplay().getSampleDisplay();
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return displayA.getThumbnail().isFullyLoaded()
                                                             && displayA.getThumbnail().getTotalLength() > 0.9; }));
    EXPECT_TRUE (threadsAre (1)) << thumbnailThreads() - before << " threads";

    auto b = std::unique_ptr<VeltrinCutwynAudioProcessorEditor> (
        dynamic_cast<VeltrinCutwynAudioProcessorEditor*> (q->createEditorIfNeeded()));
    ASSERT_NE (b, nullptr);
    EXPECT_TRUE (threadsAre (1)) << thumbnailThreads() - before << " threads";

    // The first editor closed, the second one's thumbnails still read on the thread.
    a.reset();
    EXPECT_TRUE (threadsAre (1));
    ASSERT_TRUE (enginetest::loadAndWait (q->loopSample, file));
    auto& displayB = b->getMainUI()->getSlicerDisplay().getSampleDisplay();
    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return displayB.getThumbnail().isFullyLoaded()
                                                             && displayB.getThumbnail().getTotalLength() > 0.9; }));

    b.reset();
    EXPECT_TRUE (threadsAre (0));
}
