// Every file the user keeps, written while the file system runs out of room: the write
// either reports a failure and leaves every old file as it was, or it reports success and
// the new file is whole. A full disk is made by lowering the process's file size limit,
// so the write is cut short inside its last block or inside an earlier one.
#include <gtest/gtest.h>
#include "browsers/LibraryFolders.h"
#include "core/DragOutFolder.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "storage/ZipThread.h"
#include "support/FileSizeLimit.h"
#include "support/ProcessorSupport.h"
#include "support/SampleSupport.h"
#include "support/TestSupport.h"

using namespace veltrin;

namespace
{
// One user action that writes a file, set up afresh for each run.
struct Scene
{
    juce::File folder;                     // everything the action may change lies in here
    // Ask for it only after save has run: the dragged-out pad sample has no path until then.
    std::function<juce::File()> written;   // the file whose write is cut short
    std::function<bool()> save;            // the action; true when it reports success
    // Some of the functions above capture only raw pointers or references into this object, so it
    // must live as long as the Scene. It stays empty where they hold plain File copies.
    std::shared_ptr<void> keep;            // what the action needs alive
};

// The test calls make three times per writer, once to measure the whole file and once for each
// cut, so it must set up the same starting state and lead to the same file size each time.
struct Writer
{
    const char* name;
    std::function<Scene()> make;
};

// The same seed gives the same bytes, so repeated scenes match. Old and new files use different
// seeds or lengths, so a replaced file shows in a byte comparison.
juce::MemoryBlock noise (int bytes, int seed)
{
    juce::MemoryBlock block ((size_t) bytes);
    juce::Random rng (seed);
    rng.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}

// Makes the parent folder first, and skips the write if that fails. The temporary block lives
// until the whole expression ends, so its data pointer stays valid during the write.
bool writeNoise (const juce::File& file, int bytes, int seed)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithData (noise (bytes, seed).getData(), (size_t) bytes);
}

// A loop whose side file spans many blocks: noise does not compress.
void giveLoop (Sample& loop, float amplitude)
{
    juce::Array<int> hits;
    // The last hit starts at 15 * 5512 = 82680, inside the 88200 frames (two seconds) made below.
    for (int i = 0; i < 16; ++i)
        hits.add (i * 5512);

    testsupport::setSampleAudio (loop, testsupport::makeHits (hits, 88200, 44100.0, 2, amplitude, 0.5), 44100.0, "Loop");
}

// Copies go in blocks of 64 KB: this leaves a last block smaller than a file stream's
// buffer, which only the final flush writes.
constexpr int copiedBytes = 4 * 65536 + 1000;

struct Presets
{
    Presets()
    {
        root = state.getContentFolder().getChildFile ("Preset Banks");
        root.createDirectory();
        state.setPresetFolder (root, "cutwyn");
    }

    // Q with its loop and beat starter, as the user saved them before; then the state
    // changes, and keeps a loop or not.
    juce::File saveOldQ (bool newLoop)
    {
        giveLoop (p->loopSample, 0.5f);
        state.setStringValue ("Author", "old");
        const auto folder = state.getPresetFolder ("Bank", "Q");
        EXPECT_TRUE (state.savePresetAs (folder));
        EXPECT_TRUE (state.saveBeatStarter());
        EXPECT_TRUE (state.loadPreset (folder));

        // The new loop is louder than the saved one, 0.8 against 0.5, so the two differ in
        // content. Clearing it instead leaves a state without a loop, which the scenes for the
        // other files need.
        if (newLoop)
            giveLoop (p->loopSample, 0.8f);
        else
            p->loopSample.clear();

        state.setStringValue ("Author", "new");
        return folder;
    }

    // Declared before state, which binds to the processor's own PluginState as members are
    // initialised in order; swapping the two would dereference an empty pointer.
    std::unique_ptr<VeltrinCutwynAudioProcessor> p = testsupport::makeProcessor();
    PluginState& state = p->getPluginState();
    juce::File root;
};

// A preset file is cut short on its own when the state has no loop: with one, the loop
// is written after it and fails first.
Scene presetScene (const juce::String& writtenExtension, bool newPreset, bool beatStarter)
{
    // With ".cutwynLoop" and newPreset set, Q is saved with its old loop, the state gets the
    // louder one, and the file to cut is R.cutwynLoop in Bank's folder R. Without newPreset the
    // same action goes over Q's own files.
    auto presets = std::make_shared<Presets>();
    const auto q = presets->saveOldQ (writtenExtension == ".cutwynLoop");
    const auto folder = newPreset ? presets->state.getPresetFolder ("Bank", "R") : q;
    const auto written = folder.getChildFile (folder.getFileName() + writtenExtension);
    auto* raw = presets.get();

    // The whole bank root is compared, so when saving R fails, Q's files must be untouched and no
    // file of R may remain.
    return { presets->root, [written] { return written; },
             [raw, folder, beatStarter] { return beatStarter ? raw->state.saveBeatStarter() : raw->state.savePresetAs (folder); },
             presets };
}

// A bounce of the drum patterns or the playlist, over the files of an earlier one.
Scene bounceScene (bool playlist)
{
    struct Bounce : BounceListener, BounceListenerDrums
    {
        Bounce()
        {
            p->prepareToPlay (44100.0, 512);
            p->bounceListener = this;
            p->bounceListenerDrums = this;
            // This name is repeated in the export folders and file names below; change them
            // together, or written points at a file the bounce never makes.
            p->getPluginState().setPresetName ("My Song");
        }

        void bounceStarted (const juce::String&) override {}
        // The save function waits for done and then returns result, so this callback is what turns
        // a bounce into a reported success or failure.
        void bounceFinished (bool r, const juce::String&) override { done = true; result = r; }

        std::unique_ptr<VeltrinCutwynAudioProcessor> p = testsupport::makeProcessor();
        bool done = false, result = false;
    };

    auto b = std::make_shared<Bounce>();
    auto& p = *b->p;
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    juce::File folder, written;

    if (playlist)
    {
        p.playlist.noteAdded (4, 0.0f, 1.0f, 1.0f, SequenceData::createNoteId());   // the drums' row
        // setValue takes a normalised value, so 0 means the bottom of the parameter's range, not
        // zero beats.
        p.getPluginState().getParameter ("playlistNumBeats")->setValue (0.0f);
        p.playlist.setNumBeats (1.0);
        folder = desktop.getChildFile ("Veltrin Cutwyn Playlist Export/My Song");
        written = folder.getChildFile ("My Song.wav");
        // An earlier stem beside the main file widens the check: a failed bounce must leave this
        // one as it was too.
        EXPECT_TRUE (writeNoise (folder.getChildFile ("My Song Drums Stem.wav"), 1000, 3));
    }
    else
    {
        p.getPluginState().getParameter ("drumNumBeats")->setValue (0.0f);   // one beat
        p.drumPlayers[0].noteAdded (9, 0.0f, 0.25f, 1.0f, SequenceData::createNoteId());
        folder = desktop.getChildFile ("Veltrin Cutwyn Drum Export/My Song");
        written = folder.getChildFile ("My Song Drums Pattern 1.wav");
    }

    EXPECT_TRUE (writeNoise (written, 5000, 4));
    auto* raw = b.get();

    return { folder, [written] { return written; },
             [raw, playlist]
             {
                 // Cleared before the start, since a true left from an earlier bounce would end
                 // the wait at once.
                 raw->done = false;
                 playlist ? raw->p->startPlaylistBounce() : raw->p->startDrumBounce();
                 // EXPECT rather than ASSERT, because ASSERT returns without a value and this
                 // lambda must return a bool. After a timeout the failure is recorded and the
                 // result is still handed back.
                 EXPECT_TRUE (testsupport::runMessageLoopUntil ([raw] { return raw->done; }, 60000));
                 return raw->result;
             },
             b };
}

const Writer writers[] = {
    { "the preset file, overridden",   [] { return presetScene (".cutwyn", false, false); } },
    { "the loop file, overridden",     [] { return presetScene (".cutwynLoop", false, false); } },
    { "a new preset's file",           [] { return presetScene (".cutwyn", true, false); } },
    { "a new preset's loop file",      [] { return presetScene (".cutwynLoop", true, false); } },
    { "the beat starter",              [] { return presetScene (".cutwynBeat", false, true); } },
    { "the beat starter's loop file",  [] { return presetScene (".cutwynLoop", false, true); } },
    { "Settings.txt",
      []
      {
          auto p = std::shared_ptr<VeltrinCutwynAudioProcessor> (testsupport::makeProcessor());
          auto& state = p->getPluginState();
          EXPECT_TRUE (state.writeSettingsAttribute ("Author", "old", true));
          const auto file = state.getContentFolder().getChildFile ("Settings.txt");
          // The new author is longer than "old", so a settings file left unchanged but reported as
          // written would fail the size check.
          return Scene { state.getContentFolder(), [file] { return file; },
                         [&state] { return state.writeSettingsAttribute ("Author", "A new author of some length", true); }, p };
      } },
    { "an unreadable Settings.txt, kept aside before it is replaced",
      []
      {
          auto p = std::shared_ptr<VeltrinCutwynAudioProcessor> (testsupport::makeProcessor());
          auto& state = p->getPluginState();
          EXPECT_TRUE (writeNoise (state.getContentFolder().getChildFile ("Settings.txt"), 100000, 5));
          // The limit is worked out from the size of this backup, not of Settings.txt, so the cut
          // is aimed at keeping the unreadable original.
          const auto kept = state.getContentFolder().getChildFile ("Settings.txt.bak");
          return Scene { state.getContentFolder(), [kept] { return kept; },
                         [&state] { return state.writeSettingsAttribute ("Author", "new", true); }, p };
      } },
    { "a bank zip",
      []
      {
          const auto presets = testsupport::makeTempFolder ("banks");
          const auto bank = presets.getChildFile ("Bank");
          EXPECT_TRUE (writeNoise (bank.getChildFile ("P/P.cutwyn"), 100000, 1));
          EXPECT_TRUE (writeNoise (bank.getChildFile ("P/P.cutwynLoop"), 300000, 2));
          const auto desktop = testsupport::makeTempFolder ("desktop");
          const auto zip = desktop.getChildFile ("Bank.zip");
          EXPECT_TRUE (writeNoise (zip, 1000, 3));
          return Scene { desktop, [zip] { return zip; },
                         [bank, zip] { return ZipThread::exportBank (bank, zip, nullptr).wasOk(); }, {} };
      } },
    { "a bank zip installed",
      []
      {
          const auto bank = testsupport::makeTempFolder ("banks").getChildFile ("Bank");
          EXPECT_TRUE (writeNoise (bank.getChildFile ("P/P.cutwyn"), 100000, 1));
          EXPECT_TRUE (writeNoise (bank.getChildFile ("P/P.cutwynLoop"), 300000, 2));
          const auto zip = testsupport::makeTempFolder ("desktop").getChildFile ("Bank.zip");
          // Exported while there is still room. Only the install runs under the limit: the
          // 300000-byte loop file is cut at 299960 or 100000 bytes, while the 100000-byte preset
          // beside it fits both times.
          EXPECT_TRUE (ZipThread::exportBank (bank, zip, nullptr).wasOk());
          const auto banks = testsupport::makeTempFolder ("Preset Banks");
          // A bank the zip does not hold, which a failed install must leave alone.
          EXPECT_TRUE (writeNoise (banks.getChildFile ("Mine/M/M.cutwyn"), 1000, 3));
          const auto written = banks.getChildFile ("Bank/P/P.cutwynLoop");
          return Scene { banks, [written] { return written; },
                         [zip, banks] { return ZipThread::installBank (zip, banks).wasOk(); }, {} };
      } },
    { "a sample replacing the user's own",
      []
      {
          const auto samples = testsupport::makeTempFolder ("samples");
          const auto source = testsupport::makeTempFolder ("desktop").getChildFile ("mine.wav");
          const auto target = samples.getChildFile ("mine.wav");
          // The source has 263144 bytes, of which four full blocks take 262144. A limit 40 bytes
          // short, 263104, therefore falls in the last 1000 bytes, and a third, 87714, falls in
          // the second block.
          EXPECT_TRUE (writeNoise (source, copiedBytes, 1));
          EXPECT_TRUE (writeNoise (target, 300000, 2));
          return Scene { samples, [target] { return target; },
                         [source, target] { return LibraryFolders::copyReplacing (source, target).wasOk(); }, {} };
      } },
    { "a dropped folder merged into the user's",
      []
      {
          const auto samples = testsupport::makeTempFolder ("samples");
          const auto source = testsupport::makeTempFolder ("desktop").getChildFile ("Kit");
          const auto target = samples.getChildFile ("Kit");
          EXPECT_TRUE (writeNoise (source.getChildFile ("a.wav"), copiedBytes, 1));
          EXPECT_TRUE (writeNoise (target.getChildFile ("a.wav"), 300000, 2));
          // The dropped folder has no c.wav, so this file belongs to the user alone. A merge that
          // fails must keep it as well as the old a.wav.
          EXPECT_TRUE (writeNoise (target.getChildFile ("c.wav"), 1000, 3));
          const auto written = target.getChildFile ("a.wav");
          return Scene { samples, [written] { return written; },
                         [source, target] { return LibraryFolders::copyReplacing (source, target).wasOk(); }, {} };
      } },
    { "a drum pattern bounce", [] { return bounceScene (false); } },
    { "a playlist bounce",     [] { return bounceScene (true); } },
    { "a pattern's MIDI file",
      []
      {
          auto p = std::shared_ptr<VeltrinCutwynAudioProcessor> (testsupport::makeProcessor());
          // Starts run from 0 to 7.98 in steps of 0.02, and each note lasts 0.01, so no two
          // overlap.
          for (int i = 0; i < 400; ++i)
              p->drumPlayers[0].noteAdded (i % 10, 0.02f * (float) i, 0.01f, 0.8f, SequenceData::createNoteId());
          const auto folder = testsupport::makeTempFolder ("midi");
          const auto file = folder.getChildFile ("Pattern.mid");
          EXPECT_TRUE (writeNoise (file, 1000, 1));
          return Scene { folder, [file] { return file; }, [p, file] { return p->drumPlayers[0].writeMidiFile (file); }, p };
      } },
    { "a pad's sample dragged out",
      []
      {
          auto p = std::shared_ptr<VeltrinCutwynAudioProcessor> (testsupport::makeProcessor());
          testsupport::setSampleAudio (p->drumSamples[0], testsupport::makeSine (110.0, 44100.0, 1.0), 44100.0, "Kick");
          // Shared, because both functions below need the same File: save stores the path and
          // written reads it later. An empty File counts as a failed write.
          auto result = std::make_shared<juce::File>();
          return Scene { DragOutFolder::get(), [result] { return *result; },
                         [p, result] { *result = p->drumSamples[0].writeAudioToTempFile(); return *result != juce::File(); },
                         p };
      } },
};
} // namespace

TEST (CutShortWrites, EveryKeptFileIsWholeOrTheOldOneStaysAndTheUserIsTold)
{
    for (const auto& w : writers)
    {
        SCOPED_TRACE (w.name);

        // With room enough: the size of the whole file.
        juce::int64 whole = 0;
        {
            auto scene = w.make();
            ASSERT_TRUE (scene.save());
            whole = scene.written().getSize();
            // Keeps the first limit, whole - 40, above zero.
            ASSERT_GT (whole, 40);
        }

        struct Cut { const char* where; juce::int64 limit; };

        for (const auto& cut : { Cut { "cut short in its last block", whole - 40 },
                                 Cut { "cut short in an earlier block", whole / 3 } })
        {
            SCOPED_TRACE (cut.where);
            auto scene = w.make();
            // Taken after make, so the files set up for the scene count as the old ones.
            const auto before = testsupport::filesUnder (scene.folder);
            bool reported = false;

            {
                // The inner scope ends this object before the results are read and the next scene
                // is made, whose setup writes full-size files.
                testsupport::FileSizeLimit limit (cut.limit);
                // Without a working limit each save would simply succeed, and the test would pass
                // without cutting anything short.
                ASSERT_TRUE (limit.isActive());
                reported = scene.save();
            }

            // Either answer is accepted as long as the disk agrees with it. Success is checked by
            // size against the unlimited run, failure by comparing the folder's files with those
            // from before.
            if (reported)
                EXPECT_EQ (scene.written().getSize(), whole) << "reported as written, so it must be whole";
            else
                EXPECT_EQ (testsupport::filesUnder (scene.folder), before) << "a failure must leave the old files byte for byte";
        }
    }
}
