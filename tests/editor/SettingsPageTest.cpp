/*
 * Drives the settings page inside a real editor and compares three places after each choice: the
 * page's controls, the processor's fields and the XML files in the content folder. The page reads
 * those files when it is shown, so a test that changes a file by hand has to open the page again
 * before looking at the controls. Button clicks are posted and need the message loop to run, while
 * the combo boxes are set with a synchronous notification and can be checked at once. Each test
 * makes its own processor, which has to outlive the editors opened on it.
 */
#include "EditorTestSupport.h"
#include "editor/MainUI.h"
#include "editor/VeltrinCutwynAudioProcessorEditor.h"
#include "sample/EngineTestSupport.h"
#include "support/TestSupport.h"

namespace
{
using Option = SettingsComponent::Option;

// Borrows the processor and owns only the editor, so a test can close one editor and open another
// on the same processor to see what lasts.
struct OpenEditor
{
    explicit OpenEditor (VeltrinCutwynAudioProcessor& p) : editor (std::make_unique<VeltrinCutwynAudioProcessorEditor> (p)) {}

    MainUI& main() { return *editor->getMainUI(); }
    SettingsComponent& page() { return main().getSettingsPage(); }

    // "Settings..." clicked on: the page reads the files again and shows.
    void open()
    {
        // A click on a pressed button would close the page, so an open page first gets a click
        // that closes it. Both clicks are queued and delivered in order by the loop below: off,
        // then on.
        if (main().getSettingsButton().getToggleState())
            main().getSettingsButton().triggerClick();

        main().getSettingsButton().triggerClick();
        testsupport::runMessageLoop (10);
    }

    std::unique_ptr<VeltrinCutwynAudioProcessorEditor> editor;
};

// Gives the path only. The file need not exist, and the tests write, delete or spoil it through
// this.
juce::File settingsFile (VeltrinCutwynAudioProcessor& p)
{
    return p.getPluginState().getContentFolder().getChildFile ("Settings.txt");
}

juce::File guiSizeFile (VeltrinCutwynAudioProcessor& p)
{
    return p.getPluginState().getContentFolder().getChildFile ("GUISize.txt");
}

// Finds the item by its visible text. With no match the box stays as it is, and the caller's
// checks on the new size fail.
void chooseGuiSize (SettingsComponent& page, const juce::String& text)
{
    for (int i = 0; i < page.guiSizeBox.getNumItems(); ++i)
        if (page.guiSizeBox.getItemText (i) == text)
            page.guiSizeBox.setSelectedItemIndex (i, juce::sendNotificationSync);
}

// A ComboBox notifies only when the selection changes, so choosing the id already selected would
// run no handler.
void chooseQuality (SettingsComponent& page, int id)
{
    page.qualityBox.setSelectedId (id, juce::sendNotificationSync);
}

// Counts stretches as they start. The counter is atomic, so it can be read here whichever thread
// makes the callback.
struct StretchStarts : OfflineZTXStretch::Listener
{
    void stretchStarted (Sample*, OfflineZTXStretch*) override { ++starts; }
    std::atomic<int> starts { 0 };
};
} // namespace

TEST (SettingsPage, OpensOverTheLayoutAndClosesThroughBack)
{
    auto p = editortest::makeProcessor();
    OpenEditor e (*p);
    auto& page = e.page();
    auto& settings = e.main().getSettingsButton();

    EXPECT_FALSE (page.isVisible());
    EXPECT_EQ (page.getParentComponent(), &e.main());
    EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (0, 0, 2776, 1768));
    // A later child is drawn in front, so the higher index is what lets the page cover the
    // sequencer.
    EXPECT_GT (e.main().getIndexOfChildComponent (&page), e.main().getIndexOfChildComponent (&e.main().getSequencerArea()));

    // Set before the click, so that the label filled in on opening has a known version to show: 4
    // and 5 give "4.5".
    e.main().glMajor = 4;
    e.main().glMinor = 5;
    settings.triggerClick();
    testsupport::runMessageLoop (10);
    EXPECT_TRUE (page.isVisible());
    EXPECT_EQ (page.openGLVersionLabel.getText(), "OpenGL Version: 4.5");
    EXPECT_EQ (page.openGLVersionLabel.getBounds(), juce::Rectangle<int> (1096, 1632, 704, 88));

    // "Settings..." again closes it; back closes it and releases "Settings...".
    settings.triggerClick();
    testsupport::runMessageLoop (10);
    EXPECT_FALSE (page.isVisible());

    settings.triggerClick();
    testsupport::runMessageLoop (10);
    page.backButton.triggerClick();
    testsupport::runMessageLoop (10);
    EXPECT_FALSE (page.isVisible());
    // If "Settings..." stayed pressed after back, the next click would release it instead of
    // opening the page.
    EXPECT_FALSE (settings.getToggleState());
    EXPECT_FALSE (page.backButton.getToggleState());

    // "Open..." shows the content folder that holds the preset banks.
    juce::File shown;
    // Replaces the hook that would open the system's file manager, and keeps the folder it was
    // given.
    page.showInFileManager = [&shown] (const juce::File& f) { shown = f; };
    page.openButton.triggerClick();
    testsupport::runMessageLoop (10);
    EXPECT_EQ (shown, p->getPluginState().getPresetsRoot().getParentDirectory());

    // A few places of the layout table.
    struct Case { juce::Component* c; juce::Rectangle<int> bounds; };

    for (const auto& c : { Case { &page.titleLabel, { 968, 104, 833, 72 } }, Case { &page.backButton, { 1968, 64, 568, 104 } },
                           Case { &page.authorEditor, { 1392, 280, 480, 54 } }, Case { &page.guiSizeBox, { 1400, 568, 480, 64 } },
                           Case { &page.optionToggles[Option::drumStems], { 1393, 1086, 480, 64 } },
                           Case { &page.optionLabels[Option::linkKeys], { 504, 987, 854, 49 } },
                           Case { &page.contentFolderLabel, { 896, 1216, 464, 49 } } })
        EXPECT_EQ (c.c->getBounds(), c.bounds) << c.c->getName();
}

TEST (SettingsPage, GuiSizeGoesThroughTheEditorAndLasts)
{
    auto p = editortest::makeProcessor();

    {
        OpenEditor e (*p);
        e.open();
        chooseGuiSize (e.page(), "125%");

        auto guiSize = juce::parseXML (guiSizeFile (*p));
        ASSERT_NE (guiSize, nullptr);
        EXPECT_TRUE (guiSize->hasTagName ("GUISize"));
        // The stored scale is half the shown percentage: 125% gives 1.25 / 2 = 0.625, and 50%
        // further down gives 0.25.
        EXPECT_DOUBLE_EQ (guiSize->getDoubleAttribute ("scale"), 0.625);

        // The layout is 2776 by 1768, so at 0.625 the editor is 1735 by 1105.
        EXPECT_EQ (e.editor->getWidth(), 1735);
        EXPECT_EQ (e.editor->getHeight(), 1105);
        EXPECT_EQ (p->editorWidth.load(), 1735);
        EXPECT_EQ (p->editorHeight.load(), 1105);
        EXPECT_DOUBLE_EQ ((double) p->getPluginState().getProperty ("uiRatio"), 0.625);
        // The components keep their layout coordinates and the transform shrinks them, by the same
        // factor across and down.
        EXPECT_FLOAT_EQ (e.main().getTransform().mat00, 0.625f);
        EXPECT_FLOAT_EQ (e.main().getTransform().mat11, 0.625f);

        // Shown again, the box reads the stored scale.
        e.open();
        // The text made from the stored scale has a decimal, so it equals no item's text ("125%")
        // and the selected id is 0.
        EXPECT_EQ (e.page().guiSizeBox.getText(), "125.0%");
        EXPECT_EQ (e.page().guiSizeBox.getSelectedId(), 0);
    }

    // A new editor and the host state keep the size.
    {
        // The first editor is gone by now, so the size has to come from what outlived it.
        OpenEditor e (*p);
        EXPECT_EQ (e.editor->getWidth(), 1735);
        EXPECT_EQ (e.editor->getHeight(), 1105);

        e.open();
        chooseGuiSize (e.page(), "50%");
        // 2776 * 0.25 = 694 and 1768 * 0.25 = 442.
        EXPECT_EQ (e.editor->getWidth(), 694);
        EXPECT_EQ (e.editor->getHeight(), 442);
        EXPECT_DOUBLE_EQ (juce::parseXML (guiSizeFile (*p))->getDoubleAttribute ("scale"), 0.25);
    }

    juce::MemoryBlock hostState;
    p->getStateInformation (hostState);
    // A second processor that gets only the saved state, as when a host loads a project.
    auto q = editortest::makeProcessor();
    q->setStateInformation (hostState.getData(), (int) hostState.getSize());
    OpenEditor restored (*q);
    EXPECT_EQ (restored.editor->getWidth(), 694);
    EXPECT_EQ (restored.editor->getHeight(), 442);

    // Without "GUISize.txt" the box shows "100%"; every item maps to its scale.
    guiSizeFile (*q).deleteFile();
    restored.open();
    // Id 0 shows that "100%" is the box's placeholder text and not a chosen item.
    EXPECT_EQ (restored.page().guiSizeBox.getSelectedId(), 0);
    EXPECT_EQ (restored.page().guiSizeBox.getTextWhenNothingSelected(), "100%");

    // In the order of the box's items, so a new or moved item needs its scale at the same place
    // here.
    const double scales[] = { 0.25, 0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.625, 0.7, 0.75, 0.875, 1.0 };
    auto& box = restored.page().guiSizeBox;
    // An ASSERT, because the loop below indexes twelve scales and twelve items.
    ASSERT_EQ (box.getNumItems(), 12);

    for (int i = 0; i < 12; ++i)
        EXPECT_DOUBLE_EQ (SettingsComponent::scaleForGuiSizeItem (box.getItemText (i)), scales[i]) << box.getItemText (i);
}

TEST (SettingsPage, QualityIsStoredAndRestretchesTheLoop)
{
    auto p = editortest::makeProcessor();
    OpenEditor e (*p);
    auto& page = e.page();

    // A fresh installation: "Good" as text, no item selected.
    settingsFile (*p).replaceWithText ("<Settings/>");
    e.open();
    EXPECT_EQ (page.qualityBox.getText(), "Good");
    // The items carry longer texts such as "Good (Fast)", so plain "Good" matches none of them.
    EXPECT_EQ (page.qualityBox.getSelectedId(), 0);

    const auto file = testsupport::makeTempFolder ("loop").getChildFile ("tone.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeSine (220.0, 44100.0, 1.0), 44100.0));
    ASSERT_TRUE (enginetest::loadAndWait (p->loopSample, file));
    // The stretch begun by loading has to end before the listener is added, or its start could be
    // counted with those of the choices.
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return p->offlineStretch.getProgress() >= 1.0f; }, 20000));

    StretchStarts starts;
    p->offlineStretch.addListener (&starts);

    struct Case { int id; const char* stored; int quality; };

    // Every step differs from the one before, so each sends a notification. The last one is id 2,
    // which the reopened page has to show at the end. The engine's quality is 300 plus the id.
    for (const auto& c : { Case { 1, "Good (Fast)", 301 }, Case { 3, "Best (Slow)", 303 }, Case { 2, "Better (Slower)", 302 } })
    {
        // Taken before each choice, so the check below demands exactly one new stretch. It is read
        // straight after the choice, so the start has to be reported within the notification.
        const int before = starts.starts.load();
        chooseQuality (page, c.id);
        EXPECT_EQ (juce::parseXML (settingsFile (*p))->getStringAttribute ("Quality"), c.stored);
        EXPECT_EQ (p->offlineStretch.getQuality(), c.quality);
        EXPECT_EQ (starts.starts.load(), before + 1) << c.stored;
    }

    // The counter is destroyed before the processor, so it must not stay registered with the
    // processor's stretch.
    p->offlineStretch.removeListener (&starts);

    // Shown again, the stored item is selected.
    e.open();
    EXPECT_EQ (page.qualityBox.getSelectedId(), 2);
}

TEST (SettingsPage, OptionsReadTheirDefaultsAndWriteOnlyIntoAReadableFile)
{
    auto p = editortest::makeProcessor();
    OpenEditor e (*p);
    auto& page = e.page();
    const auto file = settingsFile (*p);

    // A file without the keys: "LinkPitch" reads as on, the others off.
    file.replaceWithText ("<Settings Author=\"Ann\"/>");
    e.open();
    EXPECT_EQ (page.authorEditor.getText(), "Ann");

    // The comparison is the expected state itself: true for linkPitch, false for every other
    // option.
    for (int i = 0; i < Option::numOptions; ++i)
        EXPECT_EQ (page.optionToggles[i].getToggleState(), i == Option::linkPitch) << SettingsComponent::optionSpecs[i].settingsKey;

    // Each switch sets the processor and stores its key.
    struct Case { Option option; std::function<bool()> processorFlag; };

    // The flags are functions, so each check reads the current value. OpenGL is left to its own
    // test, as it also attaches a renderer.
    const Case cases[] = {
        { Option::append, [&] { return p->appendName; } },
        { Option::linkPitch, [&] { return p->linkPitch; } },
        { Option::beatStarters, [&] { return p->beatStarter; } },
        { Option::linkKeys, [&] { return p->linkSeqSliceStartNote && e.main().getKeys().isStartNoteLinked(); } },
        { Option::drumStems, [&] { return p->exportDrumStems; } },
    };

    for (const auto& c : cases)
    {
        const auto key = SettingsComponent::optionSpecs[c.option].settingsKey;
        auto& toggle = page.optionToggles[c.option];
        // The click flips whatever was read from the file: linkPitch goes from on to off and
        // stores "0", the other four go on and store "1".
        toggle.triggerClick();
        testsupport::runMessageLoop (10);
        EXPECT_EQ (c.processorFlag(), toggle.getToggleState()) << key;
        auto stored = juce::parseXML (file);
        ASSERT_NE (stored, nullptr);
        EXPECT_EQ (stored->getStringAttribute (key), toggle.getToggleState() ? "1" : "0") << key;
        // Shows that the key is set within the existing settings and the file is not started
        // afresh.
        EXPECT_EQ (stored->getStringAttribute ("Author"), "Ann") << "the other settings stay";
    }

    // Without "Settings.txt" the processor changes and nothing is written.
    file.deleteFile();

    for (const auto& c : cases)
    {
        auto& toggle = page.optionToggles[c.option];
        // Flips each option back to its state before the first loop, so both directions are
        // covered for the processor.
        toggle.triggerClick();
        testsupport::runMessageLoop (10);
        EXPECT_EQ (c.processorFlag(), toggle.getToggleState()) << SettingsComponent::optionSpecs[c.option].settingsKey;
        // Storing must not create the file: a missing one stays missing.
        EXPECT_FALSE (file.exists()) << SettingsComponent::optionSpecs[c.option].settingsKey;
    }

    // An unreadable file is left alone by the switches...
    file.replaceWithText ("this is not xml");
    page.optionToggles[Option::drumStems].triggerClick();
    testsupport::runMessageLoop (10);
    EXPECT_EQ (file.loadFileAsString(), "this is not xml");

    // ...and kept aside when an author is entered; an empty author changes nothing.
    page.authorEditor.setText ({}, false);
    // Calls the handler directly in place of a key press. The text was set without a change
    // message, so nothing else reacts to it.
    page.authorEditor.onReturnKey();
    EXPECT_EQ (file.loadFileAsString(), "this is not xml");

    page.authorEditor.setText ("Bob", false);
    page.authorEditor.onReturnKey();
    EXPECT_EQ (juce::parseXML (file)->getStringAttribute ("Author"), "Bob");
    // The unreadable text has to survive beside the new file, since entering an author replaces
    // the original.
    EXPECT_EQ (file.getSiblingFile ("Settings.txt.bak").loadFileAsString(), "this is not xml");

    page.authorEditor.setText ({}, false);
    page.authorEditor.onReturnKey();
    EXPECT_EQ (juce::parseXML (file)->getStringAttribute ("Author"), "Bob");
}

TEST (SettingsPage, OpenGLToggleAttachesAndDetaches)
{
    auto p = editortest::makeProcessor();
    // The switches store only into a readable file, so an empty but valid one is needed for the
    // checks of "EnableGUIRenderer".
    settingsFile (*p).replaceWithText ("<Settings/>");
    OpenEditor e (*p);
    e.open();
    auto& gl = e.editor->getOpenGLRender();
    auto& toggle = e.page().optionToggles[Option::openGL];
    // Has to be detached at the start, or the first click would detach and the checks would run
    // the wrong way round.
    ASSERT_FALSE (gl.isAttached());

    toggle.triggerClick();
    testsupport::runMessageLoop (10);
    EXPECT_TRUE (gl.isAttached());
    EXPECT_TRUE (p->showGpuRenderer);
    EXPECT_EQ (juce::parseXML (settingsFile (*p))->getStringAttribute ("EnableGUIRenderer"), "1");

    toggle.triggerClick();
    testsupport::runMessageLoop (10);
    EXPECT_FALSE (gl.isAttached());
    EXPECT_FALSE (p->showGpuRenderer);
    EXPECT_EQ (juce::parseXML (settingsFile (*p))->getStringAttribute ("EnableGUIRenderer"), "0");
}

TEST (SettingsPage, HeadlessPicture)
{
    auto p = editortest::makeProcessor();
    OpenEditor e (*p);
    e.open();

    const auto image = editortest::paint (e.page());
    EXPECT_TRUE (editortest::writePng (image, "settings_page"));
    // An ASSERT, because the pixels below are given in full layout coordinates.
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 2776, 1768));

    // The veil over the layout, the panel and the two boxes behind the GUI-size and
    // OpenGL rows.
    EXPECT_TRUE (editortest::colourNear (image.getPixelAt (100, 100), juce::Colour (0xc3000000), 2));
    // Alpha 0xff: the panel is opaque and lets nothing of the layout through.
    EXPECT_TRUE (editortest::colourNear (image.getPixelAt (300, 800), juce::Colour (0xff141414), 2));
    EXPECT_TRUE (editortest::colourNear (image.getPixelAt (1395, 548), juce::Colour (0xff3e3e3e), 2));

    // Over the layout: the page covers it, darkened.
    EXPECT_TRUE (editortest::writePng (editortest::paint (*e.editor), "settings_page_in_editor"));
}
