// What the sequencer area's pages have in common, one row per page: the picture behind them,
// the zoom choice of their rolls and the playhead that the editor's tick moves.
#include "EditorTestSupport.h"
#include "editor/MainUI.h"
#include "editor/VeltrinCutwynAudioProcessorEditor.h"
#include "support/TestSupport.h"
#include "widgets/Artwork.h"

#include <functional>

using editortest::colourNear;

namespace
{
// Owns one processor and one editor on it, so a test can click tabs and read components without a
// host.
struct EditorFixture
{
    EditorFixture()
    {
        // Runs before the editor is made, so the editor is built on a prepared processor.
        processor->prepareToPlay (44100.0, 512);
        editor = std::make_unique<VeltrinCutwynAudioProcessorEditor> (*processor);
        // The rolls take their snap from a posted call.
        EXPECT_TRUE (testsupport::deliverPostedMessages());
    }

    // The editor was built from a reference to the processor, so it has to go first.
    ~EditorFixture()
    {
        editor.reset();
        processor.reset();
    }

    MainUI& main() { return *editor->getMainUI(); }
    SequencerComponent& area() { return main().getSequencerArea(); }

    // triggerClick only posts the click. Until the messages are delivered the old page is still
    // shown, and a test reading the new one would fail.
    void show (juce::Button& tab)
    {
        tab.triggerClick();
        EXPECT_TRUE (testsupport::deliverPostedMessages());
    }

    // Declared before the editor and made by its initializer, so it exists when the constructor's
    // body runs.
    std::unique_ptr<VeltrinCutwynAudioProcessor> processor = editortest::makeProcessor();
    std::unique_ptr<VeltrinCutwynAudioProcessorEditor> editor;
};
} // namespace

TEST (SequencerPages, EachPagePaintsItsBackgroundAndTheTopBar)
{
    struct Case
    {
        const char* name;
        // Tab and page are looked up by function because the table is built before any editor
        // exists, and each row makes its own editor.
        std::function<juce::Button& (SequencerComponent&)> tab;
        std::function<juce::Component& (SequencerComponent&)> page;
        juce::Point<int> underNoControl;   // bottom left, where the background shows
    };

    const Case cases[] = {
        { "drum_page", [] (SequencerComponent& a) -> juce::Button& { return a.getDrumTab(); },
          [] (SequencerComponent& a) -> juce::Component& { return a.getDrumPage(); }, { 20, 1100 } },
        { "bass_page", [] (SequencerComponent& a) -> juce::Button& { return a.getBassTab(); },
          [] (SequencerComponent& a) -> juce::Component& { return a.getBassPage(); }, { 20, 1060 } },
        { "playlist_page", [] (SequencerComponent& a) -> juce::Button& { return a.getPlaylistTab(); },
          [] (SequencerComponent& a) -> juce::Component& { return a.getPlaylistPage(); }, { 3, 1070 } },
    };

    const auto background = Artwork::get (Artwork::sequencerPageBackground);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new fixture for each row, so no tab, block or pattern choice carries over from the row
        // before.
        EditorFixture f;

        // The playlist with a block on its rows, so that its picture shows one.
        if (juce::String (c.name) == "playlist_page")
        {
            // The block goes straight into the processor's playlist, not through the page, so the
            // grid is refreshed by hand afterwards.
            f.processor->playlist.noteAdded (8, 0.0f, 16.0f, 1.0f, SequenceData::createNoteId());
            f.area().getPlaylistPage().refreshGrid();
        }

        f.show (c.tab (f.area()));
        auto& page = c.page (f.area());
        // A failed ASSERT leaves the whole test, so the rows after it are not run either.
        ASSERT_TRUE (page.isVisible());
        const auto image = editortest::paint (page);

        // The top bar's fill over the background, and the background under no control.
        EXPECT_TRUE (colourNear (image.getPixelAt (7, 40), page.findColour (0x99002020)));
        // The same coordinates are read from the page and from the artwork, which holds only while
        // the page draws the picture unscaled from its top left corner.
        EXPECT_TRUE (colourNear (image.getPixelAt (c.underNoControl.x, c.underNoControl.y),
                                 background.getPixelAt (c.underNoControl.x, c.underNoControl.y)));
        editortest::writePng (image, c.name);
    }
}

TEST (SequencerPages, TheZoomChoiceSetsTheRollsZoom)
{
    struct Case
    {
        const char* name;
        std::function<juce::ComboBox& (SequencerComponent&)> zoomBox;
        std::function<PianoRollComponent& (SequencerComponent&)> roll;
    };

    const Case cases[] = {
        { "slice roll", [] (SequencerComponent& a) -> juce::ComboBox& { return a.getSliceRoll().getZoomBox(); },
          [] (SequencerComponent& a) -> PianoRollComponent& { return a.getSliceRoll(); } },
        { "drum page", [] (SequencerComponent& a) -> juce::ComboBox& { return a.getDrumPage().getZoomBox(); },
          [] (SequencerComponent& a) -> PianoRollComponent& { return a.getDrumPage().getRoll(); } },
        { "bass page", [] (SequencerComponent& a) -> juce::ComboBox& { return a.getBassPage().getZoomBox(); },
          [] (SequencerComponent& a) -> PianoRollComponent& { return a.getBassPage().getRoll(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorFixture f;
        auto& zoom = c.zoomBox (f.area());
        // Checked before anything is chosen, so this is the zoom a new editor starts with.
        EXPECT_EQ (zoom.getText(), "100%");

        // Id 2 comes twice, so the zoom is tried going down from 4 to 1 and then up again to 2.
        // These factors are exact as floats, so EXPECT_EQ needs no tolerance.
        for (auto [id, factor] : { std::pair { 1, 4.0f }, std::pair { 2, 2.0f }, std::pair { 3, 1.0f }, std::pair { 2, 2.0f } })
        {
            // The synchronous notification runs the box's handlers before the call returns, so the
            // roll's zoom can be read on the next line.
            zoom.setSelectedId (id, juce::sendNotificationSync);
            EXPECT_EQ (c.roll (f.area()).getZoom(), factor) << zoom.getText();
        }
    }
}

TEST (SequencerPages, TheEditorsTickMovesThePlayheadOfTheShownPatternOnly)
{
    struct Case
    {
        const char* name;
        std::function<juce::Button& (SequencerComponent&)> tab;
        std::function<PianoRollComponent& (SequencerComponent&)> roll;
        // The roll's second pattern is this index plus one: the drum row starts at 4 and uses 5
        // for pattern 2.
        int player;        // the processor's index of the roll's first pattern
        int otherPlayer;   // a pattern of another kind
    };

    const Case cases[] = {
        { "slice roll", [] (SequencerComponent& a) -> juce::Button& { return a.getSliceTab(); },
          [] (SequencerComponent& a) -> PianoRollComponent& { return a.getSliceRoll(); }, 0, 5 },
        { "drum page", [] (SequencerComponent& a) -> juce::Button& { return a.getDrumTab(); },
          [] (SequencerComponent& a) -> PianoRollComponent& { return a.getDrumPage().getRoll(); }, 4, 8 },
        { "bass page", [] (SequencerComponent& a) -> juce::Button& { return a.getBassTab(); },
          [] (SequencerComponent& a) -> PianoRollComponent& { return a.getBassPage().getRoll(); }, 8, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorFixture f;
        f.show (c.tab (f.area()));
        auto& roll = c.roll (f.area());
        auto& grid = roll.getGrid();
        // Turns a position from 0 to 1 into a pixel column: 0.25 of a grid 1000 wide is column
        // 250.
        const auto at = [&] (double position) { return juce::roundToInt (grid.getWidth() * position); };

        // The position is written directly instead of being reached by playing audio, and
        // updateMeters is called in place of waiting for the tick.
        f.processor->playPositions[(size_t) c.player] = 0.25;
        f.editor->playStateChanged (true, c.player);
        f.main().updateMeters();
        EXPECT_EQ (grid.playheadX, at (0.25));

        // Pattern 2 shown: its position is followed.
        f.show (roll.getPatternButton (1));
        // In the slice row position 0 is still 0.25 while position 1 becomes 0.5, so a roll still
        // following pattern 1 would fail. Play was reported for the first pattern only.
        f.processor->playPositions[(size_t) c.player + 1] = 0.5;
        f.main().updateMeters();
        EXPECT_EQ (grid.playheadX, at (0.5));

        // Stopped, the playhead goes; a pattern of another kind playing leaves the roll alone.
        f.editor->playStateChanged (false, c.player);
        f.main().updateMeters();
        // A negative column stands for no playhead.
        EXPECT_LT (grid.playheadX, 0);

        // Pattern 2 is still shown with its position at 0.5, and the other two are set to 0.75. A
        // roll that wrongly reacted would therefore get a column of zero or more, whichever
        // position it read.
        f.editor->playStateChanged (true, c.otherPlayer);
        f.processor->playPositions[(size_t) c.otherPlayer] = 0.75;
        f.processor->playPositions[(size_t) c.player] = 0.75;
        f.main().updateMeters();
        EXPECT_LT (grid.playheadX, 0);
    }
}

TEST (SequencerPages, EachRollsBounceButtonSaysWhereItBounces)
{
    // One editor serves both checks, as reading a tooltip changes nothing.
    EditorFixture f;
    EXPECT_EQ (f.area().getDrumPage().getRoll().getBounceButton().getTooltip(),
               "This will bounce all the drum patterns as audio drum loops to a folder called \"Veltrin Cutwyn Drum export\".");
    EXPECT_EQ (f.area().getBassPage().getRoll().getBounceButton().getTooltip(),
               "This will bounce all the Bass patterns as audio loops to a folder called \"Veltrin Cutwyn Bass export\".");
}
