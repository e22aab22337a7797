#include "EditorTestSupport.h"
#include "browsers/PresetBrowser.h"
#include "editor/MainUI.h"
#include "editor/VeltrinCutwynAudioProcessorEditor.h"
#include "support/ChildTest.h"
#include "support/CommitSteps.h"
#include "support/FileSizeLimit.h"
#include "support/Remount.h"
#include "support/TestSupport.h"
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <unistd.h>
#include "support/SampleSupport.h"

using veltrin::PresetBrowser;

namespace
{
// A box the browser asked to show, answered later by the test.
struct Box
{
    juce::String title, message;
    juce::StringArray buttons;
    std::function<void (int)> answer;
};

struct Recorder : PresetBrowser::Listener
{
    void bankChanged (const juce::File& f) override { banks.add (f); }
    void presetChanged (const juce::File& f) override { presets.add (f); }
    void presetAboutToSave (juce::String, juce::String, juce::String) override { ++aboutToSave; }

    juce::Array<juce::File> banks, presets;
    int aboutToSave = 0;
};

// A processor whose presets root is "Preset Banks" of a fresh content folder, and a
// browser over it made once the test has laid out its banks.
struct Fixture
{
    Fixture()
    {
        state.setPresetFolder (state.getContentFolder().getChildFile ("Preset Banks"), "cutwyn");
        root = state.getPresetsRoot();
        root.createDirectory();
    }

    ~Fixture()
    {
        if (browser != nullptr)
            browser->removeListener (&recorder);
    }

    // Saves the processor's current state as <root>/<bank>/<name>/<name>.cutwyn.
    juce::File savePreset (const juce::String& bank, const juce::String& name, const juce::String& author = {})
    {
        state.setStringValue ("Author", author);
        const auto folder = root.getChildFile (bank).getChildFile (name);
        EXPECT_TRUE (state.savePresetAs (folder)) << name;
        return folder.getChildFile (name + ".cutwyn");
    }

    PresetBrowser& open (const juce::String& bank = {}, const juce::String& preset = {}, const juce::File& favourites = {})
    {
        browser = std::make_unique<PresetBrowser> (root.getFullPathName(), favourites.getFullPathName(), juce::Image(), bank, preset);
        browser->setPluginState (&state);
        browser->setBounds (0, 0, 533, 1768);
        browser->showMessageBox = [this] (const juce::MessageBoxOptions& o, std::function<void (int)> answer)
        {
            juce::StringArray buttons;

            for (int i = 0; i < o.getNumButtons(); ++i)
                buttons.add (o.getButtonText (i));

            boxes.push_back ({ o.getTitle(), o.getMessage(), buttons, std::move (answer) });
        };
        browser->addListener (&recorder);
        return *browser;
    }

    void click (juce::Button& b) { dynamic_cast<juce::Button::Listener*> (b.getParentComponent())->buttonClicked (&b); }

    std::unique_ptr<VeltrinCutwynAudioProcessor> p = editortest::makeProcessor();
    veltrin::PluginState& state = p->getPluginState();
    juce::File root;
    std::unique_ptr<PresetBrowser> browser;
    std::vector<Box> boxes;
    Recorder recorder;
};

// Every file and folder under a tree with its size and modification time: what "nothing
// was written" is checked against.
juce::StringArray snapshot (const juce::File& top)
{
    juce::StringArray lines;

    for (const auto& e : juce::RangedDirectoryIterator (top, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        lines.add (e.getFile().getFullPathName() + " " + juce::String (e.getFileSize()) + " "
                   + juce::String (e.getModificationTime().toMilliseconds()));

    lines.sort (false);
    return lines;
}

// Every file under a tree with a digest of its bytes: what "nothing else was written" is
// checked against.
std::map<juce::String, juce::String> fileBytes (const juce::File& top)
{
    std::map<juce::String, juce::String> files;

    for (const auto& e : juce::RangedDirectoryIterator (top, true, "*", juce::File::findFiles))
        files[e.getFile().getRelativePathFrom (top)] = juce::MD5 (e.getFile()).toHexString();

    return files;
}

// Gives a sample audio of its own, as a loaded loop has.
void giveAudio (Sample& sample)
{
    testsupport::setSampleAudio (sample, testsupport::makeSine (220.0, 44100.0, 0.25), 44100.0);
}
} // namespace

TEST (PresetBrowser, BanksSortIgnoringCaseAndAnUnknownBankGivesTheFirst)
{
    Fixture f;

    for (auto* bank : { "beta", "Alpha", "alpha2" })
        f.savePreset (bank, "P");

    // No preset row is shown as current for a state that came from none of them.
    auto& b = f.open ("Gone", "Gone");
    EXPECT_EQ (b.getBankNames(), juce::StringArray ({ "Alpha", "alpha2", "beta" }));
    EXPECT_EQ (b.getCurrentBank(), "Alpha");
    EXPECT_EQ (b.getCurrentPreset(), "");
    EXPECT_EQ (b.getPresetList().getSelectedRow(), -1);
    EXPECT_TRUE (f.recorder.banks.isEmpty());

    // The bank selector's echo: exactly one notice once the message loop has run.
    testsupport::runMessageLoop (200);
    ASSERT_EQ (f.recorder.banks.size(), 1);
    EXPECT_EQ (f.recorder.banks[0], f.root.getChildFile ("Alpha"));

    // The selector's items follow every rescan, so its index names the current bank.
    f.savePreset ("Aardvark", "Q");
    b.rescan();
    EXPECT_EQ (b.getBankSelector().getNumItems(), 4);
    EXPECT_EQ (b.getBankNames()[b.getBankSelector().getSelectedItemIndex()], "Alpha");
}

TEST (PresetBrowser, WithoutBanksTheListsAreEmptyAndNothingEchoes)
{
    Fixture f;
    auto& b = f.open ("Any", "Any");
    EXPECT_TRUE (b.getBankNames().isEmpty());
    EXPECT_TRUE (b.getPresetNames().isEmpty());
    EXPECT_EQ (b.getCurrentBank(), "");
    EXPECT_EQ (b.getCurrentPreset(), "");
    testsupport::runMessageLoop (200);
    EXPECT_TRUE (f.recorder.banks.isEmpty());
}

TEST (PresetBrowser, PresetArrowsGoOnAcrossBanksAndBankArrowsNeverWrap)
{
    Fixture f;
    f.savePreset ("A", "a1");
    f.savePreset ("A", "a2");
    f.savePreset ("B", "b1");
    f.savePreset ("B", "b2");

    auto& b = f.open ("A", "a2");
    testsupport::runMessageLoop (100);

    struct Step { juce::Button* button; const char* bank; const char* preset; };
    const Step steps[] = {
        { &b.getNextPresetButton(), "B", "b1" },      // past the end of A: the first of B
        { &b.getNextPresetButton(), "B", "b2" },
        { &b.getNextPresetButton(), "B", "b1" },      // the last bank: back to its first
        { &b.getPreviousPresetButton(), "A", "a2" },  // before the start of B: the last of A
        { &b.getPreviousPresetButton(), "A", "a1" },
        { &b.getPreviousPresetButton(), "A", "a2" },  // the first bank: on to its last
        { &b.getPreviousBankButton(), "A", "a2" },    // the bank arrows stop at either end
        { &b.getNextBankButton(), "B", "a2" },
        { &b.getNextBankButton(), "B", "a2" },
    };

    for (const auto& s : steps)
    {
        f.click (*s.button);
        EXPECT_EQ (b.getCurrentBank(), s.bank) << s.button->getTooltip();
        EXPECT_EQ (b.getCurrentPreset(), s.preset) << s.button->getTooltip();

        // Presets moved to are loaded.
        if (s.button == &b.getNextPresetButton() || s.button == &b.getPreviousPresetButton())
            EXPECT_EQ (f.state.getPresetName(), s.preset);
    }

    // The bank list's keys stop at either end too.
    auto& banks = b.getBankList();
    const juce::KeyPress down (juce::KeyPress::downKey), up (juce::KeyPress::upKey);

    for (const auto& [key, bank] : { std::pair { down, "B" }, std::pair { up, "A" }, std::pair { up, "A" }, std::pair { down, "B" } })
    {
        EXPECT_TRUE (banks.keyPressed (key));
        EXPECT_EQ (b.getCurrentBank(), bank);
    }
}

TEST (PresetBrowser, NamesAreTheFoldersWholeNames)
{
    Fixture f;

    for (auto* name : { "Base", ".hidden", "Beat", "NoBeat" })
        f.savePreset ("Bank", name);

    f.root.getChildFile ("Bank/Beat/Beat.cutwynBeat").create();
    f.root.getChildFile ("Bank/NoBeat/NoBeat.cutwynBeat").createDirectory();

    auto& b = f.open ("Bank", "Base");
    f.click (b.getSaveButton());
    ASSERT_TRUE (b.getSavePanel().isVisible());
    EXPECT_EQ (f.recorder.aboutToSave, 1);
    b.getSavePanel().getNameEditor().setText ("Lead 1.5");
    f.click (b.getSavePanel().getSaveNewButton());

    EXPECT_TRUE (f.root.getChildFile ("Bank/Lead 1.5/Lead 1.5.cutwyn").existsAsFile());
    EXPECT_EQ (b.getPresetNames(), juce::StringArray ({ ".hidden", "Base", "Beat", "Lead 1.5", "NoBeat" }));
    EXPECT_EQ (b.getBeatRows(), juce::Array<int> ({ 2 }));
    EXPECT_EQ (b.getCurrentPreset(), "Lead 1.5");

    b.selectPreset ("Base", true);
    b.selectPreset ("Lead 1.5", true);
    EXPECT_EQ (f.state.getPresetName(), "Lead 1.5");
    EXPECT_EQ (f.state.getCurrentPresetFile(), f.root.getChildFile ("Bank/Lead 1.5/Lead 1.5.cutwyn"));
    EXPECT_EQ (f.recorder.presets.getLast(), f.root.getChildFile ("Bank/Lead 1.5"));
}

TEST (SavePresetComponent, AuthorIsFilledOrExtendedFromTheSettings)
{
    Fixture f;
    f.savePreset ("Bank", "P");
    auto& b = f.open ("Bank", "P");
    auto& panel = b.getSavePanel();

    struct Case { bool appendName; const char* preset; const char* settings; const char* result; };

    for (const auto& c : { Case { true, "South", "North", "South | North" },
                           Case { true, "South | North", "North", "South | North" },   // a second save
                           Case { true, "South | North", "Nor", "South | North" },
                           Case { true, "", "North", "North" },
                           Case { true, "South", "", "South" },
                           Case { false, "South", "North", "South" } })
    {
        f.p->appendName = c.appendName;
        f.state.writeSettingsAttribute ("Author", c.settings, true);
        f.state.setStringValue ("Author", c.preset);
        panel.setup (&f.state, &b.getCurrentBank(), "P", ".cutwyn");
        panel.appendAuthor();
        EXPECT_EQ (f.state.getStringValue ("Author"), c.result) << c.preset << " + " << c.settings;
    }
}

TEST (SavePresetComponent, ShowsWhatTheCurrentPresetAllows)
{
    Fixture f;
    f.savePreset ("Bank", "P");
    auto& b = f.open ("Bank", "P");
    auto& panel = b.getSavePanel();

    const auto shown = [&panel]
    {
        juce::StringArray names;

        for (auto* c : panel.getChildren())
            if (c->isVisible() && c->getBounds().intersects (panel.getLocalBounds()))
                names.add (c->getName().isNotEmpty() ? c->getName() : juce::String ("field"));

        return names.joinIntoString (",");
    };

    f.p->beatStarter = true;
    f.click (b.getSaveButton());
    EXPECT_EQ (shown(), "Override Current Preset?,Save New Preset,field,< Cancel/Back,Save as Beat Starter,Override,Save New");
    EXPECT_EQ (panel.getNameEditor().getText(), "P");

    // A second click hides it without saving.
    f.click (b.getSaveButton());
    EXPECT_FALSE (panel.isVisible());

    // "Init" leaves no current preset: only a new one can be saved, nothing overwrites P.
    const auto before = f.root.getChildFile ("Bank/P/P.cutwyn").loadFileAsString();
    f.click (b.getInitButton());
    EXPECT_EQ (b.getCurrentPreset(), "");
    EXPECT_EQ (f.state.getCurrentPresetFile(), juce::File());
    f.click (b.getSaveButton());
    EXPECT_EQ (shown(), "field,< Cancel/Back,Save New");
    f.click (panel.getOverrideButton());
    EXPECT_EQ (f.root.getChildFile ("Bank/P/P.cutwyn").loadFileAsString(), before);
    EXPECT_FALSE (f.state.saveBeatStarter());
}

TEST (SavePresetComponent, OverrideKeepsTheBeatStarterAndSaveNewAsksBeforeReplacing)
{
    Fixture f;
    const auto preset = f.savePreset ("Bank", "P", "plain");
    ASSERT_TRUE (f.state.saveBeatStarter());
    const auto beat = preset.withFileExtension (".cutwynBeat");
    auto& b = f.open ("Bank", "P");
    auto& panel = b.getSavePanel();

    // A loaded beat starter goes back into its own file.
    b.loadBeatStarter ("P");
    f.state.setStringValue ("Author", "beat author");
    f.click (b.getSaveButton());
    f.click (panel.getOverrideButton());
    EXPECT_TRUE (beat.loadFileAsString().contains ("beat author"));
    EXPECT_FALSE (preset.loadFileAsString().contains ("beat author"));
    EXPECT_TRUE (f.boxes.empty());

    // "Save New" under a taken name asks; "Cancel" keeps the preset.
    b.selectPreset ("P", true);
    f.state.setStringValue ("Author", "new author");
    f.click (b.getSaveButton());
    panel.getNameEditor().setText ("  P ");
    f.click (panel.getSaveNewButton());
    ASSERT_EQ (f.boxes.size(), 1u);
    EXPECT_EQ (f.boxes[0].title, "Replace Preset?");
    EXPECT_EQ (f.boxes[0].buttons, juce::StringArray ({ "Replace", "Cancel" }));
    f.boxes[0].answer (2);
    EXPECT_FALSE (preset.loadFileAsString().contains ("new author"));
    f.boxes[0].answer (1);
    EXPECT_TRUE (preset.loadFileAsString().contains ("new author"));

    // A save lands at <root>/<bank>/<name>/<name>.cutwyn.
    f.click (b.getSaveButton());
    panel.getNameEditor().setText ("Other");
    f.click (panel.getSaveNewButton());
    EXPECT_TRUE (f.root.getChildFile ("Bank/Other/Other.cutwyn").existsAsFile());
    EXPECT_EQ (f.boxes.size(), 1u);
}

TEST (PresetBrowser, HostileNamesWriteNothingAndSayWhy)
{
    Fixture f;
    f.savePreset ("Bank", "P");
    f.state.writeSettingsAttribute ("Author", "Me", true);
    auto& b = f.open ("Bank", "P");
    const auto top = testsupport::tempHome();
    const auto before = snapshot (top);

    for (const auto& name : { juce::String(), juce::String ("."), juce::String (".."), juce::String ("../x"),
                              juce::String ("a/b"), juce::String ("/x"), juce::String ("~/x"), juce::String ("a\\b"),
                              juce::String ("a:b"), juce::String ("a\tb"), juce::String ("   "), juce::String ("Q."),
                              juce::String ("Lead 1.5."),
                              juce::String::repeatedString ("x", 101) })
    {
        for (bool bank : { false, true })
        {
            f.boxes.clear();

            if (bank)
            {
                auto& panel = b.getBankCreatePanel();
                panel.getBankNameEditor().setText (name);
                panel.getAuthorEditor().setText ("Someone Else");
                panel.buttonClicked (&panel.getCreateButton());
            }
            else
            {
                auto& panel = b.getSavePanel();
                panel.setup (&f.state, &b.getCurrentBank(), "P", ".cutwyn");
                panel.getNameEditor().setText (name);
                panel.buttonClicked (&panel.getSaveNewButton());
            }

            ASSERT_EQ (f.boxes.size(), 1u) << "'" << name << "'";
            EXPECT_EQ (f.boxes[0].title, "Invalid Name");
            EXPECT_EQ (f.boxes[0].message, "This name can't be used for a preset or bank.");
            EXPECT_EQ (snapshot (top), before) << "'" << name << "'";
        }
    }

    // 100 characters are still a name.
    auto& panel = b.getSavePanel();
    panel.getNameEditor().setText (juce::String::repeatedString ("x", 100));
    panel.buttonClicked (&panel.getSaveNewButton());
    EXPECT_TRUE (f.root.getChildFile ("Bank").getChildFile (juce::String::repeatedString ("x", 100)).isDirectory());
}

TEST (SavePresetComponent, SavingNeedsACurrentBank)
{
    Fixture f;
    auto& b = f.open();
    const auto before = snapshot (f.root);
    f.click (b.getSaveButton());
    b.getSavePanel().getNameEditor().setText ("New");
    f.click (b.getSavePanel().getSaveNewButton());
    ASSERT_EQ (f.boxes.size(), 1u);
    EXPECT_EQ (f.boxes[0].title, "No Bank Selected");
    EXPECT_EQ (snapshot (f.root), before);
}

TEST (BankCreateComponent, CreatesTheBankAndKeepsAnUnchangedAuthorsSettings)
{
    Fixture f;
    f.state.writeSettingsAttribute ("Author", "Me", true);
    const auto settings = f.state.getContentFolder().getChildFile ("Settings.txt");
    juce::MemoryBlock original;
    settings.loadFileAsData (original);

    auto& b = f.open();
    const auto stateBank = f.state.getBankName();
    f.click (b.getCreateBankButton());
    auto& panel = b.getBankCreatePanel();
    ASSERT_TRUE (panel.isVisible());
    EXPECT_EQ (panel.getAuthorEditor().getText(), "Me");
    panel.getBankNameEditor().setText ("Drums");
    panel.buttonClicked (&panel.getCreateButton());

    // The new bank is shown; the state still belongs to the bank it came from.
    EXPECT_TRUE (f.root.getChildFile ("Drums").isDirectory());
    EXPECT_EQ (b.getBankNames(), juce::StringArray ({ "Drums" }));
    EXPECT_EQ (b.getCurrentBank(), "Drums");
    EXPECT_EQ (f.state.getBankName(), stateBank);
    EXPECT_FALSE (panel.isVisible());
    juce::MemoryBlock after;
    settings.loadFileAsData (after);
    EXPECT_EQ (after, original);

    // An unreadable settings file is kept aside when a new author replaces it.
    settings.replaceWithText ("not a settings file");
    f.click (b.getCreateBankButton());
    panel.getAuthorEditor().setText ("You");
    panel.getBankNameEditor().setText ("Keys");
    panel.buttonClicked (&panel.getCreateButton());
    EXPECT_EQ (f.state.getContentFolder().getChildFile ("Settings.txt.bak").loadFileAsString(), "not a settings file");
    EXPECT_EQ (f.state.loadSettings()->getStringAttribute ("Author"), "You");
}

TEST (PresetBrowser, FolderDropsCopyNewBanksOnlyAndOffTheMessageThread)
{
    Fixture f;
    f.savePreset ("Bank", "P");
    auto& b = f.open ("Bank", "P");
    const auto outside = testsupport::makeTempFolder ("drop");
    const auto first = outside.getChildFile ("Zeta"), second = outside.getChildFile ("Beta");
    first.getChildFile ("Z1/Z1.cutwyn").create();
    second.getChildFile ("B1/B1.cutwyn").create();
    const auto taken = outside.getChildFile ("Bank");
    taken.getChildFile ("Other/Other.cutwyn").create();

    EXPECT_FALSE (b.isInterestedInFileDrag ({ outside.getChildFile ("x.ZIP").getFullPathName() }));
    EXPECT_TRUE (b.isInterestedInFileDrag ({ outside.getChildFile ("x.zip").getFullPathName() }));

    // The content folder, the presets root and a bank onto itself: each refused.
    const auto before = snapshot (f.state.getContentFolder());

    for (const auto& folder : { f.state.getContentFolder(), f.root, f.root.getChildFile ("Bank"), taken })
    {
        f.boxes.clear();
        ASSERT_TRUE (b.isInterestedInFileDrag ({ folder.getFullPathName() }));
        b.filesDropped ({ folder.getFullPathName() }, 10, 10);
        EXPECT_FALSE (b.isCopyingFolders());
        ASSERT_EQ (f.boxes.size(), 1u) << folder.getFullPathName();
        EXPECT_EQ (f.boxes[0].title, folder == taken ? "Bank Exists" : "Folder Not Added");
        EXPECT_EQ (snapshot (f.state.getContentFolder()), before);
    }

    f.boxes.clear();
    b.filesDropped ({ first.getFullPathName(), second.getFullPathName() }, 10, 10);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return b.getBankNames().size() == 3; }));
    EXPECT_EQ (b.getBankNames(), juce::StringArray ({ "Bank", "Beta", "Zeta" }));
    EXPECT_EQ (b.getCurrentBank(), "Zeta");
    EXPECT_EQ (b.getPresetNames(), juce::StringArray ({ "Z1" }));
    EXPECT_TRUE (f.root.getChildFile ("Beta/B1/B1.cutwyn").existsAsFile());
    EXPECT_TRUE (f.boxes.empty());
}

TEST (BankSection, ExportProgressIsABarAlongTheRowsTop)
{
    Fixture f;
    f.savePreset ("Drums", "P");
    auto& b = f.open ("Drums", "P");
    auto& list = b.getBankList();

    list.exportBank (0);
    ASSERT_EQ (f.boxes.size(), 1u);
    EXPECT_EQ (f.boxes[0].title, "Export Bank");
    EXPECT_EQ (f.boxes[0].message, "Export the bank as a Zip file for Sharing?");
    EXPECT_EQ (f.boxes[0].buttons, juce::StringArray ({ "OK Export!", "Cancel" }));
    f.boxes[0].answer (1);
    EXPECT_EQ (list.getExportRow(), 0);

    // The bar spans (w - 130) x progress of a row w wide, 8 pixels high.
    const juce::Colour bar (0xff87ceeb);
    list.setExportProgress (0.25f);
    const auto barWidth = [&] (const juce::Image& image, int y)
    {
        int x = 0;
        while (x < image.getWidth() && image.getPixelAt (x, y) == bar)
            ++x;
        return x;
    };
    juce::Image row (juce::Image::ARGB, 531, 38, true);
    {
        juce::Graphics g (row);
        list.paintListBoxItem (0, g, 531, 38, true);
    }
    EXPECT_EQ (barWidth (row, 0), 100);
    EXPECT_EQ (barWidth (row, 7), 100);
    EXPECT_EQ (barWidth (row, 8), 0);

    // In the list the rows leave room for the scroll bar beside them.
    auto image = editortest::paint (list);
    EXPECT_EQ (barWidth (image, 3), juce::roundToInt ((list.getWidth() - 18 - 130) * 0.25));

    list.setExportProgress (1.0f);
    EXPECT_EQ (list.getExportRow(), -1);
    image = editortest::paint (list);
    EXPECT_EQ (barWidth (image, 3), 0);

    // Let the zip job end before the processor goes.
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! f.p->zipThread.isBusy(); }));
}

TEST (PresetBrowser, ExportFolderIsTheDesktopOrExportsInTheContentFolder)
{
    const auto content = testsupport::makeTempFolder ("content");
    const auto desktop = testsupport::makeTempFolder ("home").getChildFile ("Desktop");
    EXPECT_EQ (PresetBrowser::exportFolder (desktop, content), desktop);
    EXPECT_TRUE (desktop.isDirectory());
    EXPECT_EQ (PresetBrowser::exportFolder (juce::File(), content), content.getChildFile ("Exports"));
    EXPECT_TRUE (content.getChildFile ("Exports").isDirectory());
}

//==============================================================================
// The editor hears the zip job while it is open.
TEST (BankZips, ExportShowsTheSuccessScreenAndInstallSelectsTheNewBank)
{
    Fixture f;
    f.savePreset ("Drums", "Kick");
    auto editor = std::make_unique<VeltrinCutwynAudioProcessorEditor> (*f.p);
    auto& main = *editor->getMainUI();
    auto& b = main.getPresetBrowser();
    b.setRootFolder (f.root.getFullPathName());
    b.selectBank ("Drums", true);
    std::vector<Box> boxes;
    b.showMessageBox = [&boxes] (const juce::MessageBoxOptions& o, std::function<void (int)> answer)
    {
        boxes.push_back ({ o.getTitle(), o.getMessage(), {}, std::move (answer) });
    };

    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    desktop.createDirectory();
    desktop.getChildFile ("Drums.zip").replaceWithText ("keep me");

    ASSERT_TRUE (b.startBankExport ("Drums"));
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return main.getZipSuccess().isVisible(); }));
    EXPECT_EQ (main.getZipSuccess().getMessageLabel().getText(), "Drums (2).zip  was successfully saved to your Desktop");
    EXPECT_EQ (desktop.getChildFile ("Drums.zip").loadFileAsString(), "keep me");
    const auto zipFile = desktop.getChildFile ("Drums (2).zip");
    {
        juce::ZipFile zip (zipFile);
        ASSERT_EQ (zip.getNumEntries(), 1);
        EXPECT_EQ (zip.getEntry (0)->filename, "Drums/Kick/Kick.cutwyn");
    }
    EXPECT_EQ (b.getBankList().getExportRow(), -1);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! f.p->zipThread.isBusy(); }));

    // The zip's name is not the bank's: the bank it made is selected.
    const auto dropped = testsupport::makeTempFolder ("zips").getChildFile ("Drums (1).zip");
    ASSERT_TRUE (zipFile.moveFileTo (dropped));
    ASSERT_TRUE (f.root.getChildFile ("Drums").deleteRecursively());
    b.rescan();
    b.filesDropped ({ dropped.getFullPathName() }, 10, 10);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return b.getBankNames().contains ("Drums"); }));
    testsupport::runMessageLoop (100);
    EXPECT_EQ (b.getCurrentBank(), "Drums");
    EXPECT_EQ (b.getPresetNames(), juce::StringArray ({ "Kick" }));
    EXPECT_TRUE (boxes.empty());

    // Installing it again would replace the bank: refused with a box, nothing changes.
    const auto before = snapshot (f.root);
    b.filesDropped ({ dropped.getFullPathName() }, 10, 10);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! boxes.empty(); }));
    EXPECT_EQ (boxes[0].title, "Bank Zip Failed");
    EXPECT_EQ (snapshot (f.root), before);

    // A zip whose entries all lead out of the presets root installs nothing.
    const auto hostile = dropped.getSiblingFile ("Evil.zip");
    {
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock ("x", 1), true), 0, "../Evil/x.cutwyn", {});
        builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock ("x", 1), true), 0, "/Evil/x.cutwyn", {});
        juce::FileOutputStream out (hostile);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }
    const auto everything = snapshot (testsupport::tempHome());
    boxes.clear();
    b.filesDropped ({ hostile.getFullPathName() }, 10, 10);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! boxes.empty(); }));
    EXPECT_EQ (boxes[0].title, "Bank Zip Failed");
    EXPECT_EQ (snapshot (testsupport::tempHome()), everything);

    // One whose names a save would refuse lands under legal names, selected, and says so.
    const auto dotted = dropped.getSiblingFile ("Dots.zip");
    {
        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream (juce::MemoryBlock ("x", 1), true), 0, "Pads./Wide./Wide..cutwyn", {});
        juce::FileOutputStream out (dotted);
        ASSERT_TRUE (builder.writeToStream (out, nullptr));
    }
    boxes.clear();
    b.filesDropped ({ dotted.getFullPathName() }, 10, 10);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! boxes.empty(); }));
    EXPECT_EQ (boxes[0].title, "Bank Installed With Changes");
    EXPECT_TRUE (boxes[0].message.contains ("Pads. is installed as Pads:")) << boxes[0].message;
    EXPECT_EQ (b.getCurrentBank(), "Pads");
    EXPECT_EQ (b.getPresetNames(), juce::StringArray ({ "Wide" }));
}

//==============================================================================
// The main layout's side of the browser.
TEST (PresetBrowser, MainLayoutCommitsPadNamesBeforeSavingAndDragsTheLoopFile)
{
    Fixture f;
    f.savePreset ("Factory", "Deep");
    MainUI main (f.state);
    auto& b = main.getPresetBrowser();
    EXPECT_EQ (b.getCurrentBank(), "Factory");

    // Typed pad names reach the samples, so the saved preset holds them.
    for (int i : { 0, 9 })
        main.getSequencerArea().getDrumPage().getTrack (i).getSampleButton().getNameBox().setText ("Pad " + juce::String (i), false);

    b.buttonClicked (&b.getSaveButton());
    EXPECT_TRUE (b.getSavePanel().isVisible());
    EXPECT_EQ (f.p->drumSamples[0].fileName, "Pad 0");
    EXPECT_EQ (f.p->drumSamples[9].fileName, "Pad 9");

    EXPECT_EQ (main.presetDragStarted ("Deep"),
               f.root.getChildFile ("Factory").getChildFile ("Deep").getChildFile ("Deep.cutwynLoop").getFullPathName());
}

TEST (PresetBrowser, Screenshots)
{
    Fixture f;

    for (auto* bank : { "Drums", "Keys", "Vol.2" })
        for (auto* preset : { "Deep", "Lead 1.5", "Soft Pad" })
            f.savePreset (bank, preset, "Me");

    f.state.saveBeatStarter();
    auto& b = f.open ("Drums", "Lead 1.5");
    b.selectPreset ("Lead 1.5", false);
    const auto browser = editortest::paint (b);
    EXPECT_TRUE (editortest::writePng (browser, "preset_browser"));

    // What the picture shows: the bank's presets in order, the chosen one current.
    EXPECT_EQ (b.getCurrentBank(), "Drums");
    EXPECT_EQ (b.getCurrentPreset(), "Lead 1.5");
    EXPECT_EQ (b.getPresetNames(), juce::StringArray ({ "Deep", "Lead 1.5", "Soft Pad" }));
    EXPECT_EQ (b.getPresetList().getCurrentIndex(), 1);

    // Pixels of the browser that differ from its picture above.
    const auto changedFrom = [&] (const juce::Image& image, juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += editortest::colourNear (image.getPixelAt (x, y), browser.getPixelAt (x, y), 3) ? 0 : 1;
        return n;
    };

    // "Save..." shows its panel over the browser; a second click closes it.
    f.click (b.getSaveButton());
    ASSERT_TRUE (b.getSavePanel().isVisible());
    const auto savePanel = editortest::paint (b);
    EXPECT_TRUE (editortest::writePng (savePanel, "preset_browser_save_panel"));
    EXPECT_GT (changedFrom (savePanel, b.getSavePanel().getBounds()), b.getSavePanel().getBounds().getWidth() * 4);
    f.click (b.getSaveButton());
    EXPECT_FALSE (b.getSavePanel().isVisible());
    EXPECT_EQ (changedFrom (editortest::paint (b), b.getLocalBounds()), 0);

    f.click (b.getCreateBankButton());
    ASSERT_TRUE (b.getBankCreatePanel().isVisible());
    const auto bankPanel = editortest::paint (b);
    EXPECT_TRUE (editortest::writePng (bankPanel, "preset_browser_bank_panel"));
    EXPECT_GT (changedFrom (bankPanel, b.getBankCreatePanel().getBounds()), b.getBankCreatePanel().getBounds().getWidth() * 4);
}

TEST (BankZips, ABusyZipJobIsToldWithAnOkBox)
{
    Fixture f;
    f.savePreset ("Big", "P");

    // Sixteen 1 MB files: the export is still running when the next request comes.
    juce::MemoryBlock data (1024 * 1024, true);
    for (int i = 0; i < 16; ++i)
        ASSERT_TRUE (f.root.getChildFile ("Big/P/data" + juce::String (i)).replaceWithData (data.getData(), data.getSize()));

    auto& b = f.open ("Big", "P");
    ASSERT_TRUE (b.startBankExport ("Big"));
    EXPECT_FALSE (b.startZipInstall (f.root.getSiblingFile ("Other.zip")));
    ASSERT_EQ (f.boxes.size(), 1u);
    EXPECT_EQ (f.boxes[0].title, "Please Wait");
    EXPECT_EQ (f.boxes[0].buttons, juce::StringArray ({ "Ok" }));
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! f.p->zipThread.isBusy(); }, 10000));
}

TEST (BankSection, TheExportButtonShowsOverTheHoveredRowAndAsksFirst)
{
    Fixture f;
    for (auto* bank : { "Drums", "Keys" })
        f.savePreset (bank, "P");

    auto& b = f.open ("Drums", "P");
    auto& list = b.getBankList();
    auto* row = list.getRowComponent (1);
    ASSERT_NE (row, nullptr);
    auto& button = row->getBeatButton();
    EXPECT_FALSE (button.isVisible());
    EXPECT_EQ (button.getButtonText(), "Export...");
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (row->getWidth() - 130, 0, 128, 38));

    const auto event = testsupport::mouseAt (*row, { 10.0f, 5.0f }, {}, 0);
    row->mouseEnter (event);
    EXPECT_TRUE (button.isVisible());

    // Its click selects the row and asks; nothing is exported on "Cancel".
    row->buttonClicked (&button);
    EXPECT_EQ (list.getSelectedRow(), 1);
    ASSERT_EQ (f.boxes.size(), 1u);
    EXPECT_EQ (f.boxes[0].title, "Export Bank");
    f.boxes[0].answer (2);
    EXPECT_EQ (list.getExportRow(), -1);
    EXPECT_FALSE (f.p->zipThread.isBusy());

    row->mouseExit (event);
    EXPECT_FALSE (button.isVisible());
}

//==============================================================================
// "Override" writes the preset that the state came from, or is not offered at all.
TEST (SavePresetComponent, OverrideWritesOnlyThePresetTheStateCameFrom)
{
    // Two banks that share a preset name; Alpha's "a1" has a beat starter.
    Fixture f;
    f.savePreset ("Alpha", "a1", "alpha a1");
    ASSERT_TRUE (f.state.saveBeatStarter());
    f.savePreset ("Alpha", "a2", "alpha a2");
    f.savePreset ("Beta", "a1", "beta a1");
    f.savePreset ("Beta", "b1", "beta b1");
    const auto root = f.root;

    // An instance started over the same presets: it has loaded only what the presets
    // root gave it.
    const auto newInstance = [&f]
    {
        auto p = editortest::makeProcessor();
        p->getPluginState().setContentFolder (f.state.getContentFolder());
        p->getPluginState().setPresetFolder (f.root, "cutwyn");
        return p;
    };

    // What a host stores for an instance that loaded a preset and then changed it.
    const auto projectFrom = [&] (const char* bank, const char* preset, bool beatStarter)
    {
        auto p = newInstance();
        auto& s = p->getPluginState();
        const auto folder = root.getChildFile (bank).getChildFile (preset);
        EXPECT_TRUE (beatStarter ? s.loadBeatStarter (folder) : s.loadPreset (folder));
        s.setStringValue ("Author", "project");
        juce::MemoryBlock block;
        p->getStateInformation (block);
        return block;
    };

    using Processor = VeltrinCutwynAudioProcessor;
    const auto loaded = [&] (const char* bank, const char* preset)
    {
        auto p = newInstance();
        EXPECT_TRUE (p->getPluginState().loadPreset (root.getChildFile (bank).getChildFile (preset)));
        return p;
    };

    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<Processor>()> make;
        std::function<void (Processor&, PresetBrowser&)> withEditorOpen, withPanelOpen;
        const char* written;   // the only file Override may change; nullptr: it is not offered
    };

    const Case cases[] = {
        { "a new instance", newInstance, {}, {}, nullptr },
        { "a new instance with an Init preset",
          [&]
          {
              juce::XmlElement init ("PluginState");
              init.setAttribute ("masterGain", 0.3);
              EXPECT_TRUE (init.writeTo (root.getChildFile ("Init.cutwyn")));
              return newInstance();
          },
          {}, {}, nullptr },
        { "another state loaded while the editor is open",
          [&] { return loaded ("Alpha", "a2"); },
          [&] (Processor& p, PresetBrowser& b)
          {
              const auto project = projectFrom ("Beta", "b1", false);
              p.setStateInformation (project.getData(), (int) project.getSize());

              // Shown, not loaded: the project's own content stays.
              EXPECT_EQ (b.getCurrentBank(), "Beta");
              EXPECT_EQ (b.getCurrentPreset(), "b1");
              EXPECT_EQ (p.getPluginState().getStringValue ("Author"), "project");
          },
          {}, "Beta/b1/b1.cutwyn" },
        { "a project saved from a beat starter and reopened",
          [&]
          {
              auto p = newInstance();
              const auto project = projectFrom ("Alpha", "a1", true);
              p->setStateInformation (project.getData(), (int) project.getSize());
              return p;
          },
          {}, {}, "Alpha/a1/a1.cutwynBeat" },
        { "another bank clicked while the panel is open",
          [&] { return loaded ("Alpha", "a1"); },
          {},
          [] (Processor&, PresetBrowser& b) { b.listItemClicked (&b.getBankList(), "Beta", 1); },
          "Alpha/a1/a1.cutwyn" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = c.make();
        auto& state = p->getPluginState();
        MainUI main (state);
        auto& b = main.getPresetBrowser();
        std::vector<Box> boxes;
        b.showMessageBox = [&boxes] (const juce::MessageBoxOptions& o, std::function<void (int)> answer)
        {
            boxes.push_back ({ o.getTitle(), o.getMessage(), {}, std::move (answer) });
        };

        if (c.withEditorOpen)
            c.withEditorOpen (*p, b);

        const auto before = fileBytes (root);
        state.setStringValue ("Author", "overridden");
        b.buttonClicked (&b.getSaveButton());
        auto& panel = b.getSavePanel();
        ASSERT_TRUE (panel.isVisible());

        if (c.withPanelOpen)
            c.withPanelOpen (*p, b);

        EXPECT_EQ (panel.getOverrideButton().isVisible(), c.written != nullptr);

        // Pressed even where it is not shown: still nothing is written.
        panel.buttonClicked (&panel.getOverrideButton());
        const auto after = fileBytes (root);
        EXPECT_EQ (after.size(), before.size()) << "no file appears";

        for (const auto& [path, bytes] : before)
        {
            if (c.written != nullptr && path == c.written)
                EXPECT_TRUE (root.getChildFile (path).loadFileAsString().contains ("overridden")) << path;
            else if (after.count (path) == 1)
                EXPECT_EQ (after.at (path), bytes) << path;
        }

        if (c.written != nullptr)
            EXPECT_TRUE (boxes.empty());
    }
}

// A preset is written whole or not at all.
TEST (SavePresetComponent, APresetWhoseLoopCannotBeWrittenIsNotSavedAndSaysSo)
{
    Fixture f;
    giveAudio (f.p->loopSample);
    const auto preset = f.savePreset ("Bank", "P", "first");
    const auto loop = preset.withFileExtension (".cutwynLoop");
    ASSERT_TRUE (loop.existsAsFile());

    // A folder of the user's lies where the loop goes.
    ASSERT_TRUE (loop.deleteFile());
    ASSERT_TRUE (loop.getChildFile ("mine.txt").create());

    auto& b = f.open ("Bank", "P");
    const auto before = fileBytes (f.root);
    f.state.setStringValue ("Author", "second");
    f.click (b.getSaveButton());
    f.click (b.getSavePanel().getOverrideButton());

    ASSERT_EQ (f.boxes.size(), 1u);
    EXPECT_EQ (f.boxes[0].title, "Preset Not Saved");
    EXPECT_EQ (fileBytes (f.root), before);
}

TEST (PresetBrowser, TheBeatKeyOnARowWithoutABeatStarterChangesNothing)
{
    Fixture f;
    const auto preset = f.savePreset ("Bank", "P", "saved");
    auto& b = f.open ("Bank", "P");
    b.selectPreset ("P", true);
    const int noticesBefore = f.recorder.presets.size();

    EXPECT_TRUE (b.getPresetList().keyPressed (juce::KeyPress (juce::KeyPress::rightKey)));
    EXPECT_FALSE (f.state.isBeatStarter());
    EXPECT_EQ (f.recorder.presets.size(), noticesBefore);

    // The next Override writes the preset itself, and no beat starter appears beside it.
    f.state.setStringValue ("Author", "changed");
    f.click (b.getSaveButton());
    f.click (b.getSavePanel().getOverrideButton());
    EXPECT_TRUE (preset.loadFileAsString().contains ("changed"));
    EXPECT_FALSE (preset.withFileExtension (".cutwynBeat").exists());
    EXPECT_TRUE (f.boxes.empty());
}

// Only what leaves the folder or what a file system refuses is refused: the rest names
// banks and presets like any other word.
TEST (PresetBrowser, NamesWithPunctuationMakeBanksAndPresets)
{
    Fixture f;
    f.savePreset ("Bank", "P");
    auto& b = f.open ("Bank", "P");
    auto& panel = b.getSavePanel();
    auto& banks = b.getBankCreatePanel();

    for (const juce::String name : { "Drums, Vol 2", "Kit #3", "mail@home", "a;b", "up^down", "50% [x] {y} (z) & 'q' $ ! = +" })
    {
        SCOPED_TRACE (name);
        f.boxes.clear();

        banks.getBankNameEditor().setText (name);
        banks.buttonClicked (&banks.getCreateButton());
        EXPECT_EQ (b.getCurrentBank(), name);

        f.state.setStringValue ("Author", "new");
        panel.setup (&f.state, &b.getCurrentBank(), "P", ".cutwyn");
        panel.getNameEditor().setText (name);
        panel.buttonClicked (&panel.getSaveNewButton());
        const auto file = f.root.getChildFile (name).getChildFile (name).getChildFile (name + ".cutwyn");
        EXPECT_TRUE (file.existsAsFile());

        f.state.setStringValue ("Author", "overridden");
        f.click (b.getSaveButton());
        ASSERT_TRUE (panel.getOverrideButton().isVisible());
        f.click (panel.getOverrideButton());
        EXPECT_TRUE (file.loadFileAsString().contains ("overridden"));
        EXPECT_TRUE (f.boxes.empty()) << (f.boxes.empty() ? juce::String() : f.boxes[0].title);
    }
}

TEST (PresetBrowser, AfterInitTheArrowsStartAtTheFirstPresetOfTheBank)
{
    Fixture f;

    for (auto* bank : { "A", "B" })
        for (auto* name : { "1", "2", "3" })
            f.savePreset (bank, juce::String (bank) + name);

    auto& b = f.open ("B", "B2");
    b.selectPreset ("B2", true);

    for (auto* arrow : { &b.getNextPresetButton(), &b.getPreviousPresetButton() })
    {
        SCOPED_TRACE (arrow->getTooltip());
        f.click (b.getInitButton());
        f.click (*arrow);
        EXPECT_EQ (b.getCurrentBank(), "B");
        EXPECT_EQ (b.getCurrentPreset(), "B1");
        EXPECT_EQ (f.state.getPresetName(), "B1");
        EXPECT_EQ (f.state.getBankName(), "B");
    }
}

// A preset saved without a loop has none: its old loop does not come back with it.
TEST (SavePresetComponent, APresetReplacedByOneWithoutALoopLoadsWithoutTheOldLoop)
{
    Fixture f;
    giveAudio (f.p->loopSample);
    const auto preset = f.savePreset ("Bank", "Q", "with a loop");
    const auto loop = preset.withFileExtension (".cutwynLoop");
    ASSERT_TRUE (loop.existsAsFile());

    auto& b = f.open ("Bank", "Q");
    b.selectPreset ("Q", true);
    f.click (b.getInitButton());
    ASSERT_FALSE (f.p->loopSample.hasAudio());

    // A beat without a loop, saved over Q.
    f.p->drumPlayers[0].noteAdded (9, 0.0f, 0.25f, 1.0f, SequenceData::createNoteId());
    f.click (b.getSaveButton());
    auto& panel = b.getSavePanel();
    panel.getNameEditor().setText ("Q");
    f.click (panel.getSaveNewButton());
    ASSERT_EQ (f.boxes.size(), 1u);
    EXPECT_EQ (f.boxes[0].title, "Replace Preset?");
    f.boxes[0].answer (1);

    EXPECT_TRUE (preset.existsAsFile());
    EXPECT_FALSE (loop.exists());

    // A new instance over the same presets finds no loop to load for Q.
    auto fresh = editortest::makeProcessor();
    auto& state = fresh->getPluginState();
    state.setContentFolder (f.state.getContentFolder());
    state.setPresetFolder (f.root, "cutwyn");
    ASSERT_TRUE (state.loadPreset (preset.getParentDirectory()));
    EXPECT_TRUE (state.loopKeptOnLoad) << "the preset brought a loop";
    EXPECT_FALSE (fresh->loopSample.hasAudio());
    EXPECT_EQ (fresh->drumPlayers[0].getNumNotes(), 1);
}

// Every name the bank panel takes makes a bank. A preset's name also names its files
// (".cutwyn", ".cutwynLoop", ".cutwynBeat" appended): every name the save panel takes
// saves and overrides with its loop and beat starter, and a name too long for those
// files is refused before anything is written.
TEST (PresetBrowser, LongNamesSaveOrAreRefusedUpFront)
{
    Fixture f;
    giveAudio (f.p->loopSample);
    f.savePreset ("Bank", "P");
    auto& b = f.open ("Bank", "P");
    auto& panel = b.getSavePanel();
    auto& banks = b.getBankCreatePanel();

    // Three-byte characters, then plain letters to the exact length.
    const auto nameOfBytes = [] (size_t bytes)
    {
        juce::String name;
        while (name.getNumBytesAsUTF8() + 3 <= bytes)
            name << juce::String::charToString ((juce::juce_wchar) 0x97f3);
        while (name.getNumBytesAsUTF8() < bytes)
            name << "a";
        return name;
    };

    struct Case { size_t bytes; bool savesAsPreset; };

    for (const auto& c : { Case { 200, true }, Case { 236, true }, Case { 244, true }, Case { 248, false }, Case { 255, false } })
    {
        const auto name = nameOfBytes (c.bytes);
        SCOPED_TRACE (juce::String ((int) c.bytes) + " bytes");
        ASSERT_EQ (name.getNumBytesAsUTF8(), c.bytes);
        f.boxes.clear();

        banks.getBankNameEditor().setText (name);
        banks.buttonClicked (&banks.getCreateButton());
        EXPECT_TRUE (f.root.getChildFile (name).isDirectory());
        ASSERT_EQ (b.getCurrentBank(), name);

        f.state.setStringValue ("Author", "new");
        const auto before = fileBytes (f.root);
        f.click (b.getSaveButton());
        panel.getNameEditor().setText (name);
        f.click (panel.getSaveNewButton());

        const auto folder = f.root.getChildFile (name).getChildFile (name);

        if (! c.savesAsPreset)
        {
            ASSERT_EQ (f.boxes.size(), 1u);
            EXPECT_EQ (f.boxes[0].title, juce::String (PresetBrowser::invalidNameTitle));
            EXPECT_EQ (fileBytes (f.root), before);
            EXPECT_FALSE (folder.exists());
            continue;
        }

        EXPECT_TRUE (f.boxes.empty()) << f.boxes[0].title;
        EXPECT_TRUE (folder.getChildFile (name + ".cutwyn").existsAsFile());
        EXPECT_TRUE (folder.getChildFile (name + ".cutwynLoop").existsAsFile());

        f.state.setStringValue ("Author", "overridden");
        f.click (b.getSaveButton());
        ASSERT_TRUE (panel.getOverrideButton().isVisible());
        f.click (panel.getOverrideButton());
        EXPECT_TRUE (folder.getChildFile (name + ".cutwyn").loadFileAsString().contains ("overridden"));

        EXPECT_TRUE (f.state.saveBeatStarter());
        EXPECT_TRUE (folder.getChildFile (name + ".cutwynBeat").existsAsFile());
        EXPECT_TRUE (f.boxes.empty()) << f.boxes[0].title;
    }
}

// The row of the loaded preset is marked in the bank it came from only: a preset of the
// same name in another bank is not what was loaded, and the save panel does not offer its
// name there as if it were.
TEST (PresetBrowser, ARowIsMarkedOnlyInTheBankTheStateCameFrom)
{
    Fixture f;
    f.savePreset ("Alpha", "a1", "alpha a1");
    f.savePreset ("Alpha", "b1", "alpha b1");
    f.savePreset ("Beta", "b1", "beta b1");
    auto& b = f.open ("Beta", "b1");
    auto& panel = b.getSavePanel();
    b.selectPreset ("b1", true);
    ASSERT_EQ (f.state.getStringValue ("Author"), "beta b1");
    ASSERT_EQ (b.getPresetList().getSelectedRow(), 0);

    b.listItemClicked (&b.getBankList(), "Alpha", 0);
    ASSERT_EQ (b.getCurrentBank(), "Alpha");
    EXPECT_EQ (b.getPresetList().getSelectedRow(), -1);

    // Save New proposes no name; Override still writes the preset the state came from.
    f.click (b.getSaveButton());
    EXPECT_EQ (panel.getNameEditor().getText(), juce::String());
    ASSERT_TRUE (panel.getOverrideButton().isVisible());
    f.state.setStringValue ("Author", "overridden");
    f.click (panel.getOverrideButton());
    EXPECT_TRUE (f.root.getChildFile ("Beta/b1/b1.cutwyn").loadFileAsString().contains ("overridden"));
    EXPECT_TRUE (f.root.getChildFile ("Alpha/b1/b1.cutwyn").loadFileAsString().contains ("alpha b1"));

    // Back in its own bank the loaded preset is marked again.
    b.listItemClicked (&b.getBankList(), "Beta", 1);
    EXPECT_EQ (b.getPresetList().getSelectedRow(), 0);
    EXPECT_EQ (b.getCurrentPreset(), "b1");
}

// Marking a favourite copies the preset's file into the favourites folder. A copy that
// fails (a full disk) lists no favourite, leaves the favourites folder as it was and says
// so; with room the copy is whole.
TEST (PresetBrowser, AFavouriteWhoseCopyFailsIsNotListedAndSaysSo)
{
    Fixture f;
    f.savePreset ("Bank", "P");
    const auto source = f.root.getChildFile ("Bank/P.cutwyn");
    juce::MemoryBlock bytes (100000);
    juce::Random (7).fillBitsRandomly (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (source.replaceWithData (bytes.getData(), bytes.getSize()));
    const auto favourites = testsupport::makeTempFolder ("Favourites");
    auto& b = f.open ("Bank", "P", favourites);
    ASSERT_TRUE (b.favouritesActive());

    {
        const testsupport::FileSizeLimit full (1000);
        ASSERT_TRUE (full.isActive());
        b.toggleFavourite ("P");
    }

    EXPECT_FALSE (b.getFavouriteNames().contains ("P"));
    EXPECT_EQ (favourites.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    ASSERT_EQ (f.boxes.size(), 1u);
    EXPECT_TRUE (f.boxes[0].message.contains ("P")) << f.boxes[0].message;

    b.toggleFavourite ("P");
    EXPECT_TRUE (b.getFavouriteNames().contains ("P"));
    EXPECT_EQ (fileBytes (favourites)["Bank/P.cutwyn"], juce::MD5 (source).toHexString());
    EXPECT_EQ (f.boxes.size(), 1u);
}

// In a child process: a save of the parent's Bank/<preset> by <author>, killed (SIGKILL)
// just before the first change of kind <change> to the file or folder named <target>.
TEST (PresetBrowserChild, DISABLED_SavesAndIsKilledBeforeAChange)
{
    const auto root = testsupport::childValue ("root");

    if (root.isEmpty())
        GTEST_SKIP() << "a PresetBrowser test runs this in a process of its own";

    auto p = editortest::makeProcessor();
    auto& state = p->getPluginState();
    state.setPresetFolder (juce::File (root), "cutwyn");
    giveAudio (p->loopSample);
    state.setStringValue ("Author", testsupport::childValue ("author"));
    const testsupport::StepFilter kill (testsupport::killedBefore ((veltrin::WholeFileSet::Change) testsupport::childValue ("change").getIntValue(),
                                                                  testsupport::childValue ("target")));
    state.savePresetAs (state.getPresetFolder ("Bank", testsupport::childValue ("preset")));
}

namespace
{
// Runs that child over a presets root, and answers whether it was killed.
bool savedAndKilledBefore (const juce::File& root, const juce::String& preset, const juce::String& author,
                           veltrin::WholeFileSet::Change change, const juce::String& target)
{
    juce::StringPairArray values;
    values.set ("root", root.getFullPathName());
    values.set ("preset", preset);
    values.set ("author", author);
    values.set ("change", juce::String ((int) change));
    values.set ("target", target);
    testsupport::ChildTest child ("PresetBrowserChild.DISABLED_SavesAndIsKilledBeforeAChange", values);
    return child.isStarted() && child.waitForEnd().killed;
}
} // namespace

// A save of Q cut short between its moves by a build whose journal records no contents,
// the library then mounted again: the roll-back cannot tell the new preset for certain. A
// click on Q loads the old preset, says what was kept, and lists the old and the new save
// as presets of their own beside it, each of which loads.
TEST (PresetBrowser, SavesKeptAfterACrashAreListedAsPresets)
{
    Fixture f;
    giveAudio (f.p->loopSample);
    const auto q = f.savePreset ("Bank", "Q", "old").getParentDirectory();

    ASSERT_TRUE (savedAndKilledBefore (f.root, "Q", "new", veltrin::WholeFileSet::Change::moveIn, "Q.cutwynLoop"));

    // The folder as a remount leaves it: its files numbered anew, their times cut.
    testsupport::asAnEarlierBuildWroteIt (testsupport::journalIn (q));
    const auto copy = testsupport::copiedAsARemountLeavesIt (q, testsupport::makeTempFolder ("remount"));
    ASSERT_TRUE (q.deleteRecursively());
    ASSERT_TRUE (copy.moveFileTo (q));

    auto& b = f.open ("Bank", {});
    EXPECT_EQ (b.getPresetNames(), juce::StringArray ({ "Q" }));

    b.listItemClicked (&b.getPresetList(), "Q", 0);
    EXPECT_EQ (f.state.getStringValue ("Author"), "old");
    ASSERT_EQ (f.boxes.size(), 1u);
    EXPECT_EQ (f.boxes[0].title, "Files Kept After A Crash");
    EXPECT_TRUE (f.boxes[0].message.contains (q.getSiblingFile ("Q (new)").getFullPathName())) << f.boxes[0].message;
    EXPECT_EQ (b.getPresetNames(), juce::StringArray ({ "Q", "Q (new)", "Q (old)" }));

    // What was kept is told once: the next click, here on a row whose folder went meanwhile,
    // says only what it found.
    f.boxes.clear();
    b.listItemClicked (&b.getPresetList(), "Q (gone)", 0);
    ASSERT_EQ (f.boxes.size(), 1u);
    EXPECT_EQ (f.boxes[0].title, "Preset Not Loaded");

    for (auto* name : { "Q (new)", "Q (old)" })
    {
        SCOPED_TRACE (name);
        f.boxes.clear();
        b.listItemClicked (&b.getPresetList(), name, 0);
        EXPECT_TRUE (f.boxes.empty());
        EXPECT_EQ (f.state.getStringValue ("Author"), juce::String (name) == "Q (new)" ? "new" : "old");
        EXPECT_EQ (f.state.getPresetName(), name);
    }
}

// A save of Q cut short between its moves, its record then emptied (a drive that lost
// what it acknowledged): a click on Q is the way out. It says what was kept and where, lists
// each kept preset as a row of its own, and no longer lists Q, which holds nothing of the
// crash; no row loads the new preset with the old loop: a kept preset, kept without its
// loop, loads with no loop whatever loop the instrument holds, and says so, naming where the
// crash's loops are kept. A kept preset takes an Override.
TEST (PresetBrowser, AClickOnAFolderWhoseRecordCannotBeTrustedKeepsItsFilesAsPresets)
{
    Fixture f;
    giveAudio (f.p->loopSample);
    const auto q = f.savePreset ("Bank", "Q", "old").getParentDirectory();
    ASSERT_TRUE (savedAndKilledBefore (f.root, "Q", "new", veltrin::WholeFileSet::Change::moveIn, "Q.cutwynLoop"));
    const auto journal = testsupport::journalIn (q);
    ASSERT_EQ (::truncate (journal.getFullPathName().toRawUTF8(), 0), 0);

    auto& b = f.open ("Bank", {});
    ASSERT_EQ (b.getPresetNames(), juce::StringArray ({ "Q" }));
    b.listItemClicked (&b.getPresetList(), "Q", 0);

    ASSERT_EQ (f.boxes.size(), 1u);
    EXPECT_EQ (f.boxes[0].title, "Files Kept After A Crash");
    EXPECT_TRUE (f.boxes[0].message.contains ("does not read whole") && f.boxes[0].message.contains (journal.getFullPathName()))
        << f.boxes[0].message;
    EXPECT_FALSE (journal.exists());

    const auto rows = b.getPresetNames();
    EXPECT_FALSE (rows.contains ("Q"));
    juce::StringArray authors;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row);
        EXPECT_TRUE (row.startsWith ("Q (kept"));
        EXPECT_TRUE (f.boxes[0].message.contains (q.getSiblingFile (row).getFullPathName())) << f.boxes[0].message;
    }

    // The folders that hold the crash's loops, which no row lists.
    juce::StringArray loops;

    for (const auto& kept : q.getParentDirectory().findChildFiles (juce::File::findDirectories, false, "Q (*"))
        if (kept.getChildFile (kept.getFileName() + ".cutwynLoop").existsAsFile())
            loops.add (kept.getFullPathName());

    EXPECT_FALSE (loops.isEmpty());

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row);
        giveAudio (f.p->loopSample);
        f.boxes.clear();
        b.listItemClicked (&b.getPresetList(), row, 0);
        EXPECT_EQ (f.state.getPresetName(), row);
        EXPECT_FALSE (f.state.loopKeptOnLoad) << "a preset kept alone played over the instrument's loop";
        EXPECT_EQ (f.p->loopSample.getAudio(), nullptr) << "a preset kept alone came with a loop";
        ASSERT_EQ (f.boxes.size(), 1u);

        for (const auto& loop : loops)
            EXPECT_TRUE (f.boxes[0].message.contains (loop)) << f.boxes[0].message;

        authors.add (f.state.getStringValue ("Author"));
    }

    authors.sort (false);
    EXPECT_EQ (authors, juce::StringArray ({ "new", "old" }));

    f.boxes.clear();
    b.getSavePanel().setup (&f.state, &b.getCurrentBank(), rows[0], ".cutwyn");
    f.click (b.getSavePanel().getOverrideButton());
    EXPECT_TRUE (f.boxes.empty()) << f.boxes[0].message;
}

// A click on Q whose keeping of a crash's files fails part way, the drive full after the
// first copy: the boxes name the folder kept before the failure. The next click, with room
// again, keeps the rest, and its box names each folder kept of the crash that no box named
// yet, the loop kept alone (which no row lists) among them. Once seen, none is named again.
TEST (PresetBrowser, EveryFolderKeptOfACrashIsNamedUntilTheUserHasSeenIt)
{
    Fixture f;
    giveAudio (f.p->loopSample);
    const auto q = f.savePreset ("Bank", "Q", "old").getParentDirectory();
    f.savePreset ("Bank", "Other", "other");
    ASSERT_TRUE (savedAndKilledBefore (f.root, "Q", "new", veltrin::WholeFileSet::Change::moveIn, "Q.cutwynLoop"));
    ASSERT_EQ (::truncate (testsupport::journalIn (q).getFullPathName().toRawUTF8(), 0), 0);

    const auto kept = [&q] { return q.getParentDirectory().findChildFiles (juce::File::findDirectories, false, "Q (*"); };
    const auto told = [&f]
    {
        juce::String all;

        for (const auto& box : f.boxes)
            all << box.message << "\n";

        return all;
    };

    auto& b = f.open ("Bank", {});

    {
        int copies = 0;
        const testsupport::StepFilter full ([&] (const veltrin::WholeFileSet::Step& s)
                                            { return s.change != veltrin::WholeFileSet::Change::keepVisible || copies++ < 1; });
        b.listItemClicked (&b.getPresetList(), "Q", 0);
    }

    ASSERT_EQ (kept().size(), 1);
    EXPECT_TRUE (told().contains (kept()[0].getFullPathName() + "\n")) << told();
    const auto first = told();

    f.boxes.clear();
    b.listItemClicked (&b.getPresetList(), "Q", 0);
    EXPECT_GE (kept().size(), 3) << "the old and the new preset, and the loop (one: both saves' loops have the same bytes here)";

    for (const auto& folder : kept())
        EXPECT_TRUE ((first + told()).contains (folder.getFullPathName() + "\n")) << first << told();

    // Seen: a look into the bank names none of them again.
    f.boxes.clear();
    b.listItemClicked (&b.getPresetList(), "Other", 0);
    f.savePreset ("Bank", "Q", "later");
    b.listItemClicked (&b.getPresetList(), "Q", 0);
    EXPECT_TRUE (f.boxes.empty()) << told();
}

// Only a folder that holds its preset file is listed as a preset: one that is empty, that
// holds its loop or a temporary file alone, or the hidden folder of a killed Save New,
// would not load. The next Save New into the bank removes what the killed one left, and
// nothing the user made.
TEST (PresetBrowser, OnlyFoldersThatHoldTheirPresetAreListed)
{
    Fixture f;
    giveAudio (f.p->loopSample);
    const auto whole = f.savePreset ("Bank", "Whole");
    const auto bank = f.root.getChildFile ("Bank");

    ASSERT_TRUE (bank.getChildFile ("Empty").createDirectory().wasOk());
    ASSERT_TRUE (bank.getChildFile ("LoopOnly").createDirectory().wasOk());
    ASSERT_TRUE (whole.withFileExtension (".cutwynLoop").copyFileTo (bank.getChildFile ("LoopOnly/LoopOnly.cutwynLoop")));
    ASSERT_TRUE (bank.getChildFile ("TempOnly/.0123456789abcdef.tmp").create().wasOk());
    ASSERT_TRUE (bank.getChildFile ("Folder/Folder.cutwyn").createDirectory().wasOk());

    ASSERT_TRUE (savedAndKilledBefore (f.root, "Killed", {}, veltrin::WholeFileSet::Change::placeFolder, "Killed"));

    const auto hiddenFolders = [&bank] { return bank.findChildFiles (juce::File::findDirectories, false, ".*").size(); };
    ASSERT_EQ (hiddenFolders(), 1) << "the killed Save New left no folder";

    auto& b = f.open ("Bank", "Whole");
    EXPECT_EQ (b.getPresetNames(), juce::StringArray ({ "Whole" }));

    b.getSavePanel().setup (&f.state, &b.getCurrentBank(), "Whole", ".cutwyn");
    b.getSavePanel().getNameEditor().setText ("Next");
    f.click (b.getSavePanel().getSaveNewButton());

    EXPECT_TRUE (f.boxes.empty());
    EXPECT_EQ (b.getPresetNames(), juce::StringArray ({ "Next", "Whole" }));
    EXPECT_EQ (hiddenFolders(), 0);

    for (auto* mine : { "Empty", "LoopOnly/LoopOnly.cutwynLoop", "TempOnly", "Folder/Folder.cutwyn" })
        EXPECT_TRUE (bank.getChildFile (mine).exists()) << mine;
}

// A preset folder that another program keeps locked (flock) while it saves there: an
// Override waits a short while, then says why it failed, and writes nothing.
TEST (SavePresetComponent, ASaveIntoAFolderAnotherProgramHoldsSaysWhy)
{
    Fixture f;
    const auto folder = f.savePreset ("Bank", "P", "first").getParentDirectory();
    auto& b = f.open ("Bank", "P");
    const auto before = fileBytes (f.root);

    // Another open file of the folder holds the lock, as another program's would.
    const int other = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ (::flock (other, LOCK_EX), 0);

    {
        const testsupport::LockWaitLimit limit (100);
        f.state.setStringValue ("Author", "second");
        f.click (b.getSaveButton());
        f.click (b.getSavePanel().getOverrideButton());
    }

    ::close (other);
    ASSERT_EQ (f.boxes.size(), 1u);
    EXPECT_EQ (f.boxes[0].title, "Preset Not Saved");
    EXPECT_TRUE (f.boxes[0].message.contains ("Another program is saving into " + folder.getFullPathName())) << f.boxes[0].message;
    EXPECT_EQ (fileBytes (f.root), before);
}

// A preset folder that another program keeps locked: a load is refused and says why, and
// a second click while the folder stays locked is refused at once, with no second wait
// for the bound on the message thread. Once the other program lets go, the preset loads.
TEST (PresetBrowser, ALoadFromAFolderAnotherProgramHoldsSaysWhyAndWaitsOnce)
{
    Fixture f;
    f.savePreset ("Bank", "A", "a");
    const auto folder = f.savePreset ("Bank", "P", "p").getParentDirectory();
    ASSERT_TRUE (f.state.loadPreset (f.root.getChildFile ("Bank/A")));
    auto& b = f.open ("Bank", "A");

    const int other = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ (::flock (other, LOCK_EX), 0);
    int waits = 0;

    {
        const testsupport::LockWaitLimit limit (100);
        const testsupport::StepFilter count ([&] (const veltrin::WholeFileSet::Step& s)
        {
            waits += s.change == veltrin::WholeFileSet::Change::waitForLock ? 1 : 0;
            return true;
        });

        b.selectPreset ("P", true);
        b.selectPreset ("P", true);
    }

    ::close (other);
    EXPECT_EQ (waits, 1) << "the second click waited for the bound again";
    ASSERT_EQ (f.boxes.size(), 2u);

    for (const auto& box : f.boxes)
    {
        EXPECT_EQ (box.title, "Preset Not Loaded");
        EXPECT_TRUE (box.message.contains ("Another program is saving into " + folder.getFullPathName())) << box.message;
    }

    EXPECT_EQ (f.state.getStringValue ("Author"), "a") << "nothing was changed";

    b.selectPreset ("P", true);
    EXPECT_EQ (f.boxes.size(), 2u);
    EXPECT_EQ (f.state.getStringValue ("Author"), "p");
}

// A library on a read-only mount: an Override and a Save New into a bank not made yet each
// say the system's reason, and nothing is written.
TEST (SavePresetComponent, SavesIntoAReadOnlyLibrarySayWhy)
{
    Fixture f;
    f.savePreset ("Bank", "P", "first");
    auto& b = f.open ("Bank", "P");
    const auto before = fileBytes (f.root);
    const testsupport::ReadOnlyView readOnly (f.root, f.root);

    if (readOnly.whyNot().isNotEmpty())
        GTEST_SKIP() << readOnly.whyNot();

    f.state.setStringValue ("Author", "second");
    f.click (b.getSaveButton());
    f.click (b.getSavePanel().getOverrideButton());

    ASSERT_EQ (f.boxes.size(), 1u);
    EXPECT_EQ (f.boxes[0].title, "Preset Not Saved");
    EXPECT_TRUE (f.boxes[0].message.contains ("Read-only file system")) << f.boxes[0].message;

    EXPECT_FALSE (f.state.savePresetAs (f.root.getChildFile ("New").getChildFile ("Q")));
    EXPECT_TRUE (f.state.getLastSaveError().contains ("Could not make the bank's folder")) << f.state.getLastSaveError();
    EXPECT_TRUE (f.state.getLastSaveError().contains ("Read-only file system")) << f.state.getLastSaveError();
    EXPECT_EQ (fileBytes (f.root), before);
}
