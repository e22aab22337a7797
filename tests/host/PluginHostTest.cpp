// The built plug-ins as a host sees them: loaded through JUCE's VST3 and VST2 hosting, asked
// for their identity and buses, run with notes at the block sizes hosts use, their state taken
// and given back, and their editors opened in a window and closed again.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "../support/HangWatchdog.h"

#include <cstdlib>
#include <unistd.h>

namespace
{
struct Deliverable
{
    const char* formatName;
    const char* binary;
    const char* name;
    juce::uint32 pluginCode;
    juce::StringArray outputBuses;
};

constexpr auto code (const char (&c)[5]) noexcept
{
    return (juce::uint32) (((juce::uint32) (juce::uint8) c[0] << 24) | ((juce::uint32) (juce::uint8) c[1] << 16)
                           | ((juce::uint32) (juce::uint8) c[2] << 8) | (juce::uint32) (juce::uint8) c[3]);
}

bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

const juce::StringArray rackBuses { "FX Rack 1", "FX Rack 2", "FX Rack 3" };

const Deliverable singleOutputVst3 { "VST3", VELTRIN_SINGLE_OUTPUT_VST3, "Veltrin Cutwyn", code ("Cwy3"), { "Master Output" } };
const Deliverable multiOutputVst3 { "VST3", VELTRIN_MULTI_OUTPUT_VST3, "Veltrin Cutwyn (Multi Output)", code ("Cwy4"), rackBuses };
const Deliverable multiOutputVst2 { "VST", VELTRIN_MULTI_OUTPUT_VST2, "Veltrin Cutwyn (Multi Output)", code ("Cwy4"), rackBuses };

// JUCE's hosts identify a VST3 plug-in by a hash of the four words of its component's class
// ID; JUCE's VST3 wrapper makes the last two the manufacturer and the plug-in code.
int vst3UniqueId (juce::uint32 pluginCode)
{
    juce::uint32 hash = 0;
    for (auto word : { 0xABCDEF01u, 0x9182FAEBu, code ("Vtrn"), pluginCode })
        hash = hash * 31 + word;
    return (int) hash;
}

class PluginHost : public ::testing::TestWithParam<Deliverable>
{
protected:
    void SetUp() override
    {
        formats.addDefaultFormats();
        const auto& d = GetParam();

        // JUCE names a VST3 by its bundle, a VST2 by its shared object.
        auto file = juce::File (d.binary);
        if (juce::String (d.formatName) == "VST3")
            file = file.getParentDirectory().getParentDirectory().getParentDirectory();

        ASSERT_TRUE (file.exists()) << file.getFullPathName();

        for (auto* format : formats.getFormats())
            if (format->getName() == d.formatName)
                format->findAllTypesForFile (types, file.getFullPathName());

        ASSERT_EQ (types.size(), 1) << d.binary;

        juce::String error;
        plugin = formats.createPluginInstance (*types[0], 44100.0, 4096, error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    void TearDown() override
    {
        plugin.reset();
        pump (50);
    }

    static void pump (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    // Gives the plug-in a state of the instrument itself (a host state its processor wrote),
    // wrapped as this format's host keeps a plug-in's state: JUCE's VST3 host keeps the
    // component's stream in an XML element, its VST2 host a chunk behind an FXB header.
    void setProcessorState (const juce::MemoryBlock& processorState)
    {
        juce::MemoryBlock hostState;
        plugin->getStateInformation (hostState);

        if (juce::String (GetParam().formatName) == "VST3")
        {
            auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
            ASSERT_NE (xml, nullptr);
            auto* component = xml->getChildByName ("IComponent");
            ASSERT_NE (component, nullptr);
            component->deleteAllTextElements();
            component->addTextElement (processorState.toBase64Encoding());
            hostState.reset();
            juce::AudioProcessor::copyXmlToBinary (*xml, hostState);
        }
        else
        {
            // The chunk follows 160 bytes of header; its size is the big-endian word before it.
            constexpr size_t header = 160;
            ASSERT_GT (hostState.getSize(), header);
            ASSERT_EQ (juce::String::fromUTF8 (static_cast<const char*> (hostState.getData()), 4), "CcnK");
            juce::MemoryBlock wrapped (hostState.getData(), header);
            const auto size = juce::ByteOrder::swapIfLittleEndian ((juce::uint32) processorState.getSize());
            wrapped.copyFrom (&size, (int) header - 4, 4);
            wrapped.append (processorState.getData(), processorState.getSize());
            hostState = wrapped;
        }

        plugin->setStateInformation (hostState.getData(), (int) hostState.getSize());
        pump (50);
    }

    // The energy of every output channel over the last render.
    double lastEnergy = 0.0;

    void render (int blockSize, int blocks, bool withNotes)
    {
        juce::AudioBuffer<float> buffer (juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            midi.clear();

            if (withNotes)
            {
                // Slice keys (from C2, key 24, by default), a pattern-trigger key and the notes'
                // ends, all inside the block.
                midi.addEvent (juce::MidiMessage::noteOn (1, 24 + b % 12, 0.9f), 0);
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), blockSize / 2);
                midi.addEvent (juce::MidiMessage::noteOff (1, 24 + (b + 11) % 12), blockSize - 1);
            }

            plugin->processBlock (buffer, midi);

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const float v = buffer.getSample (ch, i);
                    ASSERT_TRUE (std::isfinite (v)) << blockSize << " " << ch << " " << i;
                    lastEnergy += (double) v * v;
                }
        }
    }

    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};
} // namespace

TEST_P (PluginHost, NameCodeAndBuses)
{
    const auto& d = GetParam();
    const auto& desc = *types[0];

    EXPECT_EQ (desc.name, d.name);
    EXPECT_EQ (plugin->getName(), d.name);
    EXPECT_EQ (desc.manufacturerName, "Veltrin Audio");
    EXPECT_TRUE (desc.isInstrument);

    if (juce::String (d.formatName) == "VST3")
        EXPECT_EQ (desc.uniqueId, vst3UniqueId (d.pluginCode));
    else
        EXPECT_EQ ((juce::uint32) desc.uniqueId, d.pluginCode);

    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2 * d.outputBuses.size());

    if (juce::String (d.formatName) == "VST3")
    {
        ASSERT_EQ (plugin->getBusCount (false), d.outputBuses.size());
        for (int b = 0; b < d.outputBuses.size(); ++b)
        {
            EXPECT_EQ (plugin->getBus (false, b)->getName(), d.outputBuses[b]);
            EXPECT_EQ (plugin->getChannelLayoutOfBus (false, b), juce::AudioChannelSet::stereo());
        }
    }
    else
    {
        // FST knows no pin flags, so a VST2 host sees each output channel on its own, named
        // after its bus and side.
        juce::StringArray pins;
        for (int b = 0; b < plugin->getBusCount (false); ++b)
            pins.add (plugin->getBus (false, b)->getName());

        juce::StringArray expected;
        for (auto& bus : d.outputBuses)
            expected.addArray ({ bus + " L", bus + " R" });

        EXPECT_EQ (pins, expected);
    }
}

TEST_P (PluginHost, RendersBlocksOfThirtyTwoToFourThousandFramesWithNotes)
{
    // A saved state with a sliced loop, so that the notes sound (its slices go to rack 2,
    // which both editions let out).
    juce::MemoryBlock state;
    ASSERT_TRUE (juce::File (VELTRIN_TESTS_DIR).getChildFile ("core/compat/everything.hoststate").loadFileAsData (state));
    setProcessorState (state);
    plugin->prepareToPlay (44100.0, 4096);

    // The state's slices fade in over a quarter of a second: the notes are heard once the
    // larger blocks have run.
    lastEnergy = 0.0;
    for (int blockSize : { 32, 33, 64, 500, 512, 1024, 4095, 4096 })
        render (blockSize, 3, true);
    EXPECT_GT (lastEnergy, 1.0) << "the notes were not heard";

    plugin->releaseResources();
}

TEST_P (PluginHost, StateRoundTrip)
{
    plugin->prepareToPlay (44100.0, 512);
    auto params = plugin->getParameters();
    ASSERT_GT (params.size(), 100);

    // Two parameters moved away from their defaults go into the state ...
    // VST2 hosts may see names cut short.
    auto find = [&params] (const juce::String& name) -> juce::AudioProcessorParameter*
    {
        for (auto* p : params)
            if (const auto shown = p->getName (64); shown.isNotEmpty() && name.startsWith (shown))
                return p;
        return nullptr;
    };

    auto* a = find ("Sample Gain");
    auto* b = find ("Gate");
    ASSERT_TRUE (a != nullptr && b != nullptr);
    a->setValue (a->getValue() < 0.5f ? 0.75f : 0.25f);
    b->setValue (b->getValue() < 0.5f ? 0.9f : 0.1f);
    render (512, 2, false);
    const float savedA = a->getValue(), savedB = b->getValue(); // as the parameters' steps allow

    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    ASSERT_GT (state.getSize(), 1000u);

    // ... are changed again, and come back with the state.
    a->setValue (0.5f);
    b->setValue (0.5f);
    render (512, 2, false);

    plugin->setStateInformation (state.getData(), (int) state.getSize());
    pump (200);
    render (512, 2, false);

    EXPECT_NEAR (a->getValue(), savedA, 0.01f) << a->getName (64);
    EXPECT_NEAR (b->getValue(), savedB, 0.01f) << b->getName (64);

    juce::MemoryBlock again;
    plugin->getStateInformation (again);
    EXPECT_GT (again.getSize(), 1000u);
    plugin->releaseResources();
}

TEST_P (PluginHost, EditorOpensAndClosesInAWindow)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display (the test command provides a virtual one)";

    plugin->prepareToPlay (44100.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    {
        juce::DocumentWindow window ("Host", juce::Colours::black, 0);
        window.setContentNonOwned (editor.get(), true);
        window.setVisible (true);

        // The plug-in's editor opens at half its 2776 x 1768 design size.
        for (int i = 0; i < 100 && editor->getWidth() != 1388; ++i)
            pump (50);

        EXPECT_EQ (editor->getWidth(), 1388);
        EXPECT_EQ (editor->getHeight(), 884);
        EXPECT_TRUE (window.isOnDesktop());
        render (512, 4, true);

        window.clearContentComponent();
    }

    editor.reset();
    pump (100);
    render (512, 2, true);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P (Deliverables, PluginHost,
                          ::testing::Values (singleOutputVst3, multiOutputVst3, multiOutputVst2),
                          [] (const auto& info)
                          {
                              const auto& d = info.param;
                              return std::string (d.outputBuses.size() == 1 ? "SingleOutput" : "MultiOutput") + d.formatName;
                          });

int main (int argc, char** argv)
{
    // The plug-ins keep their content folder under HOME: a temporary one, removed at the end.
    char home[] = "/tmp/veltrin-host-XXXXXX";
    if (mkdtemp (home) == nullptr)
        return 1;
    setenv ("HOME", home, 1);

    ::testing::InitGoogleTest (&argc, argv);
    const testsupport::HangWatchdog watchdog;
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;

        // JUCE opens its X connection with its lenient error handlers and thread support only
        // inside a standalone application, as a host is: the connection opens while one is
        // announced.
        if (hasDisplay())
        {
            const auto previous = juce::JUCEApplicationBase::createInstance;
            juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
            juce::Desktop::getInstance().getDisplays();
            juce::JUCEApplicationBase::createInstance = previous;
        }

        result = RUN_ALL_TESTS();
    }

    juce::File (home).deleteRecursively();
    return result;
}
