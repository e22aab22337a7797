// The preset browser's loads, resets, folder copies and bank zips while a host renders.
// The test.sh script runs this program again in its ThreadSanitizer build.

#include <gtest/gtest.h>
#include "browsers/PresetBrowser.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/HostRenderThread.h"
#include "support/TestSupport.h"
#include <thread>

namespace
{
// Drives a preset browser on the test's own thread while a second thread renders audio or restores
// the processor's state, then checks what the browser shows and what lies on disk. In the first
// test zip outcomes reach this listener, and the test polls its arrays while running the message
// loop, so queued notices can arrive. Each stage there waits for the previous one, because the
// export needs the saved bank and the install needs the exported zip. The second test has no
// render thread and joins the restoring thread before it runs any messages.
struct ZipResults : ZipListener
{
    void bankZipSaved (juce::File f, const juce::StringArray&) override { saved.add (f); }
    void bankZipInstalled (juce::File, juce::File bank, const juce::StringArray&) override { installed.add (bank); }
    void bankZipFailed (juce::File, const juce::String& reason) override { failures.add (reason); }

    juce::Array<juce::File> saved, installed;
    juce::StringArray failures;
};
} // namespace

TEST (PresetBrowserThreads, LoadsResetsCopiesAndZipsWhileAHostRenders)
{
    VeltrinCutwynAudioProcessor processor;
    auto& state = processor.getPluginState();
    state.setContentFolder (testsupport::makeTempFolder ("content"));
    state.setPresetFolder (state.getContentFolder().getChildFile ("Preset Banks"), "cutwyn");
    processor.prepareToPlay (44100.0, 256);

    const auto root = state.getPresetsRoot();

    for (auto* name : { "One", "Two" })
        ASSERT_TRUE (state.savePresetAs (root.getChildFile ("Drums").getChildFile (name)));

    // Lies outside the presets root, so a bank "Keys" can appear in the browser only through the
    // drop below.
    const auto outside = testsupport::makeTempFolder ("drop").getChildFile ("Keys");
    ASSERT_TRUE (outside.getChildFile ("Soft").createDirectory().wasOk());
    ASSERT_TRUE (outside.getChildFile ("Soft/Soft.cutwyn").replaceWithText ("<PluginState/>"));

    ZipResults zips;
    processor.zipThread.setListener (&zips);

    {
        veltrin::PresetBrowser browser (root.getFullPathName(), {}, {}, "Drums", "One");
        browser.setPluginState (&state);
        juce::StringArray boxes;
        // Records the title instead of opening a box, and never calls the callback, so a question
        // would stay unanswered; the test expects no boxes at all.
        browser.showMessageBox = [&boxes] (const juce::MessageBoxOptions& o, std::function<void (int)>) { boxes.add (o.getTitle()); };

        testsupport::HostRenderThread render (processor, [&processor] (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
        {
            midi.clear();
            processor.processBlock (buffer, midi);
        });

        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return render.renderedBlocks.load() > 4; }, 10000));

        // Even rounds pick "One" and odd rounds "Two"; the last round is 5, hence "Two" below. An
        // odd number of rounds would end on "One".
        for (int round = 0; round < 6; ++round)
        {
            browser.selectPreset (round % 2 == 0 ? "One" : "Two", true);
            testsupport::runMessageLoop (2);
        }

        EXPECT_EQ (state.getPresetName(), "Two");
        browser.buttonClicked (&browser.getInitButton());
        EXPECT_EQ (state.getCurrentPresetFile(), juce::File());

        // A folder copied on its worker, a bank exported and installed on the zip worker.
        browser.filesDropped ({ outside.getFullPathName() }, 1, 1);
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return browser.getBankNames().contains ("Keys"); }, 10000));
        EXPECT_EQ (browser.getCurrentBank(), "Keys");

        ASSERT_TRUE (browser.startBankExport ("Drums"));
        // Waits for the worker to be idle as well as for the notice, since the install below uses
        // the same worker.
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return zips.saved.size() == 1 && ! processor.zipThread.isBusy(); }, 10000));
        // With the bank gone, the Drums files checked at the end can only come from the zip.
        ASSERT_TRUE (root.getChildFile ("Drums").deleteRecursively());
        ASSERT_TRUE (browser.startZipInstall (zips.saved[0]));
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return zips.installed.size() == 1 && ! processor.zipThread.isBusy(); }, 10000));
        EXPECT_EQ (zips.installed[0], root.getChildFile ("Drums"));

        // The host kept rendering through all of it.
        const int before = render.renderedBlocks.load();
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return render.renderedBlocks.load() > before + 4; }, 10000));
        EXPECT_TRUE (boxes.isEmpty()) << boxes.joinIntoString (", ");
    }

    // The listener is declared after the processor and so destroyed before it; this drops the
    // pointer while both still exist.
    processor.zipThread.setListener (nullptr);
    EXPECT_TRUE (root.getChildFile ("Drums/Two/Two.cutwyn").existsAsFile());
    EXPECT_TRUE (root.getChildFile ("Keys/Soft/Soft.cutwyn").existsAsFile());
}

// A host may restore its state on a thread of its own: the browser shows the state's
// preset once the message thread has taken the notice.
TEST (PresetBrowserThreads, AStateRestoredOnAHostThreadIsShownOnTheMessageThread)
{
    VeltrinCutwynAudioProcessor processor;
    auto& state = processor.getPluginState();
    state.setContentFolder (testsupport::makeTempFolder ("content"));
    state.setPresetFolder (state.getContentFolder().getChildFile ("Preset Banks"), "cutwyn");
    const auto root = state.getPresetsRoot();

    ASSERT_TRUE (state.savePresetAs (root.getChildFile ("Drums").getChildFile ("One")));
    // Saved last, so the captured state names "Soft"; loading "One" afterwards makes the restore a
    // visible change.
    ASSERT_TRUE (state.savePresetAs (root.getChildFile ("Keys").getChildFile ("Soft")));
    juce::MemoryBlock project;
    processor.getStateInformation (project);
    ASSERT_TRUE (state.loadPreset (root.getChildFile ("Drums").getChildFile ("One")));

    veltrin::PresetBrowser browser (root.getFullPathName(), {}, {}, "Drums", "One");
    browser.setPluginState (&state);
    state.addListener (&browser);
    EXPECT_EQ (browser.getCurrentPreset(), "One");

    std::thread host ([&] { processor.setStateInformation (project.getData(), (int) project.getSize()); });
    // Blocks this thread, so the restore has to finish without any message being handled; the
    // browser catches up in the loop below.
    host.join();

    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return browser.getCurrentPreset() == "Soft"; }));
    EXPECT_EQ (browser.getCurrentBank(), "Keys");
    // "Soft" is the only preset in its bank, hence row 0.
    EXPECT_EQ (browser.getPresetList().getSelectedRow(), 0);
}
