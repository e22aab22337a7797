/*
 * Saves processors to the binary block a host would keep, loads such blocks into others and
 * compares the results. Small helpers turn a block into XML and back, so that tests can look
 * inside a saved state or build one that no processor would write. The tests cover exact round
 * trips, repair of missing or bad values, refusal of damaged blocks, and the samples, notes and
 * step sequences stored along with the parameters. Tests that depend on sample notices run the
 * message loop before they check, since those notices may arrive after the load call has returned.
 */
#include <gtest/gtest.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/TestSupport.h"
#include "support/SampleSupport.h"

using namespace veltrin;

namespace
{
    juce::MemoryBlock saveState (VeltrinCutwynAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    std::unique_ptr<juce::XmlElement> stateXml (const juce::MemoryBlock& block)
    {
        // The result is null when the header or the text cannot be read, so callers check it
        // before use where that matters.
        return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    }

    juce::MemoryBlock blobFor (const juce::XmlElement& xml)
    {
        juce::MemoryBlock block;
        // Writes the same header and length that JUCE puts before any state, so
        // setStateInformation gets past the container and judges the XML itself.
        juce::AudioProcessor::copyXmlToBinary (xml, block);
        return block;
    }

    // The three counts are kept apart because a refused state reports a restore without ever
    // reporting a load.
    struct ListenerLog : PluginState::Listener
    {
        int aboutToLoad = 0, loaded = 0, restored = 0;
        void stateAboutToLoad() override { ++aboutToLoad; }
        void stateLoaded() override { ++loaded; }
        void stateRestoredFromHost() override { ++restored; }
    };

    // Value changes and gestures share one count, as the test that uses it expects neither.
    struct HostNotifications : juce::AudioProcessorParameter::Listener
    {
        int count = 0;
        void parameterValueChanged (int, float) override { ++count; }
        void parameterGestureChanged (int, bool) override { ++count; }
    };

    // These three are compared through the processor's own modes instead of by raw value: the live
    // parameters count list items from 1, while the saved attributes count from 0, so raw values
    // need not match after a load.
    const juce::StringArray modeParameters { "playMode", "latch", "sliceMode" };
}

TEST (HostState, RoundTripRestoresEveryParameterPropertyAndOrder)
{
    VeltrinCutwynAudioProcessor source;
    auto& s = source.getPluginState();
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    juce::Random rng (42);

    for (auto* p : s.getParameters())
        if (! modeParameters.contains (p->getParameterID()))
            p->setValue (rng.nextFloat());

    s.setStringValue ("Author", "Someone");
    s.setStringValue ("keyScale", "A Minor");
    // Moving the first entry to the end gives 1 to 9 followed by 0, so an order that was merely
    // reset to its default would be noticed.
    s.getIntArrayProperty ("fxOrder3")->move (0, 9);
    // The parsed element is a temporary that lives until the end of this statement, long enough
    // for the raw pointer passed in.
    s.stepSequence.loadFromXml (juce::parseXML ("<SeqPreset Version=\"2\" Seq=\"1,2,0.25000,1\" Name=\"x\"/>").get());
    // The modes are set on the processor and not through their parameters; saving has to take them
    // from here.
    source.playMode = 1;
    source.latch = true;
    source.latchValue = 1.0f;
    s.getParameter ("sliceMode")->setValue (s.getParameter ("sliceMode")->convertToNormalised (4.0f)); // mode 3
    source.editorWidth = 1388;
    source.editorHeight = 884;

    const auto block = saveState (source);

    VeltrinCutwynAudioProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    auto& t = target.getPluginState();

    for (int i = 0; i < s.getParameters().size(); ++i)
    {
        auto* a = s.getParameters()[i];
        auto* b = t.getParameters()[i];
        ASSERT_EQ (a->getParameterID(), b->getParameterID());

        // The comparison is exact, so the text form must keep enough digits to bring back the same
        // float.
        if (! modeParameters.contains (a->getParameterID()))
            EXPECT_EQ (a->getValue(), b->getValue()) << a->getParameterID();
    }

    EXPECT_EQ (t.getStringValue ("Author"), "Someone");
    EXPECT_EQ (t.getStringValue ("keyScale"), "A Minor");
    EXPECT_EQ (t.getIntArrayProperty ("fxOrder3")->toText(), s.getIntArrayProperty ("fxOrder3")->toText());
    ASSERT_EQ (t.stepSequence.getSteps().size(), 1);
    EXPECT_EQ (t.stepSequence.name, "x");

    EXPECT_EQ (target.playMode.load(), 1);
    EXPECT_TRUE (target.latch);
    EXPECT_EQ (t.getParameter ("latch")->getValue(), 1.0f);
    EXPECT_EQ (t.getParameter ("playMode")->getText (t.getParameter ("playMode")->getValue(), 100), "Playlist");
    EXPECT_EQ (t.getParameter ("sliceMode")->getText (t.getParameter ("sliceMode")->getValue(), 100), "2 Beats");

    EXPECT_EQ (target.editorWidth.load(), 1388);
    EXPECT_EQ (target.editorHeight.load(), 884);
}

TEST (HostState, AFreshInstanceShowsTheSameParametersAfterARoundTrip)
{
    VeltrinCutwynAudioProcessor fresh;
    const auto block = saveState (fresh);

    VeltrinCutwynAudioProcessor reloaded;
    reloaded.setStateInformation (block.getData(), (int) block.getSize());

    // As the host sees them: each normalised value and its text.
    const auto& before = fresh.getParameters();
    const auto& after = reloaded.getParameters();
    ASSERT_EQ (before.size(), after.size());

    for (int i = 0; i < before.size(); ++i)
    {
        auto* a = before[i];
        auto* b = after[i];
        const auto id = a->getName (100);
        EXPECT_EQ (a->getValue(), b->getValue()) << id;
        EXPECT_EQ (a->getText (a->getValue(), 100), b->getText (b->getValue(), 100)) << id;
        EXPECT_TRUE (a->getText (a->getValue(), 100).isNotEmpty()) << id;
    }
}

TEST (HostState, SavingChangesNoLiveParameterAndNotifiesNoHost)
{
    VeltrinCutwynAudioProcessor p;
    auto& s = p.getPluginState();
    // The processor's modes now differ from what their parameters show. Saving must write the
    // modes without bringing the parameters into line, which a host would see as a change.
    p.playMode = 1;
    p.latchValue = 1.0f;
    s.getParameter ("sliceMode")->setValue (s.getParameter ("sliceMode")->convertToNormalised (4.0f));

    HostNotifications host;
    std::vector<float> before;
    for (auto& id : modeParameters)
    {
        s.getParameter (id)->addListener (&host);
        before.push_back (s.getParameter (id)->getValue());
    }

    const auto xml = stateXml (saveState (p));

    for (int i = 0; i < modeParameters.size(); ++i)
    {
        EXPECT_EQ (s.getParameter (modeParameters[i])->getValue(), before[(size_t) i]);
        // The listener is declared after the processor and destroyed before it, so it must be
        // detached here or the parameter would keep a dangling pointer.
        s.getParameter (modeParameters[i])->removeListener (&host);
    }

    EXPECT_EQ (host.count, 0);
    ASSERT_NE (xml, nullptr);
    // Three modes counted from 0 divide the range by 2, so mode 1 is stored as 0.5.
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("playMode"), 0.5);      // mode 1 of 0..2
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("latch"), 1.0);
    // The parameter was set to item 4, which is mode 3 counted from 0; over a range of 14 that is
    // stored as about 0.214.
    EXPECT_NEAR (xml->getDoubleAttribute ("sliceMode"), 3.0 / 14.0, 1.0e-7); // counted from 0
}

TEST (HostState, BlobIsTheBinaryContainerAndEditorSizeOnlyWhenRecorded)
{
    VeltrinCutwynAudioProcessor p;
    auto block = saveState (p);
    // Nine bytes are the least a block can have around its text: four of signature, four of length
    // and a closing zero.
    ASSERT_GE (block.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (block.getData()), 4), "VC2!");
    // The length field counts the text alone, hence the size less the eight header bytes and the
    // closing zero.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + 4), block.getSize() - 9);

    auto xml = stateXml (block);
    ASSERT_NE (xml, nullptr);
    // No editor has been opened, so no size is recorded and the attribute must be left out rather
    // than written as zero.
    EXPECT_FALSE (xml->hasAttribute ("UIWidth"));
    EXPECT_EQ (xml->getStringAttribute ("fxOrder1"), "0,1,2,3,4,5,6,7,8,9");
    EXPECT_EQ (xml->getIntAttribute ("PresetVersion"), 1);

    // Two saves keep one pair of size properties, each carrying the current size.
    p.editorWidth = 2776;
    p.editorHeight = 1768;
    saveState (p);
    p.editorWidth = 1388;
    p.editorHeight = 884;
    xml = stateXml (saveState (p));
    EXPECT_EQ (xml->getIntAttribute ("UIWidth"), 1388);
    const auto names = p.getPluginState().getStringParameterNames();
    // The size is kept as a string property of the state; saving again must replace it and not add
    // a second one of the same name.
    EXPECT_EQ (std::count (names.begin(), names.end(), juce::String ("UIWidth")), 1);
}

TEST (HostState, LoadsLeaveNoEmptyEditorSizeInLaterStatesAndPresets)
{
    VeltrinCutwynAudioProcessor source;
    const auto noSize = saveState (source);
    auto emptySize = stateXml (noSize);
    // An empty size has to be treated like an absent one: read as zero, and not written out again.
    emptySize->setAttribute ("UIWidth", "");
    emptySize->setAttribute ("UIHeight", "");

    for (const auto& block : { noSize, blobFor (*emptySize) })
    {
        VeltrinCutwynAudioProcessor p;
        p.setStateInformation (block.getData(), (int) block.getSize());
        // The second load runs on a processor that has already been through one, so a property
        // left behind by the first would show up in the state saved next.
        p.setStateInformation (block.getData(), (int) block.getSize());

        const auto state = stateXml (saveState (p));
        // The preset is built directly from the plug-in state, without going through
        // getStateInformation, so it would reveal an empty property that the host's save had
        // merely removed from its own copy.
        const auto preset = p.getPluginState().createStateXml (false);

        for (auto* name : { "UIWidth", "UIHeight" })
        {
            EXPECT_FALSE (state->hasAttribute (name)) << name;
            EXPECT_FALSE (preset->hasAttribute (name)) << name;
        }

        EXPECT_EQ (p.editorWidth.load(), 0);

        // A size recorded afterwards is written as before.
        p.editorWidth = 1388;
        p.editorHeight = 884;
        saveState (p);
        EXPECT_EQ (stateXml (saveState (p))->getIntAttribute ("UIWidth"), 1388);
    }
}

TEST (HostState, MissingEntriesTakeDefaultsAndOrdersArePermutations)
{
    VeltrinCutwynAudioProcessor p;
    auto& s = p.getPluginState();
    // Both entries are moved off their defaults and then left out of the loaded XML, so the checks
    // at the end show that a missing entry resets its value instead of keeping it.
    s.getParameter ("masterGain")->setValue (0.1f);
    s.getIntArrayProperty ("fxOrder2")->move (0, 5);

    struct Case { const char* text; const char* order; };
    // The repair keeps valid numbers in the order given, drops numbers out of range, repeats and
    // text, then adds the missing ones in ascending order. In the last row "x" and the empty entry
    // are dropped and not read as 0; otherwise 0 would lead the result instead of 2.
    const Case orders[] = {
        { "3,1", "3,1,0,2,4,5,6,7,8,9" },
        { "42,-1", "0,1,2,3,4,5,6,7,8,9" },
        { "0,1,2,3,4,5,6,7,8,42", "0,1,2,3,4,5,6,7,8,9" },
        { "9,9,9", "9,0,1,2,3,4,5,6,7,8" },
        { "", "0,1,2,3,4,5,6,7,8,9" },
        { "x,2,,7", "2,7,0,1,3,4,5,6,8,9" },
    };

    for (auto c : orders)
    {
        juce::XmlElement xml ("pluginstate"); // tag case is not significant
        xml.setAttribute ("fxOrder1", c.text);
        ASSERT_TRUE (s.loadStateXml (xml, false));
        EXPECT_EQ (s.getIntArrayProperty ("fxOrder1")->toText(), c.order) << c.text;
    }

    EXPECT_EQ (s.getIntArrayProperty ("fxOrder2")->toText(), "0,1,2,3,4,5,6,7,8,9");
    EXPECT_EQ (s.getParameter ("masterGain")->getValue(), s.getParameter ("masterGain")->getDefaultValue());
    // A state without a version attribute counts as version 0.
    EXPECT_EQ (s.getLoadedPresetVersion(), 0);
}

TEST (HostState, HostileParameterValuesAreSanitised)
{
    VeltrinCutwynAudioProcessor p;
    auto& s = p.getPluginState();
    auto* gain = s.getParameter ("masterGain");

    struct Case { const char* text; float expected; };
    // Values that are not finite fall back to the default, finite ones are limited to 0..1, and
    // text without a number reads as 0, which is why "junk" gives 0 and not the default.
    for (auto c : { Case { "nan", gain->getDefaultValue() }, Case { "inf", gain->getDefaultValue() },
                    Case { "-5", 0.0f }, Case { "1e30", 1.0f }, Case { "0.25", 0.25f }, Case { "junk", 0.0f } })
    {
        // Starting each case from the same value keeps the result of the case before from passing
        // as this one's.
        gain->setValue (0.5f);
        juce::XmlElement xml ("PluginState");
        xml.setAttribute ("masterGain", c.text);
        s.loadStateXml (xml, true);
        EXPECT_FLOAT_EQ (gain->getValue(), c.expected) << c.text;
    }
}

TEST (HostState, OlderStatesPassThroughTheConversionHook)
{
    struct Converting : VeltrinCutwynAudioProcessor
    {
        int calls = 0, lastVersion = -1;
        // Returns each value unchanged, so the counting does not influence what is loaded.
        float convertParameterValue (const juce::String&, float v, int version) override
        {
            ++calls;
            lastVersion = version;
            return v;
        }
    } p;

    juce::XmlElement xml ("PluginState");
    p.getPluginState().loadStateXml (xml, false);
    EXPECT_EQ (p.lastVersion, 0);
    // The XML holds no parameters at all, so the hook is called for values filled in from defaults
    // too: 402 less the five quiet ones makes 397.
    EXPECT_EQ (p.calls, 402 - 5); // every parameter that is not restored quietly

    // With the version that saving writes, the same XML counts as current and the hook is left out
    // entirely.
    xml.setAttribute ("PresetVersion", 1);
    p.calls = 0;
    p.getPluginState().loadStateXml (xml, false);
    EXPECT_EQ (p.calls, 0);
}

TEST (HostState, RejectedBlobsChangeNothingAndOnlyReportTheRestore)
{
    juce::XmlElement foreign ("SomethingElse");
    foreign.setAttribute ("masterGain", 0.9);

    // Builds a block by hand so that the stated length can disagree with the text. writeString
    // adds the closing zero; the text itself is 31 bytes long.
    auto withLength = [] (juce::uint32 length)
    {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) length);
        out.writeString ("<PluginState masterGain=\"0.9\"/>");
        return out.getMemoryBlock();
    };

    std::vector<juce::MemoryBlock> blobs;
    // The refused blocks cover no data, eight bytes without the signature, a wrong signature, a
    // length of zero, a length that is negative as a signed number, cut text, a foreign root tag
    // and broken XML.
    blobs.emplace_back();
    blobs.emplace_back ("12345678", 8);
    blobs.emplace_back ("XXXX\x05\x00\x00\x00<a/>", 13);
    blobs.push_back (withLength (0));
    blobs.push_back (withLength (0x80000000u));
    // Seven bytes leave just "<Plugin".
    blobs.push_back (withLength (7)); // cut text: does not parse
    blobs.push_back (blobFor (foreign));
    blobs.emplace_back ("VC2!\x20\x00\x00\x00<PluginState <<<garbage", 30);

    // Everything a load could change: the modes, every parameter, the editor size.
    auto snapshot = [] (VeltrinCutwynAudioProcessor& p)
    {
        juce::StringArray values { juce::String (p.playMode.load()), juce::String ((int) p.latch),
                                   juce::String (p.latchValue), juce::String (p.slicer.getMode()),
                                   juce::String (p.editorWidth.load()), juce::String (p.editorHeight.load()) };

        for (auto* param : p.getPluginState().getParameters())
            values.add (param->getParameterID() + "=" + juce::String (param->getValue(), 9));

        return values;
    };

    // A fresh instance, and instances that loaded a state in pattern and in playlist mode
    // (their live mode parameters then hold list items counted from 1).
    for (int setUp = 0; setUp < 3; ++setUp)
    {
        VeltrinCutwynAudioProcessor p;
        auto& s = p.getPluginState();

        if (setUp > 0)
        {
            VeltrinCutwynAudioProcessor source;
            source.playMode = setUp - 1;
            source.latch = setUp == 2;
            source.latchValue = setUp == 2 ? 1.0f : 0.0f;
            const auto state = saveState (source);
            p.setStateInformation (state.getData(), (int) state.getSize());
            ASSERT_EQ (p.playMode.load(), setUp - 1);
        }

        // The values differ from the 0.9 in the blocks and from an unset editor size, so both a
        // partial load and a reset would show in the comparison.
        s.getParameter ("masterGain")->setValue (0.123f);
        p.editorWidth = 1000;
        p.editorHeight = 700;
        const auto before = snapshot (p);
        ListenerLog log;
        s.addListener (&log);

        for (auto& b : blobs)
            p.setStateInformation (b.getData(), (int) b.getSize());

        // The announcement of a load must not come before the block has been accepted, or
        // listeners would prepare for a load that never follows.
        EXPECT_EQ (log.aboutToLoad, 0);
        EXPECT_EQ (log.loaded, 0);
        // Each refused block still tells listeners twice that the host has restored a state, so
        // eight blocks give sixteen notices.
        EXPECT_EQ (log.restored, 2 * (int) blobs.size());
        EXPECT_FALSE (p.isSuspended());

        const auto after = snapshot (p);
        for (int i = 0; i < before.size(); ++i)
            EXPECT_EQ (after[i], before[i]) << "set-up " << setUp << ", entry " << i;

        // A length beyond the data is cut to what is there and still loads.
        auto longer = withLength (1000);
        p.setStateInformation (longer.getData(), (int) longer.getSize());
        EXPECT_FLOAT_EQ (s.getParameter ("masterGain")->getValue(), 0.9f);
        EXPECT_EQ (log.loaded, 1);
        // The log belongs to this pass of the loop and is destroyed before the processor, so it
        // has to be removed first.
        s.removeListener (&log);
    }
}

TEST (HostState, SeededMutationsOfAValidBlobNeverCrash)
{
    // States without and with samples: a short loop and a drum pad, so that mutations
    // also reach the sample elements.
    VeltrinCutwynAudioProcessor source;
    const auto plain = saveState (source);

    // The audio is kept short, 2205 frames for the loop and 441 for the pad, because it is decoded
    // again for many of the 400 mutated states.
    testsupport::setSampleAudio (source.loopSample, testsupport::makeSine (110.0, 44100.0, 0.05), 44100.0);
    testsupport::setSampleAudio (source.drumSamples[0], testsupport::makeHits ({ 0 }, 441, 44100.0), 44100.0);
    const auto withSamples = saveState (source);
    ASSERT_NE (stateXml (withSamples)->getChildByName ("Sample"), nullptr);

    VeltrinCutwynAudioProcessor target;
    // A fixed number of seeded mutations: every run of the test tries the same blocks.
    juce::Random rng (7);
    constexpr int mutations = 400;
    int runs = 0;

    // The encoded audio of the samples, where about half the mutations of those states land.
    juce::Array<juce::Range<int>> audioTexts;
    {
        // The XML text follows the 8-byte header, in ASCII.
        const auto text = juce::String::fromUTF8 (static_cast<const char*> (withSamples.getData()) + 8, (int) withSamples.getSize() - 8);
        const juce::String attribute ("AudioBuffer=\"");

        // The next search begins one character on, so it finds the following attribute and not the
        // same one again. The closing quote ends a range and is not part of it.
        for (int at = text.indexOf (attribute); at >= 0; at = text.indexOf (at + 1, attribute))
        {
            const int start = at + attribute.length();
            audioTexts.add ({ 8 + start, 8 + text.indexOfChar (start, '"') });
        }
    }
    // One loop and one pad give two texts. The picks below draw from this list, which therefore
    // must not be empty.
    ASSERT_EQ (audioTexts.size(), 2);

    while (runs < mutations)
    {
        // Even runs change the plain state and odd runs the one with samples, 200 of each.
        const bool samples = (runs % 2) != 0;
        juce::MemoryBlock b (samples ? withSamples : plain);
        auto* bytes = static_cast<char*> (b.getData());

        // The upper end of a JUCE range is excluded, so a block gets 1 to 11 changes.
        for (int k = rng.nextInt ({ 1, 12 }); --k >= 0;)
        {
            const auto inAudio = audioTexts[rng.nextInt (audioTexts.size())];
            // An earlier change may have cut the block short, so the range is used only if it
            // still lies wholly inside; otherwise the write could land beyond the data.
            const bool aimAtAudio = samples && rng.nextBool() && inAudio.getEnd() <= (int) b.getSize();
            // Aimed: the byte count and the audio format's header at the start of the text.
            const int pos = aimAtAudio ? inAudio.getStart() + rng.nextInt (juce::jmin (64, inAudio.getLength()))
                                       : rng.nextInt ((int) b.getSize());
            switch (rng.nextInt (3))
            {
                case 0:  bytes[pos] = (char) rng.nextInt (256); break;
                case 1:  bytes[pos] = "<>\"=,.-e9 "[rng.nextInt (10)]; break;
                // Resizing may move the memory, so the pointer is fetched again. At least one byte
                // is kept, as the next change needs a position to pick.
                default: b.setSize ((size_t) juce::jmax (1, pos), false); bytes = static_cast<char*> (b.getData()); break;
            }
        }

        target.setStateInformation (b.getData(), (int) b.getSize());
        ++runs;

        // Whether a mutated state was loaded, loaded in part or refused, each parameter must stay
        // within the normalised range.
        for (auto* param : target.getPluginState().getParameters())
            ASSERT_TRUE (param->getValue() >= 0.0f && param->getValue() <= 1.0f);

        // No state leaves processing suspended once its notices have arrived.
        ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! target.isSuspended(); }, 10000)) << runs;
    }

    EXPECT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! target.isSuspended(); }, 2000));
}

TEST (HostState, ASampleElementThatDoesNotDecodeIsReportedAndKeepsTheLoop)
{
    VeltrinCutwynAudioProcessor p;
    testsupport::setSampleAudio (p.loopSample, testsupport::makeSine (110.0, 44100.0, 1.0), 44100.0);
    // Holding on to the old audio lets the check below ask whether the loop still has the very
    // same audio object, not just one that sounds alike.
    const auto oldAudio = p.loopSample.getAudio();

    struct Failures : Sample::Listener
    {
        int failed = 0;
        void sampleChanged (Sample&) override {}
        void sampleLoadFailed (Sample&, const juce::String&) override { ++failed; }
    } failures;
    p.loopSample.addListener (&failures);

    // The first and last text have a number before a dot and the middle one has no dot at all; all
    // three must end in the same kind of failure.
    for (auto* text : { "12.ABCDEFGHIJKLMNOP", "no dot", "4.AAAAAAAA" })
    {
        auto xml = juce::parseXML ("<PluginState masterGain=\"0.5\"><Sample AudioBuffer=\"\"/></PluginState>");
        xml->getChildByName ("Sample")->setAttribute ("AudioBuffer", text);
        const auto blob = blobFor (*xml);
        const int before = failures.failed;

        p.setStateInformation (blob.getData(), (int) blob.getSize());
        // The failure notice is given time to arrive through the message loop. Afterwards the
        // count must have risen by exactly one, so a failure reported twice is caught as well.
        testsupport::runMessageLoop (20);

        EXPECT_FALSE (p.isSuspended()) << text;
        EXPECT_EQ (failures.failed, before + 1) << text;
        EXPECT_EQ (p.loopSample.getAudio(), oldAudio) << text;
        EXPECT_FALSE (p.loopSample.getLastLoadReport().succeeded) << text;
        EXPECT_TRUE (p.loopSample.getLastLoadReport().error.isNotEmpty()) << text;
    }

    // The listener is destroyed before the processor, whose loop would otherwise still point to
    // it.
    p.loopSample.removeListener (&failures);
}

TEST (StepSequence, ReadsVersionsTwoAndOne)
{
    StepSequence seq;
    seq.loadFromXml (juce::parseXML ("<SeqPreset Version=\"2\" Seq=\"1,2,0.25000,1\"/>").get());
    ASSERT_EQ (seq.getSteps().size(), 1);
    // The inner parentheses keep the commas between the braces from splitting the macro's
    // argument.
    EXPECT_TRUE ((seq.getSteps()[0] == StepSequence::Step { 1, 2, 0.25, true }));

    // Version 1 has three numbers per step and no flag. The same four numbers therefore make one
    // step of 1, 2, 0.25 and begin a second with the last 1, whose missing fields become zero.
    seq.loadFromXml (juce::parseXML ("<SeqPreset Version=\"1\" Seq=\"1,2,0.25000,1\"/>").get());
    ASSERT_EQ (seq.getSteps().size(), 2);
    EXPECT_TRUE ((seq.getSteps()[0] == StepSequence::Step { 1, 2, 0.25, false }));
    EXPECT_TRUE ((seq.getSteps()[1] == StepSequence::Step { 1, 0, 0.0, false }));

    const auto xml = seq.createXml();
    // Writing uses version 2 whatever was read, so the two steps come out as eight numbers, with
    // the flags as 0.
    EXPECT_EQ (xml->getStringAttribute ("Seq"), "1,2,0.25000,0,1,0,0.00000,0");
    EXPECT_EQ (xml->getIntAttribute ("Version"), 2);
}

TEST (HostState, SamplesAndSequencesTravelWithTheState)
{
    VeltrinCutwynAudioProcessor source;
    const auto folder = testsupport::makeTempFolder ("samples");
    const auto loopFile = folder.getChildFile ("Beat 100BPM.wav");
    const auto padFile = folder.getChildFile ("Kick.wav");
    ASSERT_TRUE (testsupport::writeAudioFile (loopFile, testsupport::makeSine (110.0, 44100.0, 1.0), 44100.0, 24));
    ASSERT_TRUE (testsupport::writeAudioFile (padFile, testsupport::makeHits ({ 0 }, 4410, 44100.0), 44100.0, 32));

    source.loopSample.loadFile (loopFile);
    source.drumSamples[2].loadFile (padFile);
    // Loading a file finishes in the background, so the test runs the message loop until both
    // samples have audio; slicing or saving sooner would work on empty samples.
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return source.loopSample.hasAudio() && source.drumSamples[2].hasAudio(); }, 10000));

    juce::Array<double, juce::CriticalSection> points;
    points.addArray ({ 0.0, 0.3, 0.6, 0.9 });
    // The slice points are replaced before slice 1 is used, since its settings and notes belong to
    // a slice that has to exist first.
    source.loopSample.replaceSlicePoints (points);
    source.loopSample.getSliceSettings (1)->pitch = 3.0;
    source.slicePlayers[1].noteAdded (50, 1.0f, 0.5f, 0.7f, SequenceData::createNoteId());
    source.playlist.noteAdded (4, 2.0f, 4.0f, 1.0f, SequenceData::createNoteId());

    juce::MemoryBlock block;
    source.getStateInformation (block);

    VeltrinCutwynAudioProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    testsupport::runMessageLoop (50);

    ASSERT_TRUE (target.loopSample.hasAudio());
    ASSERT_TRUE (target.drumSamples[2].hasAudio());
    // A pad that was never filled stays empty, which shows that the stored pad returned to its own
    // place and not to the first free one.
    EXPECT_FALSE (target.drumSamples[0].hasAudio());
    EXPECT_EQ (target.loopSample.getSlicePoints(), source.loopSample.getSlicePoints());
    EXPECT_DOUBLE_EQ (target.loopSample.getSliceSettings (1)->pitch.load(), 3.0);
    EXPECT_EQ (target.slicePlayers[1].getNotes(), source.slicePlayers[1].getNotes());
    EXPECT_EQ (target.playlist.getNotes(), source.playlist.getNotes());

    // The loop keeps 16-bit precision; a pad keeps its exact floats.
    const auto a = source.loopSample.getAudio(), b = target.loopSample.getAudio();
    ASSERT_EQ (a->getNumFrames(), b->getNumFrames());
    // Every 97th frame is compared, enough to find a wrong decode without a check per sample. One
    // 16-bit step of difference is allowed because storing rounds the loop.
    for (int i = 0; i < a->getNumFrames(); i += 97)
        EXPECT_NEAR (a->getBuffer().getSample (0, i), b->getBuffer().getSample (0, i), 1.0f / 32768.0f);

    const auto pa = source.drumSamples[2].getAudio(), pb = target.drumSamples[2].getAudio();
    ASSERT_EQ (pa->getNumFrames(), pb->getNumFrames());
    // The bytes are compared and not the values, so not even the last bit of a float may change.
    // The frame counts were checked just before, so both buffers are long enough.
    EXPECT_EQ (std::memcmp (pa->getReadPointer (0), pb->getReadPointer (0), sizeof (float) * (size_t) pa->getNumFrames()), 0);
    EXPECT_FALSE (target.isSuspended());
}

TEST (HostState, StoredLoopComesBackUnchangedGenerationAfterGeneration)
{
    // Every 16-bit level once (full-scale negative and positive samples above half scale
    // included), then levels between them, in both channels.
    const int frames = 65536 + 4096;
    juce::AudioBuffer<float> loop (2, frames);

    for (int i = 0; i < frames; ++i)
    {
        // The first 65536 samples run from -1 at i = 0 through 0 at i = 32768 up to 32767 / 32768,
        // one level each.
        const float level = i < 65536 ? (float) (i - 32768) / 32768.0f
                                       : std::sin ((float) i * 0.01f) * 0.9999f + 0.00001f * (float) (i % 7);
        loop.setSample (0, i, level);
        // The second channel holds the same levels in reverse, so swapped channels would be
        // noticed.
        loop.setSample (1, frames - 1 - i, level);
    }

    // Exactly 1.0 has no 16-bit level of its own and must come back as the highest one, 32767 /
    // 32768, not wrap round to -1.
    loop.setSample (0, 10, 1.0f);

    VeltrinCutwynAudioProcessor source;
    testsupport::setSampleAudio (source.loopSample, juce::AudioBuffer<float> (loop), 44100.0);
    ASSERT_TRUE (source.loopSample.hasAudio());

    // The processors are held by pointer, so the address in `previous` stays valid when the vector
    // grows.
    std::vector<std::unique_ptr<VeltrinCutwynAudioProcessor>> generations;
    auto* previous = &source;

    for (int g = 0; g < 3; ++g)
    {
        // Each generation is saved from the one before and not from the source, so a small error
        // in each store would add up.
        const auto block = saveState (*previous);
        generations.push_back (std::make_unique<VeltrinCutwynAudioProcessor>());
        generations.back()->setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (generations.back()->loopSample.hasAudio()) << g;
        previous = generations.back().get();
    }

    // The first store keeps the nearest 16-bit level; later ones change nothing.
    const auto first = generations[0]->loopSample.getAudio();
    ASSERT_EQ (first->getNumFrames(), frames);

    for (int ch = 0; ch < 2; ++ch)
    {
        int notNearest = 0;

        for (int i = 0; i < frames; ++i)
        {
            // The same rounding worked out by hand: scale by 32768, round, limit to the 16-bit
            // range, scale back. For 1.0 this limits 32768 to 32767.
            const float nearest = juce::jlimit (-32768.0f, 32767.0f, std::round (loop.getSample (ch, i) * 32768.0f)) / 32768.0f;
            // Mismatches are counted and checked once per channel; a check per sample could print
            // up to 69632 failures.
            notNearest += first->getBuffer().getSample (ch, i) != nearest ? 1 : 0;
        }

        EXPECT_EQ (notNearest, 0) << "channel " << ch;
    }

    for (int g = 1; g < 3; ++g)
    {
        // Later generations are compared with the first stored one, not with the source, because
        // the first store is allowed to round. A scale that differed between writing and reading
        // would make the levels drift here.
        const auto later = generations[(size_t) g]->loopSample.getAudio();
        ASSERT_EQ (later->getNumFrames(), frames);

        for (int ch = 0; ch < 2; ++ch)
        {
            int changed = 0;

            for (int i = 0; i < frames; ++i)
                changed += later->getBuffer().getSample (ch, i) != first->getBuffer().getSample (ch, i) ? 1 : 0;

            EXPECT_EQ (changed, 0) << "generation " << g + 1 << ", channel " << ch;
        }
    }
}
