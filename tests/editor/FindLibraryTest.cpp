/*
 * Hands folders straight to the locator that an editor shows when the plugin state starts without
 * content, and checks what changes and what stays. A processor is started without content, a
 * MainUI is built on its state, and folderChosen is called in place of a file dialog, with the
 * message boxes diverted into a vector. A refused folder or a failed write must leave the state,
 * the location file and the preset browser as they were. An accepted folder must reach the state,
 * both browsers and a processor started later. Since the location file outlives a processor, it is
 * deleted wherever a later start has to find no content again.
 */
#include "EditorTestSupport.h"
#include "browsers/FindLibraryComponent.h"
#include "editor/MainUI.h"
#include "support/TestSupport.h"

using veltrin::FindLibraryComponent;

namespace
{
struct Box { juce::String title, message; };

// Catches the locator's boxes instead of showing them.
void catchBoxes (FindLibraryComponent& locator, std::vector<Box>& boxes)
{
    // The callback keeps a reference to the vector, so the vector has to stay alive for as long as
    // the locator may still report something.
    locator.showMessageBox = [&boxes] (const juce::MessageBoxOptions& o)
    {
        boxes.push_back ({ o.getTitle(), o.getMessage() });
    };
}

// A content folder as the locator accepts it, with the given preset banks.
juce::File makeContentFolder (const juce::String& name, const juce::StringArray& banks)
{
    auto folder = testsupport::makeTempFolder (name);
    // Settings.txt has to be a file and Preset Banks a folder. With either one absent, or with a
    // folder named Settings.txt, the locator turns the choice down.
    folder.getChildFile ("Settings.txt").replaceWithText ("<Settings/>");
    folder.getChildFile ("Preset Banks").createDirectory();

    // Preset Banks was made before this loop, so an empty list of banks still gives a folder with
    // the required layout.
    for (auto& bank : banks)
        folder.getChildFile ("Preset Banks").getChildFile (bank).createDirectory();

    return folder;
}

// A processor started in a HOME without content, as a first start after the content moved.
std::unique_ptr<VeltrinCutwynAudioProcessor> makeProcessorWithoutContent()
{
    auto p = std::make_unique<VeltrinCutwynAudioProcessor>();
    // EXPECT instead of ASSERT, because the fatal gtest macros return without a value and so can't
    // be used in a function that returns a pointer.
    EXPECT_TRUE (p->getPluginState().isContentMissing());
    return p;
}
} // namespace

TEST (FindLibrary, RefusesFoldersThatAreNotContent)
{
    auto p = makeProcessorWithoutContent();
    MainUI main (p->getPluginState());
    auto* locator = main.getFindLibrary();
    ASSERT_NE (locator, nullptr);
    std::vector<Box> boxes;
    catchBoxes (*locator, boxes);

    // Three near misses: one has the settings file but no banks folder, one has both names but
    // Settings.txt is itself a folder, and one has banks but no settings. The loop adds a fourth
    // path that was not created.
    auto noBanks = testsupport::makeTempFolder ("noBanks");
    noBanks.getChildFile ("Settings.txt").replaceWithText ("<Settings/>");
    auto settingsIsFolder = testsupport::makeTempFolder ("settingsFolder");
    settingsIsFolder.getChildFile ("Settings.txt").createDirectory();
    settingsIsFolder.getChildFile ("Preset Banks").createDirectory();
    auto noSettings = testsupport::makeTempFolder ("noSettings");
    noSettings.getChildFile ("Preset Banks").createDirectory();
    // Taken before the first refusal, so the loop can show that no refused folder replaced it,
    // whatever the state names while content is missing.
    const auto contentBefore = p->getPluginState().getContentFolder();

    for (auto& folder : { noBanks, settingsIsFolder, noSettings, testsupport::tempHome().getChildFile ("gone") })
    {
        SCOPED_TRACE (folder.getFullPathName());
        // Cleared for each folder, so that the size of 1 below means one box for this refusal and
        // not a running total.
        boxes.clear();
        EXPECT_FALSE (locator->folderChosen (folder));
        ASSERT_EQ (boxes.size(), 1u);
        EXPECT_EQ (boxes[0].title, "Wrong Folder!");
        // The path follows the three dots without a space, so a folder /a/b reads "...at .../a/b".
        EXPECT_EQ (boxes[0].message, "Did not find the content at ..." + folder.getFullPathName());
        EXPECT_FALSE (p->getPluginState().getContentLocationFile().exists());
        EXPECT_EQ (p->getPluginState().getContentFolder(), contentBefore);
        EXPECT_TRUE (p->getPluginState().isContentMissing());
        // The locator stays a visible child of the editor, which leaves the user free to choose
        // another folder.
        EXPECT_EQ (locator->getParentComponent(), &main);
        EXPECT_TRUE (locator->isVisible());
    }
}

TEST (FindLibrary, AcceptedFolderIsRememberedAndBothEditorsFollowIt)
{
    auto p = makeProcessorWithoutContent();
    auto& state = p->getPluginState();
    // Held by a pointer so that this editor can be destroyed halfway through, before a second one
    // is built on the same state.
    auto main = std::make_unique<MainUI> (state);
    auto* locator = main->getFindLibrary();
    ASSERT_NE (locator, nullptr);
    EXPECT_EQ (locator->getBounds(), juce::Rectangle<int> (0, 0, 2776, 1768));
    // JUCE paints children in index order, so the last index puts the locator in front of the rest
    // of the editor.
    EXPECT_EQ (main->getIndexOfChildComponent (locator), main->getNumChildComponents() - 1);
    EXPECT_TRUE (main->getPresetBrowser().getBankNames().isEmpty());

    std::vector<Box> boxes;
    catchBoxes (*locator, boxes);

    // A path with characters that XML must escape still reads back whole.
    const auto content = makeContentFolder ("moved & \"quoted\"", { "Gamma", "beta" });
    // Made in the reverse of the expected order, so the sorted names checked below can't simply
    // come from the order of creation.
    for (auto* bank : { "Other", "Factory" })
        content.getChildFile ("Samples").getChildFile (bank).createDirectory();
    // The sample banks exist on disk by now, yet the browser lists nothing until the folder is
    // chosen.
    EXPECT_TRUE (main->getSampleBrowser().getBankNames().isEmpty());
    ASSERT_TRUE (locator->folderChosen (content));
    EXPECT_TRUE (boxes.empty());

    juce::MemoryBlock written;
    // Loaded as raw bytes, because the comparison covers the XML header, the blank line and the
    // CRLF line ends as well as the element.
    ASSERT_TRUE (state.getContentLocationFile().loadFileAsData (written));
    EXPECT_EQ (state.getContentLocationFile().getFileName(), "Cutwyn Data Location.txt");
    EXPECT_EQ (state.getContentLocationFile().getParentDirectory().getFileName(), "Veltrin Audio");
    // The expected element goes through JUCE's own XML writer, so the & and the quotes in the path
    // are escaped as the file needs them.
    juce::XmlElement expectedElement ("Data");
    expectedElement.setAttribute ("Location", content.getFullPathName());
    const auto expected = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n")
                        + expectedElement.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()) + "\r\n";
    EXPECT_EQ (written.toString(), expected);
    // Compares the path in plain text down to the parent folder. The chosen folder's own name
    // holds characters that appear escaped in the file.
    EXPECT_TRUE (expected.contains ("<Data Location=\"" + content.getParentDirectory().getFullPathName()));

    EXPECT_EQ (state.getContentFolder(), content);
    EXPECT_EQ (state.getPresetsRoot(), content.getChildFile ("Preset Banks"));
    EXPECT_EQ (state.getPresetExtension(), "cutwyn");
    EXPECT_FALSE (state.isContentMissing());
    // The order ignores case: compared by character code, "Gamma" would come before "beta".
    EXPECT_EQ (main->getPresetBrowser().getBankNames(), juce::StringArray ({ "beta", "Gamma" }));
    EXPECT_EQ (main->getPresetBrowser().getPresetsRoot(), content.getChildFile ("Preset Banks"));
    EXPECT_EQ (main->getSampleBrowser().getBankNames(), juce::StringArray ({ "Factory", "Other" }));
    EXPECT_EQ (main->getSampleBrowser().getCurrentBank(), "Factory");
    EXPECT_EQ (main->getSampleBrowser().getContentsList().getDirectory(),
               content.getChildFile ("Samples").getChildFile ("Factory"));

    // The locator is gone from this editor, and a new editor opens without it.
    EXPECT_EQ (locator->getParentComponent(), nullptr);
    EXPECT_FALSE (locator->isVisible());
    // The locator pointer was taken from this editor, so its last use has to come before the
    // reset.
    main.reset();
    MainUI again (state);
    EXPECT_EQ (again.getFindLibrary(), nullptr);

    // A new start finds the folder through the data-location file.
    VeltrinCutwynAudioProcessor restarted;
    EXPECT_FALSE (restarted.getPluginState().isContentMissing());
    EXPECT_EQ (restarted.getPluginState().getContentFolder(), content);
    EXPECT_EQ (restarted.getPluginState().getPresetsRoot(), content.getChildFile ("Preset Banks"));
    // The restarted processor needed this file. It is removed now so that a later start finds no
    // content again.
    state.getContentLocationFile().deleteFile();
}

TEST (FindLibrary, FailedWriteKeepsEverythingAndAsksToTryAgain)
{
    auto p = makeProcessorWithoutContent();
    auto& state = p->getPluginState();
    MainUI main (state);
    auto* locator = main.getFindLibrary();
    ASSERT_NE (locator, nullptr);
    std::vector<Box> boxes;
    catchBoxes (*locator, boxes);

    // The maker's folder is a file, so the data-location file can't be made in it.
    const auto base = state.getContentLocationFile().getParentDirectory();
    // The name must be free before a file can take the folder's place, and the parent must exist
    // for that file to be written.
    base.deleteRecursively();
    ASSERT_TRUE (base.getParentDirectory().createDirectory());
    ASSERT_TRUE (base.replaceWithText ("in the way"));
    const auto contentBefore = state.getContentFolder();
    const auto presetsBefore = state.getPresetsRoot();

    // The folder itself is a proper content folder, so the choice passes the layout check and
    // fails at the write, which is why the box has the saving title.
    EXPECT_FALSE (locator->folderChosen (makeContentFolder ("content", { "Drums" })));
    ASSERT_EQ (boxes.size(), 1u);
    EXPECT_EQ (boxes[0].title, "Saving Location Data Failed!");
    EXPECT_TRUE (boxes[0].message.endsWith ("Please try again."));
    // The file in the way keeps its text, so the failed write didn't replace it.
    EXPECT_EQ (base.loadFileAsString(), "in the way");
    EXPECT_EQ (state.getContentFolder(), contentBefore);
    EXPECT_EQ (state.getPresetsRoot(), presetsBefore);
    EXPECT_TRUE (state.isContentMissing());
    // "Drums" exists in the chosen folder but isn't listed: the browser doesn't move to a folder
    // whose location couldn't be stored.
    EXPECT_TRUE (main.getPresetBrowser().getBankNames().isEmpty());
    EXPECT_EQ (locator->getParentComponent(), &main);
    base.deleteFile();
}

TEST (FindLibrary, PaintsItsPageOverTheEditor)
{
    auto p = makeProcessorWithoutContent();
    MainUI main (p->getPluginState());
    auto* locator = main.getFindLibrary();
    ASSERT_NE (locator, nullptr);
    EXPECT_EQ (locator->getLocateButton().getBounds(), juce::Rectangle<int> (745, 1337, 1280, 116));
    EXPECT_EQ (locator->getLocateButton().getButtonText(), "Locate the folder containing the \"Cutwyn\" Content...");

    const auto image = editortest::paint (main);
    EXPECT_TRUE (editortest::colourNear (image.getPixelAt (5, 5), juce::Colour (0xff0f0f0f)));
    // The title in orange, the lines below in white, nothing of the layout beneath.
    const auto title = image.getClippedImage ({ 379, 219, 2038, 129 });
    EXPECT_FALSE (editortest::inkBounds (title, juce::Colour (0xff0f0f0f)).isEmpty());
    // This band lies between the title, which ends at 219 + 129 = 348, and the lines that start at
    // 527. Ink here would be the editor's layout showing through.
    EXPECT_EQ (editortest::inkBounds (image.getClippedImage ({ 0, 400, 2776, 100 }), juce::Colour (0xff0f0f0f)),
               juce::Rectangle<int>());
    EXPECT_FALSE (editortest::inkBounds (image.getClippedImage ({ 13, 527, 2756, 77 }),
                                         juce::Colour (0xff0f0f0f)).isEmpty());
    EXPECT_TRUE (editortest::writePng (image, "content_locator"));
}

// After the content was located anew the browser lists a bank that exists: the one the
// state names when it is there, else the first; never the presets root itself.
TEST (FindLibrary, TheRelocatedBrowserSelectsTheStoredBankOrTheFirstListed)
{
    // With initPreset, an Init.cutwyn is written directly into Preset Banks, outside the banks.
    // The last field is the bank the browser must then show.
    struct Case { const char* name; juce::StringArray banks; bool initPreset; const char* selected; };

    const Case cases[] = {
        { "an Init preset names the root as the bank", { "Gamma", "beta" }, true, "beta" },
        { "the stored bank is missing", { "Gamma", "beta" }, false, "beta" },
        { "the stored bank is there", { "Gamma", "Factory" }, false, "Factory" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeProcessorWithoutContent();
        auto& state = p->getPluginState();
        MainUI main (state);
        std::vector<Box> boxes;
        catchBoxes (*main.getFindLibrary(), boxes);

        const auto content = makeContentFolder ("relocated", c.banks);
        const auto presets = content.getChildFile ("Preset Banks");

        for (auto& bank : c.banks)
        {
            // A preset is a folder with a file of the same name in it. Both banks get the same
            // one, so the preset names alone don't tell which bank is shown.
            const auto deep = presets.getChildFile (bank).getChildFile ("Deep");
            ASSERT_TRUE (deep.createDirectory().wasOk());
            ASSERT_TRUE (juce::XmlElement ("PluginState").writeTo (deep.getChildFile ("Deep.cutwyn")));
        }

        if (c.initPreset)
            ASSERT_TRUE (juce::XmlElement ("PluginState").writeTo (presets.getChildFile ("Init.cutwyn")));

        ASSERT_TRUE (main.getFindLibrary()->folderChosen (content));
        auto& browser = main.getPresetBrowser();
        EXPECT_EQ (browser.getCurrentBank(), c.selected);
        EXPECT_EQ (browser.getPresetNames(), juce::StringArray ({ "Deep" }));
        // The dragged path does tell the banks apart. In the first case it must be Preset
        // Banks/beta/Deep/Deep.cutwynLoop under the content folder.
        EXPECT_EQ (main.presetDragStarted ("Deep"),
                   presets.getChildFile (c.selected).getChildFile ("Deep").getChildFile ("Deep.cutwynLoop").getFullPathName());
        // The next round starts with makeProcessorWithoutContent, which would find this round's
        // folder if the file stayed.
        state.getContentLocationFile().deleteFile();
    }
}
