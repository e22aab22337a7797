// A host that restores the instrument's state on a thread of its own while the editor is open
// and the host renders. The editor's components change only on the message thread: in a build
// that compiles JUCE's assertions in and logs them (the sanitizer trees), JUCE's checks of the
// message thread are counted; everywhere the editor shows the restored state.

#include "ConcurrencyTestSupport.h"
#include "editor/MainUI.h"
#include "editor/VeltrinCutwynAudioProcessorEditor.h"

using namespace concurrencytest;

namespace
{
// Every JUCE assertion that fails, on any thread, while this is the current logger. Only a
// build with JUCE_LOG_ASSERTIONS logs them.
class AssertionLog : public juce::Logger
{
public:
    AssertionLog() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~AssertionLog() override { juce::Logger::setCurrentLogger (previous); }

    juce::StringArray getFailures() const
    {
        const juce::ScopedLock sl (lock);
        return failures;
    }

private:
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure"))
        {
            const juce::ScopedLock sl (lock);
            failures.add (message);
        }
    }

    juce::Logger* const previous;
    juce::CriticalSection lock;
    juce::StringArray failures;
};

int shownNotes (PianoGrid& grid)
{
    return grid.items.size();
}
} // namespace

TEST (HostStateThread, ARestoreOnTheHostsOwnThreadReachesTheOpenEditorOnTheMessageThread)
{
    const char* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == 0)
        GTEST_SKIP() << "no display to open the editor on";

    // The state to restore: one note in the first slice, drum and bass patterns and in the
    // playlist, the playlist mode; no samples, so the instrument's pads and loop are cleared.
    juce::MemoryBlock state;
    {
        auto source = makeProcessor (512);
        source->slicePlayers[0].noteAdded (50, 0.0f, 1.0f, 1.0f, SequenceData::createNoteId());
        source->drumPlayers[0].noteAdded (3, 1.0f, 0.25f, 1.0f, SequenceData::createNoteId());
        source->bassPlayers[0].noteAdded (40, 2.0f, 1.0f, 1.0f, SequenceData::createNoteId());
        source->playlist.noteAdded (4, 0.0f, 4.0f, 1.0f, SequenceData::createNoteId());
        source->setPlayMode (1);
        source->getStateInformation (state);
    }

    auto processor = makeProcessor (512);
    auto& p = *processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
    editor->setVisible (true);

    auto& main = *dynamic_cast<VeltrinCutwynAudioProcessorEditor&> (*editor).getMainUI();
    auto& sequencer = main.getSequencerArea();
    auto& sliceGrid = sequencer.getSliceRoll().getGrid();
    auto& drumGrid = sequencer.getDrumPage().getRoll().getGrid();
    auto& bassGrid = sequencer.getBassPage().getRoll().getGrid();
    auto& playlistGrid = sequencer.getPlaylistPage().getGrid();
    ASSERT_EQ (shownNotes (sliceGrid) + shownNotes (drumGrid) + shownNotes (bassGrid) + shownNotes (playlistGrid), 0);

    HostRenderThread render (p, 256, 512);
    render.start();
    ASSERT_TRUE (render.waitForBlocks (4));

    std::atomic<int> restores { 0 };
    {
        const AssertionLog log;

        std::thread host ([&]
        {
            p.setStateInformation (state.getData(), (int) state.getSize());
            ++restores;
        });

        // The message thread goes on running meanwhile, as a host's does.
        const bool restored = testsupport::runMessageLoopUntil ([&] { return restores.load() == 1; }, 20000);
        host.join();
        ASSERT_TRUE (restored);

        EXPECT_TRUE (testsupport::runMessageLoopUntil ([&]
        {
            return shownNotes (sliceGrid) == 1 && shownNotes (drumGrid) == 1 && shownNotes (bassGrid) == 1
                && shownNotes (playlistGrid) == 1 && sequencer.getSongButton().getToggleState()
                && ! sequencer.getPatternButton().getToggleState() && main.isStateLoaded();
        }, 10000));

        const auto failures = log.getFailures();
        EXPECT_TRUE (failures.isEmpty()) << "JUCE's checks failed during the restore:\n"
                                         << failures.joinIntoString ("\n");
    }

    render.stop();
    EXPECT_EQ (p.playMode.load(), 1);

    // As a host's wrapper closes it.
    p.editorBeingDeleted (editor.get());
    editor.reset();
}
