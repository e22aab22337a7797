#include "EditorTestSupport.h"
#include "browsers/SampleBrowser.h"
#include "core/DragOutFolder.h"
#include "editor/MainUI.h"
#include "support/HostRenderThread.h"
#include "support/TestSupport.h"
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using veltrin::SampleBrowser;
using veltrin::SampleFileListTreeItem;

namespace
{
constexpr double rate = 44100.0;

// A samples root with the given bank folders.
juce::File makeSamplesRoot (const juce::StringArray& banks)
{
    auto root = testsupport::makeTempFolder ("Samples");

    for (auto& bank : banks)
        root.getChildFile (bank).createDirectory();

    return root;
}

void writeTone (const juce::File& file, double frequency = 440.0, double seconds = 1.0)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE (testsupport::writeAudioFile (file, testsupport::makeSine (frequency, rate, seconds, 2, 0.5f), rate));
}

// Waits until the browser's tree shows its bank's entries.
bool treeSettled (SampleBrowser& b, int expectedTopLevel)
{
    return testsupport::runMessageLoopUntil ([&]
    {
        auto* root = b.getFileTree().getRootItem();
        return ! b.getContentsList().isStillLoading() && root != nullptr && root->getNumSubItems() == expectedTopLevel;
    }, 5000);
}

SampleFileListTreeItem* itemNamed (juce::TreeViewItem* parent, const juce::String& name)
{
    for (int i = 0; parent != nullptr && i < parent->getNumSubItems(); ++i)
        if (auto* item = dynamic_cast<SampleFileListTreeItem*> (parent->getSubItem (i)); item->getFile().getFileName() == name)
            return item;

    return nullptr;
}

// The copy's report is posted to the message thread before the worker leaves the pool:
// a call posted after that runs after the report.
bool copyReported (SampleBrowser& b)
{
    if (! testsupport::runMessageLoopUntil ([&] { return ! b.isCopying(); }, 20000))
        return false;

    auto marker = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([marker] { *marker = true; });
    return testsupport::runMessageLoopUntil ([marker] { return *marker; });
}

// Answers every box at once with the given button and keeps its title and text.
struct Boxes
{
    explicit Boxes (SampleBrowser& b, int answer = 1)
    {
        b.showMessageBox = [this, answer] (const juce::MessageBoxOptions& o, std::function<void (int)> done)
        {
            titles.add (o.getTitle());
            messages.add (o.getMessage());
            done (answer);
        };
    }

    juce::StringArray titles, messages;
};

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock m;
    file.loadFileAsData (m);
    return m;
}

// A samples root whose bank "Drums" holds the user's own "mine.wav" and "Sub/mine2.wav".
struct UserBank
{
    UserBank()
    {
        writeTone (bank.getChildFile ("mine.wav"), 330.0);
        writeTone (bank.getChildFile ("Sub").getChildFile ("mine2.wav"), 440.0);
        mine = bytesOf (bank.getChildFile ("mine.wav"));
        mine2 = bytesOf (bank.getChildFile ("Sub").getChildFile ("mine2.wav"));
    }

    bool userFilesWhole() const
    {
        return bytesOf (bank.getChildFile ("mine.wav")) == mine && bytesOf (bank.getChildFile ("Sub").getChildFile ("mine2.wav")) == mine2;
    }

    const juce::File root = makeSamplesRoot ({ "Drums" }), bank = root.getChildFile ("Drums");
    juce::MemoryBlock mine, mine2;
};

// The y of a tree item's row in the tree, once the tree has laid its rows out.
int rowY (juce::TreeViewItem& item)
{
    testsupport::runMessageLoop (50);
    return item.getItemPosition (true).getCentreY();
}
} // namespace

TEST (SampleBrowser, BanksAreSortedNoneSelectedAndKeysStayOnTheList)
{
    const auto root = makeSamplesRoot ({ "Gamma", "beta" });
    SampleBrowser b (root.getFullPathName(), nullptr);
    b.setSize (533, 1768);

    EXPECT_EQ (b.getBankNames(), juce::StringArray ({ "beta", "Gamma" }));
    EXPECT_EQ (b.getCurrentBank(), "beta");
    EXPECT_EQ (b.getBankList().getSelectedRow(), -1);
    EXPECT_EQ (b.getContentsList().getDirectory(), root.getChildFile ("beta"));

    root.getChildFile ("alpha").createDirectory();
    b.scanBanks (root.getFullPathName(), true);
    EXPECT_EQ (b.getBankNames(), juce::StringArray ({ "alpha", "beta", "Gamma" }));
    EXPECT_EQ (b.getBankList().getSelectedRow(), 1);

    b.selectBank ("Gamma");
    EXPECT_EQ (b.getBankList().getSelectedRow(), 2);
    EXPECT_TRUE (b.getBankList().keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (b.getCurrentBank(), "Gamma");
    EXPECT_EQ (b.getBankList().getSelectedRow(), 2);
    EXPECT_TRUE (b.getBankList().keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_EQ (b.getCurrentBank(), "beta");
    EXPECT_TRUE (b.getBankList().keyPressed (juce::KeyPress ('a')));

    // A name without a folder: no row, an empty tree.
    b.selectBank ("gone");
    EXPECT_EQ (b.getBankList().getSelectedRow(), -1);
    EXPECT_TRUE (treeSettled (b, 0));

    // Layout at the design size.
    EXPECT_EQ (b.getBankList().getBounds(), juce::Rectangle<int> (0, 246, 531, 492));
    EXPECT_EQ (b.getFileTree().getBounds(), juce::Rectangle<int> (0, 838, 531, 830));
    EXPECT_EQ (b.getCloseFoldersButton().getBounds(), juce::Rectangle<int> (358, 759, 153, 58));
    EXPECT_EQ (b.getPreviewKnob().getBounds(), juce::Rectangle<int> (266, 761, 52, 52));
    EXPECT_EQ (b.getSamplesLabel().getText(), "SAMPLES");
}

TEST (SampleBrowser, TreeDropsLandInTheFolderUnderThePointerAndAskBeforeReplacing)
{
    const auto root = makeSamplesRoot ({ "Drums", "Other" });
    const auto bank = root.getChildFile ("Drums");
    writeTone (bank.getChildFile ("Sub").getChildFile ("deep.wav"));
    writeTone (bank.getChildFile ("top.wav"));
    const auto desktop = testsupport::makeTempFolder ("desktop");
    writeTone (desktop.getChildFile ("new.wav"), 220.0);
    desktop.getChildFile ("notes.txt").replaceWithText ("text");

    SampleBrowser b (root.getFullPathName(), nullptr);
    b.setSize (533, 1768);
    std::vector<juce::String> questions;
    int answer = 2;
    b.showMessageBox = [&] (const juce::MessageBoxOptions& o, std::function<void (int)> done)
    {
        questions.push_back (o.getTitle());
        done (answer);
    };
    auto& tree = b.getFileTree();
    ASSERT_TRUE (treeSettled (b, 2));

    // The copy's report reaches the message thread after the worker ends; the rescan follows.
    const auto waitCopied = [&]
    {
        const bool done = testsupport::runMessageLoopUntil ([&] { return ! b.isCopying(); });
        return done && testsupport::deliverPostedMessages()
               && testsupport::runMessageLoopUntil ([&] { return ! b.getContentsList().isStillLoading(); });
    };

    // Only the first path decides whether the drag is taken.
    const auto newWav = desktop.getChildFile ("new.wav").getFullPathName();
    const auto txt = desktop.getChildFile ("notes.txt").getFullPathName();
    EXPECT_FALSE (tree.isInterestedInFileDrag ({ txt, newWav }));
    EXPECT_TRUE (tree.isInterestedInFileDrag ({ newWav, txt }));
    EXPECT_TRUE (tree.isInterestedInFileDrag ({ desktop.getFullPathName() }));

    // Below the last row: into the current bank, both files.
    tree.filesDropped ({ newWav, txt }, 10, 800);
    ASSERT_TRUE (waitCopied());
    EXPECT_TRUE (bank.getChildFile ("new.wav").existsAsFile());
    EXPECT_TRUE (bank.getChildFile ("notes.txt").existsAsFile());
    EXPECT_TRUE (questions.empty());

    // Onto a file row inside the opened sub-folder: into that sub-folder; then every
    // folder is closed again.
    ASSERT_TRUE (treeSettled (b, 3));
    auto* sub = itemNamed (tree.getRootItem(), "Sub");
    ASSERT_NE (sub, nullptr);
    sub->setOpen (true);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return sub->getNumSubItems() == 1; }));
    auto* deep = itemNamed (sub, "deep.wav");
    ASSERT_NE (deep, nullptr);
    EXPECT_EQ (tree.dropFolderAt (rowY (*deep)), bank.getChildFile ("Sub"));
    tree.filesDropped ({ newWav }, 10, rowY (*deep));
    ASSERT_TRUE (waitCopied());
    EXPECT_TRUE (bank.getChildFile ("Sub").getChildFile ("new.wav").existsAsFile());
    ASSERT_TRUE (treeSettled (b, 3));
    EXPECT_FALSE (itemNamed (tree.getRootItem(), "Sub")->isOpen());

    // A name that is there already: asked first; "Cancel" keeps both files as they were.
    const auto before = bank.getChildFile ("top.wav").loadFileAsString();
    const auto dropped = desktop.getChildFile ("top.wav");
    ASSERT_TRUE (dropped.replaceWithText ("another top"));
    tree.filesDropped ({ dropped.getFullPathName() }, 10, 800);
    ASSERT_TRUE (waitCopied());
    ASSERT_EQ (questions.size(), 1u);
    EXPECT_EQ (questions[0], "Replace?");
    EXPECT_EQ (bank.getChildFile ("top.wav").loadFileAsString(), before);
    EXPECT_EQ (dropped.loadFileAsString(), "another top");

    // "Ok" replaces it.
    answer = 1;
    tree.filesDropped ({ dropped.getFullPathName() }, 10, 800);
    ASSERT_TRUE (waitCopied());
    EXPECT_EQ (bank.getChildFile ("top.wav").loadFileAsString(), "another top");

    // A folder is never copied into itself.
    tree.filesDropped ({ bank.getChildFile ("Sub").getFullPathName() }, 10, rowY (*itemNamed (tree.getRootItem(), "Sub")));
    ASSERT_TRUE (waitCopied());
    EXPECT_FALSE (bank.getChildFile ("Sub").getChildFile ("Sub").exists());

    // "Close Folders" closes the open top-level folders.
    ASSERT_TRUE (treeSettled (b, 3));
    itemNamed (tree.getRootItem(), "Sub")->setOpen (true);
    b.buttonClicked (&b.getCloseFoldersButton());
    EXPECT_FALSE (itemNamed (tree.getRootItem(), "Sub")->isOpen());
}

TEST (SampleBrowser, BankListTakesDroppedFoldersAsNewBanks)
{
    const auto root = makeSamplesRoot ({ "Drums" });
    const auto desktop = testsupport::makeTempFolder ("desktop");
    writeTone (desktop.getChildFile ("Keys").getChildFile ("c.wav"));
    writeTone (desktop.getChildFile ("Bass").getChildFile ("b.wav"));
    writeTone (desktop.getChildFile ("loose.wav"));

    SampleBrowser b (root.getFullPathName(), nullptr);
    b.setSize (533, 1768);
    auto& list = b.getBankList();

    EXPECT_FALSE (list.isInterestedInFileDrag ({ desktop.getChildFile ("loose.wav").getFullPathName() }));
    EXPECT_TRUE (list.isInterestedInFileDrag ({ desktop.getChildFile ("Keys").getFullPathName() }));

    list.filesDropped ({ desktop.getChildFile ("Keys").getFullPathName(), desktop.getChildFile ("loose.wav").getFullPathName(),
                         desktop.getChildFile ("Bass").getFullPathName() }, 0, 0);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return b.getBankNames().size() == 3; }));
    EXPECT_EQ (b.getBankNames(), juce::StringArray ({ "Bass", "Drums", "Keys" }));
    EXPECT_EQ (b.getCurrentBank(), "Keys");
    EXPECT_EQ (list.getSelectedRow(), 2);
    EXPECT_TRUE (root.getChildFile ("Keys").getChildFile ("c.wav").existsAsFile());
    EXPECT_FALSE (root.getChildFile ("loose.wav").exists());

    // The samples root itself can't become a bank of itself.
    list.filesDropped ({ root.getFullPathName() }, 0, 0);
    testsupport::runMessageLoop (100);
    EXPECT_EQ (b.getBankNames().size(), 3);
}

TEST (SampleBrowser, DraggingOutHandsOverAPrivateCopyOfFilesOnly)
{
    const auto root = makeSamplesRoot ({ "Drums" });
    const auto libraryFile = root.getChildFile ("Drums").getChildFile ("kick.wav");
    writeTone (libraryFile);
    const auto bytes = libraryFile.getSize();
    SampleBrowser b (root.getFullPathName(), nullptr);
    auto& tree = b.getFileTree();

    juce::StringArray files;
    bool canMove = true;
    const juce::DragAndDropTarget::SourceDetails fileRow (libraryFile.getFullPathName(), &tree, {});
    ASSERT_TRUE (tree.shouldDropFilesWhenDraggedExternally (fileRow, files, canMove));
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (juce::File (files[0]).getParentDirectory(), veltrin::DragOutFolder::get());
    EXPECT_EQ (juce::File (files[0]).getSize(), bytes);
    EXPECT_FALSE (canMove);
    EXPECT_TRUE (libraryFile.existsAsFile());
    EXPECT_EQ (libraryFile.getSize(), bytes);

    juce::StringArray none;
    const juce::DragAndDropTarget::SourceDetails folderRow (root.getChildFile ("Drums").getFullPathName(), &tree, {});
    EXPECT_FALSE (tree.shouldDropFilesWhenDraggedExternally (folderRow, none, canMove));
    EXPECT_TRUE (none.isEmpty());

    // The row's drag carries its path, which the editor's drop targets take.
    ASSERT_TRUE (treeSettled (b, 1));
    EXPECT_EQ (itemNamed (tree.getRootItem(), "kick.wav")->getDragSourceDescription().toString(),
               libraryFile.getFullPathName());
}

TEST (SampleBrowser, ChosenFilesPreviewOnceAndReplayWithoutLoadingAgain)
{
    auto p = editortest::makeProcessor();
    p->prepareToPlay (rate, 256);
    const auto samples = p->getPluginState().getContentFolder().getChildFile ("Samples");
    writeTone (samples.getChildFile ("Factory").getChildFile ("a.wav"), 440.0, 3.0);
    writeTone (samples.getChildFile ("Factory").getChildFile ("b.wav"), 660.0, 3.0);

    struct Loads : Sample::Listener
    {
        void sampleLoadStarted (Sample&) override { ++count; }
        void sampleChanged (Sample&) override {}
        int count = 0;
    } loads;
    p->previewSample.addListener (&loads);

    std::atomic<float> peak { 0.0f };
    {
        MainUI main (p->getPluginState());
        auto& b = main.getSampleBrowser();
        auto& tree = b.getFileTree();
        ASSERT_TRUE (treeSettled (b, 2));

        testsupport::HostRenderThread render (*p, [&p, &peak] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
        {
            midi.clear();
            p->processBlock (buffer, midi);
            peak = juce::jmax (peak.load(), buffer.getMagnitude (0, 0, buffer.getNumSamples()));
        });

        // The render thread runs as fast as it can, so a whole preview passes in moments:
        // the peak of everything rendered after the click.
        const auto play = [&] (SampleFileListTreeItem& item)
        {
            // Twice: a block in flight during the first reset may write an old peak back.
            peak = 0.0f;
            testsupport::runMessageLoop (20);
            peak = 0.0f;
            item.itemClicked (testsupport::mouseAt (tree, 0, 0));
            testsupport::runMessageLoopUntil ([&] { return peak.load() > 0.0f; }, 10000);
            testsupport::runMessageLoop (100);
            return peak.load();
        };

        b.getPreviewKnob().setValue (0.0, juce::sendNotificationSync);
        auto* a = itemNamed (tree.getRootItem(), "a.wav");
        ASSERT_NE (a, nullptr);
        const auto loud = play (*a);
        EXPECT_GT (loud, 0.05f);
        EXPECT_EQ (loads.count, 1);

        // The same file again plays again, without a second load.
        EXPECT_NEAR (play (*a), loud, 0.01f);
        EXPECT_EQ (loads.count, 1);

        // The knob sets "previewLevel": 12 dB less is near a quarter of the level (the
        // preview's soft saturation and the output stage bend it a little).
        b.getPreviewKnob().setValue (-12.0, juce::sendNotificationSync);
        EXPECT_NEAR (p->getPluginState().getParameter ("previewLevel")->getPlainValue(), -12.0f, 0.01f);
        const auto quiet = play (*a);
        EXPECT_GT (quiet, loud * 0.2f);
        EXPECT_LT (quiet, loud * 0.4f);
        EXPECT_EQ (loads.count, 1);

        // Another file stops the playing one at once (a replay starts playing at once) and
        // plays when it has loaded; it may have played to its end before the check.
        auto* other = itemNamed (tree.getRootItem(), "b.wav");
        ASSERT_NE (other, nullptr);
        peak = 0.0f;
        testsupport::runMessageLoop (20);
        peak = 0.0f;
        a->itemClicked (testsupport::mouseAt (tree, 0, 0));
        other->itemClicked (testsupport::mouseAt (tree, 0, 0));
        EXPECT_FALSE (p->browserPreview.on.load());
        EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return loads.count == 2 && p->lastBrowserFile.endsWith ("b.wav"); }, 10000));
        peak = 0.0f;
        testsupport::runMessageLoop (20);
        peak = 0.0f;
        other->itemClicked (testsupport::mouseAt (tree, 0, 0));
        EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return peak.load() > 0.05f; }, 10000));
        EXPECT_EQ (loads.count, 2);
        render.stop();
    }

    p->previewSample.removeListener (&loads);
}

TEST (SampleBrowser, SamplesTabShowsTheBankFiles)
{
    auto p = editortest::makeProcessor();
    const auto samples = p->getPluginState().getContentFolder().getChildFile ("Samples");
    writeTone (samples.getChildFile ("Factory").getChildFile ("Kick.wav"));
    writeTone (samples.getChildFile ("Factory").getChildFile ("Loops").getChildFile ("Loop.wav"));
    samples.getChildFile ("Vocals").createDirectory();

    MainUI main (p->getPluginState());
    auto& b = main.getSampleBrowser();
    EXPECT_FALSE (b.isVisible());
    main.getSamplesButton().setToggleState (true, juce::sendNotificationSync);
    main.buttonClicked (&main.getSamplesButton());
    EXPECT_TRUE (b.isVisible());
    ASSERT_TRUE (treeSettled (b, 2));
    testsupport::runMessageLoop (100);

    EXPECT_NE (itemNamed (b.getFileTree().getRootItem(), "Kick.wav"), nullptr);
    EXPECT_TRUE (editortest::writePng (editortest::paint (main), "sample_browser"));
}

TEST (SampleBrowser, SelectingAFileDeepInsideWaitsForItsFolderWithoutBlocking)
{
    auto p = editortest::makeProcessor();
    const auto root = makeSamplesRoot ({ "Drums" });
    const auto bank = root.getChildFile ("Drums");
    const auto deep = bank.getChildFile ("Sub").getChildFile ("More").getChildFile ("deep.wav");
    writeTone (deep);
    writeTone (bank.getChildFile ("top.wav"));

    SampleBrowser b (root.getFullPathName(), p.get());
    b.setSize (533, 1768);
    auto& tree = b.getFileTree();
    ASSERT_TRUE (treeSettled (b, 2));

    // The folders on the way are read on the scan thread; the search goes on from a timer.
    tree.setSelectedFile (deep);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return tree.getSelectedFile() == deep; }));
    EXPECT_FALSE (tree.isSelectionPending());
    EXPECT_EQ (tree.getNumSelectedFiles(), 1);

    // A file outside the bank clears the selection.
    tree.setSelectedFile (root.getChildFile ("elsewhere.wav"));
    EXPECT_EQ (tree.getNumSelectedFiles(), 0);

    // A file dragged over a row selects it without a preview; choosing it later plays it.
    b.closeFolders();
    auto* top = itemNamed (tree.getRootItem(), "top.wav");
    ASSERT_NE (top, nullptr);
    // (Selecting the deep file above previewed it, as a chosen file does.)
    EXPECT_EQ (p->lastBrowserFile, deep.getFullPathName());
    tree.fileDragMove ({ deep.getFullPathName() }, 10, rowY (*top));
    EXPECT_TRUE (top->isSelected());
    EXPECT_EQ (p->lastBrowserFile, deep.getFullPathName());
    top->setSelected (false, true);
    top->setSelected (true, true);
    EXPECT_EQ (p->lastBrowserFile, bank.getChildFile ("top.wav").getFullPathName());
}

TEST (SampleBrowser, ReplacingABankMergesTheDropIntoItAndReportsWhatFailed)
{
    const UserBank user;
    const auto& root = user.root;
    const auto& bank = user.bank;
    const auto desktop = testsupport::makeTempFolder ("desktop");
    writeTone (desktop.getChildFile ("Drums").getChildFile ("new.wav"), 550.0);

    SampleBrowser b (root.getFullPathName(), nullptr);
    b.setSize (533, 1768);
    Boxes boxes (b);

    // "Ok" to the question: the bank gets the new file and keeps the user's own.
    b.getBankList().filesDropped ({ desktop.getChildFile ("Drums").getFullPathName() }, 0, 0);
    ASSERT_TRUE (copyReported (b));
    EXPECT_EQ (boxes.titles, juce::StringArray ("Replace?"));
    EXPECT_TRUE (user.userFilesWhole());
    EXPECT_TRUE (bytesOf (bank.getChildFile ("new.wav")) == bytesOf (desktop.getChildFile ("Drums").getChildFile ("new.wav")));

    // A copy that fails is told, naming what was not copied; nothing of the bank goes.
    const auto other = testsupport::makeTempFolder ("desktop");
    ASSERT_TRUE (other.getChildFile ("Drums").createDirectory());
    ASSERT_TRUE (other.getChildFile ("Drums").getChildFile ("Sub").replaceWithText ("a file where a folder is"));
    b.getBankList().filesDropped ({ other.getChildFile ("Drums").getFullPathName() }, 0, 0);
    ASSERT_TRUE (copyReported (b));
    ASSERT_EQ (boxes.titles, juce::StringArray ({ "Replace?", "Replace?", SampleBrowser::notCopiedTitle }));
    EXPECT_TRUE (boxes.messages[2].contains ("Drums")) << boxes.messages[2];
    EXPECT_TRUE (user.userFilesWhole());
    EXPECT_TRUE (bank.getChildFile ("new.wav").existsAsFile());

    // The tree's drops report the same way: a file over a folder of its name.
    writeTone (bank.getChildFile ("Takes.wav").getChildFile ("t.wav"));
    writeTone (other.getChildFile ("Takes.wav"));
    b.getFileTree().filesDropped ({ other.getChildFile ("Takes.wav").getFullPathName() }, 10, 1700);
    ASSERT_TRUE (copyReported (b));
    ASSERT_EQ (boxes.titles.size(), 5);
    EXPECT_EQ (boxes.titles[3], "Replace?");
    EXPECT_EQ (boxes.titles[4], SampleBrowser::notCopiedTitle);
    EXPECT_TRUE (bank.getChildFile ("Takes.wav").getChildFile ("t.wav").existsAsFile());
}

TEST (SampleBrowser, ClosingItDuringALongCopyStopsInTheMiddleOfAFileAndKeepsTheOldFiles)
{
    const UserBank user;
    const auto& root = user.root;
    const auto& bank = user.bank;

    // The dropped folder's "mine.wav" is a pipe a test thread fills for as long as it is
    // read (up to 128 MB): a file that takes as long to copy as the test wants. Its writer
    // holds after a few blocks until the browser is being closed, so the copy is in the middle
    // of the file at the close however long a busy machine keeps this thread off its core.
    const auto desktop = testsupport::makeTempFolder ("desktop");
    const auto dropped = desktop.getChildFile ("Drums");
    writeTone (dropped.getChildFile ("new.wav"), 550.0);
    const auto pipePath = dropped.getChildFile ("mine.wav").getFullPathName();
    ASSERT_EQ (mkfifo (pipePath.toRawUTF8(), 0600), 0);
    writeTone (desktop.getChildFile ("Keys").getChildFile ("k.wav"));

    constexpr size_t block = 1 << 16, limit = (size_t) 128 << 20;
    std::mutex mutex;
    std::condition_variable written;
    size_t total = 0;
    bool readerLeft = false, closing = false;

    std::thread writer ([&]
    {
        // A write after the reader has gone fails instead of ending the process.
        sigset_t pipeSignal;
        sigemptyset (&pipeSignal);
        sigaddset (&pipeSignal, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);

        const int fd = ::open (pipePath.toRawUTF8(), O_WRONLY);
        std::vector<char> data (block, 'x');

        while (fd >= 0)
        {
            const auto n = ::write (fd, data.data(), data.size());
            std::unique_lock<std::mutex> lock (mutex);

            if (n <= 0 || (total += (size_t) n) >= limit)
            {
                readerLeft = n <= 0;
                break;
            }

            written.notify_all();

            if (total >= 4 * block)
                written.wait (lock, [&] { return closing; });
        }

        if (fd >= 0)
            ::close (fd);

        written.notify_all();
    });

    auto b = std::make_unique<SampleBrowser> (root.getFullPathName(), nullptr);
    b->setSize (533, 1768);
    Boxes boxes (*b);
    b->getBankList().filesDropped ({ dropped.getFullPathName() }, 0, 0);

    // Several blocks of the file are through (more than the pipe holds).
    {
        std::unique_lock<std::mutex> lock (mutex);
        EXPECT_TRUE (written.wait_for (lock, std::chrono::seconds (20), [&] { return total >= 4 * block; }));
    }

    // A drop while the copy runs is refused, and said so.
    EXPECT_TRUE (b->isCopying());
    b->getBankList().filesDropped ({ desktop.getChildFile ("Keys").getFullPathName() }, 0, 0);
    testsupport::runMessageLoop (20);
    EXPECT_EQ (boxes.titles, juce::StringArray ({ "Replace?", SampleBrowser::busyTitle }));
    EXPECT_FALSE (root.getChildFile ("Keys").exists());

    // Closing stops the copy between two blocks of the endless file.
    {
        const std::lock_guard<std::mutex> lock (mutex);
        closing = true;
    }
    written.notify_all();
    b.reset();

    // A writer still waiting for a reader (when the copy never opened the pipe) is let go.
    if (const int fd = ::open (pipePath.toRawUTF8(), O_RDONLY | O_NONBLOCK); fd >= 0)
        ::close (fd);

    writer.join();
    EXPECT_TRUE (readerLeft) << "the copy read the file to its end: " << total << " bytes";
    EXPECT_LT (total, limit);

    EXPECT_TRUE (user.userFilesWhole());

    // Nothing partial is left: only whole files, the old ones and perhaps the new one.
    for (const auto& entry : juce::RangedDirectoryIterator (bank, true, "*", juce::File::findFiles))
    {
        const auto name = entry.getFile().getRelativePathFrom (bank);
        EXPECT_TRUE (name == "mine.wav" || name == "Sub/mine2.wav" || name == "new.wav") << name;
    }

    if (bank.getChildFile ("new.wav").exists())
        EXPECT_TRUE (bytesOf (bank.getChildFile ("new.wav")) == bytesOf (dropped.getChildFile ("new.wav")));
}

TEST (SampleBrowser, APressOnAnotherRowStopsThePreviewAndPlaysOnlyThatFileOnceLoaded)
{
    auto p = editortest::makeProcessor();
    p->prepareToPlay (rate, 256);
    const auto bank = p->getPluginState().getContentFolder().getChildFile ("Samples").getChildFile ("Factory");
    writeTone (bank.getChildFile ("a.wav"), 440.0, 3.0);
    writeTone (bank.getChildFile ("b.wav"), 660.0, 3.0);
    ASSERT_TRUE (bank.getChildFile ("bad.wav").replaceWithText ("RIFF but no audio in here"));

    struct Loads : Sample::Listener
    {
        void sampleChanged (Sample&) override {}
        void sampleLoadFailed (Sample&, const juce::String&) override { ++failed; }
        int failed = 0;
    } loads;
    auto& sample = p->previewSample;
    sample.addListener (&loads);

    MainUI main (p->getPluginState());
    auto& b = main.getSampleBrowser();
    auto& tree = b.getFileTree();
    ASSERT_TRUE (treeSettled (b, 3));

    // A press as the tree view takes it from the mouse: selection first, then the click.
    const auto press = [&] (const char* name)
    {
        auto* item = itemNamed (tree.getRootItem(), name);
        EXPECT_NE (item, nullptr);
        EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return tree.getItemComponent (item) != nullptr; }));
        auto* content = tree.getViewport()->getViewedComponent();
        const auto at = item->getItemPosition (false).getCentre().toFloat();
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
                                  1.0f, 0.0f, 0.0f, 0.0f, 0.0f, content, content, now, at, now, 1, false);
        content->mouseDown (e);
        content->mouseUp (e.withNewPosition (at));
    };

    const auto loadedFile = [&] { return sample.getLastLoadReport().finished ? sample.getLastLoadReport().file : juce::File(); };
    const auto playing = [&] (const char* name)
    {
        return p->browserPreview.on.load() && p->browserPreview.audio != nullptr
               && p->browserPreview.audio == sample.getAudio() && loadedFile() == bank.getChildFile (name);
    };

    press ("a.wav");
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return playing ("a.wav"); }, 10000));

    // Another file: the playing one stops with the press, and nothing plays until the new
    // file is there (the old audio is not replayed meanwhile).
    press ("b.wav");
    EXPECT_FALSE (p->browserPreview.on.load()) << "the press replayed the previous file";
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return loadedFile() == bank.getChildFile ("b.wav"); }, 10000));
    EXPECT_TRUE (playing ("b.wav"));

    // A press on the playing row plays it again from its start.
    p->browserPreview.position = 1000;
    press ("b.wav");
    EXPECT_TRUE (playing ("b.wav"));
    EXPECT_EQ (p->browserPreview.position, 0);

    // A file that can't be decoded plays nothing, neither after its failed load nor on
    // another press.
    press ("bad.wav");
    EXPECT_FALSE (p->browserPreview.on.load());
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return loads.failed == 1; }, 10000));
    EXPECT_FALSE (p->browserPreview.on.load()) << "the failed load replayed the previous file";
    press ("bad.wav");
    EXPECT_FALSE (p->browserPreview.on.load());

    // Back to a good file: it loads again and plays.
    press ("a.wav");
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return playing ("a.wav"); }, 10000));

    sample.removeListener (&loads);
}
