#include "EditorTestSupport.h"
#include "editor/SampleLoaderButton.h"
#include "engine/sample/Sample.h"
#include "sample/EngineTestSupport.h"
#include "support/SampleSupport.h"

using namespace editortest;

namespace
{
constexpr double padRate = 44100.0, loopRate = 48000.0;

juce::AudioBuffer<float> readFile (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&b, 0, b.getNumSamples(), 0, true, true);
    return b;
}

::testing::AssertionResult sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, float tolerance = 0.0f)
{
    if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != b.getNumChannels())
        return ::testing::AssertionFailure() << a.getNumChannels() << "x" << a.getNumSamples() << " vs "
                                             << b.getNumChannels() << "x" << b.getNumSamples();

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::abs (a.getSample (ch, i) - b.getSample (ch, i)) > tolerance)
                return ::testing::AssertionFailure() << "differs at " << ch << "/" << i;

    return ::testing::AssertionSuccess();
}

struct ClickCounter : juce::Button::Listener
{
    void buttonClicked (juce::Button*) override { ++clicks; }
    int clicks = 0;
};

struct RightClicks : SampleLoaderButton::RightClickListener
{
    RightClicks (juce::StringArray& l, juce::String n) : log (l), name (std::move (n)) {}
    void rightClicked (SampleLoaderButton*) override { log.add (name); }
    juce::StringArray& log;
    juce::String name;
};

} // namespace

//==============================================================================
class SampleLoaderButtonTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = makeProcessor();
        processor->prepareToPlay (padRate, 256);
        formats.registerBasicFormats();

        folder = testsupport::makeTempFolder ("loader");

        // The pad is loaded as a file, so its player hears of the audio.
        const auto kick = folder.getChildFile ("Kick.wav");
        ASSERT_TRUE (testsupport::writeAudioFile (kick, testsupport::makeHits ({ 0 }, 4410, padRate), padRate, 32));
        pad().loadFile (kick);
        ASSERT_TRUE (waitForLoadOf (kick));

        // A loop of four slices whose stretched audio is the loop itself.
        testsupport::setSampleAudio (loop, testsupport::makeSine (330.0, loopRate, 2.0), loopRate, "Loop");
        juce::Array<double, juce::CriticalSection> points;
        for (double s : { 0.0, 0.5, 1.0, 1.5, 2.0 - 1.0 / loopRate })
            points.add (s);
        loop.replaceSlicePoints (points);
        loop.setStretchedAudio (loop.getAudio());

        button = std::make_unique<SampleLoaderButton> (formats);
        button->setBounds (0, 0, 180, 79);
        button->setSample (&pad());
        button->setSliceSource (&loop);
        button->addListener (&clicks);
        button->setVisible (true);
    }

    void TearDown() override
    {
        button.reset();
        processor.reset();
    }

    Sample& pad() { return processor->drumSamples[2]; }

    void dropSlice (int slice)
    {
        button->itemDropped (juce::DragAndDropTarget::SourceDetails (slice, nullptr, {}));
    }

    // Drags the button out past its left edge and lets go.
    juce::File dragOut()
    {
        button->mouseDown (testsupport::mouseAt (*button, 10, 10));
        button->mouseDrag (testsupport::mouseFrom (*button, 100, 30, 10, 10));     // still inside: nothing yet
        EXPECT_FALSE (button->isDragStarted());
        button->mouseDrag (testsupport::mouseFrom (*button, -40, 30, 10, 10));
        EXPECT_TRUE (button->isDragStarted());
        button->mouseUp (testsupport::mouseFrom (*button, -40, 30, 10, 10));
        return juce::File (button->getDragOutPath());
    }

    bool waitForLoadOf (const juce::File& file)
    {
        return testsupport::runMessageLoopUntil ([&]
        {
            const auto r = pad().getLastLoadReport();
            return r.file == file && r.finished;
        }, 10000);
    }

    std::unique_ptr<VeltrinCutwynAudioProcessor> processor;
    Sample loop { true };
    juce::AudioFormatManager formats;
    std::unique_ptr<SampleLoaderButton> button;
    ClickCounter clicks;
    juce::File folder;
};

TEST_F (SampleLoaderButtonTest, ShowsTheSampleNameAndFollowsItsChanges)
{
    EXPECT_EQ (button->getNameBox().getText(), "Kick");

    button->getNameBox().setText ("Big Kick");
    button->commitName();
    EXPECT_EQ (pad().fileName, "Big Kick");

    // An empty name box keeps the sample's name.
    button->getNameBox().setText ({});
    button->commitName();
    EXPECT_EQ (pad().fileName, "Big Kick");

    pad().clear();
    EXPECT_EQ (button->getNameBox().getText(), "");
    testsupport::runMessageLoop (20);
    EXPECT_EQ (button->getThumbnail().getNumChannels(), 0);
}

// The squares share one thumbnail cache; two pads with other audio under the same name
// (and so the same hash) each show their own waveform, never a picture the other stored.
TEST_F (SampleLoaderButtonTest, SquaresShowTheirOwnAudioUnderTheSameName)
{
    auto& other = processor->drumSamples[3];
    const auto otherKick = testsupport::makeTempFolder ("loader-other").getChildFile ("Kick.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (otherKick, testsupport::makeHits ({ 0 }, 22050, padRate), padRate, 32));
    other.loadFile (otherKick);
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&]
    {
        const auto r = other.getLastLoadReport();
        return r.file == otherKick && r.finished;
    }, 10000));
    ASSERT_EQ (other.fileName, pad().fileName);

    const auto shows = [] (SampleLoaderButton& b, double seconds)
    {
        return testsupport::runMessageLoopUntil ([&]
        {
            return b.getThumbnail().isFullyLoaded() && std::abs (b.getThumbnail().getTotalLength() - seconds) < 1.0e-3;
        });
    };

    // The first square reads its pad after the last load, then the second square its own.
    button->setSample (nullptr);
    button->setSample (&pad());
    ASSERT_TRUE (shows (*button, 0.1));

    SampleLoaderButton second (formats);
    second.setBounds (0, 0, 180, 79);
    second.setSample (&other);
    EXPECT_TRUE (shows (second, 0.5)) << second.getThumbnail().getTotalLength();
    EXPECT_TRUE (shows (*button, 0.1));
}

TEST_F (SampleLoaderButtonTest, ARightClickGoesToTheListenersOrClearsThePadAndStopsItsAudition)
{
    juce::StringArray log;
    RightClicks first (log, "first"), second (log, "second");
    button->addRightClickListener (&first);
    button->addRightClickListener (&second);
    button->addRightClickListener (&second);
    button->addRightClickListener (nullptr);

    processor->previewInstrumentSample (pad(), 0.0f);
    button->mouseDown (testsupport::mouseAt (*button, 10, 10, juce::ModifierKeys::rightButtonModifier));
    button->mouseUp (testsupport::mouseAt (*button, 10, 10, juce::ModifierKeys::rightButtonModifier));

    EXPECT_EQ (log, (juce::StringArray { "second", "first" }));
    EXPECT_TRUE (pad().hasAudio());
    EXPECT_TRUE (processor->instrumentPreview.on.load());
    EXPECT_EQ (clicks.clicks, 0);

    // A button without listeners clears the pad and stops the audition.
    SampleLoaderButton plain (formats);
    plain.setSample (&pad());
    plain.mouseDown (testsupport::mouseAt (plain, 10, 10, juce::ModifierKeys::rightButtonModifier));
    EXPECT_FALSE (pad().hasAudio());
    EXPECT_FALSE (processor->instrumentPreview.on.load());
    EXPECT_EQ (plain.getNameBox().getText(), "");
    EXPECT_FALSE (processor->isSuspended());
}

TEST_F (SampleLoaderButtonTest, ADroppedSliceBecomesThePadAtTheLoopsRate)
{
    const auto expected = loop.createSliceBuffer (2);
    ASSERT_NE (expected, nullptr);

    dropSlice (2);
    EXPECT_EQ (pad().fileName, "Slice 3");
    EXPECT_EQ (button->getNameBox().getText(), "Slice 3");
    EXPECT_TRUE (button->getToggleState());
    EXPECT_EQ (clicks.clicks, 1);                       // switched on with notification

    const auto audio = pad().getAudio();
    ASSERT_NE (audio, nullptr);
    EXPECT_TRUE (sameAudio (audio->getBuffer(), *expected));
    EXPECT_EQ (audio->getSampleRate(), loopRate);
    EXPECT_EQ (pad().sampleRate.load(), loopRate);
    EXPECT_EQ (pad().length.load(), expected->getNumSamples());
    EXPECT_FALSE (processor->isSuspended());

    // No slice there, or no loop to take it from: nothing changes, not even the name.
    button->setToggleState (false, juce::dontSendNotification);
    for (int slice : { 4, 7, -1 })
        dropSlice (slice);
    button->setSliceSource (nullptr);
    dropSlice (1);

    EXPECT_EQ (pad().fileName, "Slice 3");
    EXPECT_EQ (pad().getAudio(), audio);
    EXPECT_FALSE (button->getToggleState());
    EXPECT_EQ (clicks.clicks, 1);
}

TEST_F (SampleLoaderButtonTest, DropsAreTakenByExactExtensionOnlyAndMidiFilesAreRefused)
{
    const auto wav = folder.getChildFile ("snare.wav");
    const auto upper = folder.getChildFile ("x.Wav");
    const auto midi = folder.getChildFile ("beat.mid");
    ASSERT_TRUE (testsupport::writeAudioFile (wav, testsupport::makeHits ({ 0 }, 2000, padRate), padRate));
    ASSERT_TRUE (testsupport::writeAudioFile (upper, testsupport::makeHits ({ 0 }, 2000, padRate), padRate));
    ASSERT_TRUE (midi.replaceWithText ("MThd"));

    for (auto* name : { ".wav", ".aiff", ".aif", ".flac", ".ogg" })
    {
        const auto f = folder.getChildFile (juce::String ("a") + name);
        ASSERT_TRUE (f.replaceWithText ("x"));
        EXPECT_TRUE (button->isInterestedInFileDrag ({ f.getFullPathName() })) << name;
    }

    EXPECT_FALSE (button->isInterestedInFileDrag ({ upper.getFullPathName() }));
    EXPECT_FALSE (button->isInterestedInFileDrag ({ midi.getFullPathName() }));
    EXPECT_FALSE (button->isInterestedInFileDrag ({ folder.getChildFile ("missing.wav").getFullPathName() }));

    using Details = juce::DragAndDropTarget::SourceDetails;
    EXPECT_FALSE (button->isInterestedInDragSource (Details (midi.getFullPathName(), nullptr, {})));
    EXPECT_TRUE (button->isInterestedInDragSource (Details (wav.getFullPathName(), nullptr, {})));
    EXPECT_TRUE (button->isInterestedInDragSource (Details (3, nullptr, {})));
    EXPECT_FALSE (button->isDragOver());

    // Only an accepted drag lays the hover veil over the picture.
    const auto before = paint (*button);
    button->fileDragEnter ({ wav.getFullPathName() }, 20, 20);
    EXPECT_TRUE (button->isDragOver());
    const auto during = paint (*button);
    EXPECT_NE (before.getPixelAt (10, 8), during.getPixelAt (10, 8));
    button->fileDragExit ({ wav.getFullPathName() });
    EXPECT_FALSE (button->isDragOver());

    // A file dropped from outside shows its name (taken from the file name) and loads.
    button->filesDropped ({ wav.getFullPathName() }, 20, 20);
    EXPECT_EQ (button->getNameBox().getText(), "snare");
    ASSERT_TRUE (waitForLoadOf (wav));
    EXPECT_EQ (pad().fileName, "snare");
    EXPECT_EQ (pad().length.load(), 2000);
}

TEST_F (SampleLoaderButtonTest, AFileThatIsNoAudioLeavesThePadAsItWas)
{
    const auto junk = folder.getChildFile ("junk.wav");
    ASSERT_TRUE (junk.replaceWithText ("RIFF and then nothing useful"));
    const auto audio = pad().getAudio();

    button->filesDropped ({ junk.getFullPathName() }, 20, 20);
    ASSERT_TRUE (waitForLoadOf (junk));
    EXPECT_FALSE (pad().getLastLoadReport().succeeded);
    EXPECT_EQ (pad().getAudio(), audio);
    EXPECT_EQ (pad().fileName, "Kick");
    EXPECT_EQ (button->getNameBox().getText(), "Kick");

    // The same through a drag inside the editor: the pad is told of the failure, and the
    // audio and the name stay.
    enginetest::RecordingListener notices;
    pad().addListener (&notices);
    notices.events.clear();   // registering sends the slices once
    button->itemDropped (juce::DragAndDropTarget::SourceDetails (junk.getFullPathName(), nullptr, {}));
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return notices.count ("changed") > 0; }, 10000));
    pad().removeListener (&notices);
    notices.events.removeString ("slices");   // the pad's slice notices are not what this is about
    EXPECT_EQ (notices.events.joinIntoString (", "), "loadStarted, failed, changed");
    EXPECT_EQ (pad().getAudio(), audio);
    EXPECT_EQ (pad().fileName, "Kick");
    EXPECT_EQ (button->getNameBox().getText(), "Kick");
}

TEST_F (SampleLoaderButtonTest, ADragOutIsNoClickAndItsOwnFileDroppedBackDoesNotReload)
{
    const auto stem = dragOut();
    EXPECT_TRUE (stem.existsAsFile());
    EXPECT_EQ (clicks.clicks, 0);
    EXPECT_FALSE (button->getToggleState());
    EXPECT_FALSE (button->isDragStarted());

    juce::StringArray files;
    bool canMove = false;
    const juce::DragAndDropTarget::SourceDetails details (stem.getFullPathName(), button.get(), {});
    EXPECT_FALSE (button->shouldDropFilesWhenDraggedExternally (details, files, canMove));   // no drag running

    // The button's own file dropped back, from outside or from inside: nothing loads.
    enginetest::RecordingListener notices;
    pad().addListener (&notices);
    notices.events.clear();   // registering sends the slices once
    const auto audio = pad().getAudio();
    button->filesDropped ({ stem.getFullPathName() }, 20, 20);
    button->itemDropped (details);
    EXPECT_EQ (pad().getAudio(), audio);
    EXPECT_NE (pad().getLastLoadReport().file, stem);

    // Another file loads. The pad's notices from the drops on are those of this load alone:
    // a load that a drop back had started would have told the pad first.
    const auto other = folder.getChildFile ("hat.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (other, testsupport::makeHits ({ 0 }, 3000, padRate), padRate));
    button->filesDropped ({ other.getFullPathName() }, 20, 20);
    ASSERT_TRUE (waitForLoadOf (other));
    pad().removeListener (&notices);
    notices.events.removeString ("slices");   // the pad's slice notices are not what this is about
    EXPECT_EQ (notices.events.joinIntoString (", "), "loadStarted, changed");
    EXPECT_EQ (pad().length.load(), 3000);

    // A plain press and release is a click.
    button->mouseDown (testsupport::mouseAt (*button, 10, 10));
    button->mouseUp (testsupport::mouseAt (*button, 10, 10));
    EXPECT_EQ (clicks.clicks, 1);
    EXPECT_TRUE (button->getToggleState());
}

TEST_F (SampleLoaderButtonTest, TheDragOutFileIsThePadsAudioOrItsRenderedStem)
{
    // Pad 3 is row 7 of the drum pattern; it plays on the first beat of pattern 1.
    processor->drumPlayers[0].noteAdded (7, 0.0f, 0.25f, 1.0f, SequenceData::createNoteId());

    processor->exportDrumStems = false;
    const auto plain = readFile (dragOut());
    EXPECT_TRUE (sameAudio (plain, pad().getAudio()->getBuffer(), 1.0e-6f));

    processor->exportDrumStems = true;
    const auto stem = readFile (dragOut());
    EXPECT_EQ (stem.getNumSamples(), (int) std::round (processor->drumPlayers[0].getNumBeats() * 0.5 * padRate));
    EXPECT_GT (stem.getMagnitude (0, 0, 200), 0.05f);
    EXPECT_FALSE (processor->isSuspended());
}
