// The built VST3 plug-ins under a host's threads at once, through the VST3 interfaces alone: a
// host thread reads the text of every parameter at values of its own and the value of each text
// (as a host's generic parameter view, an automation lane's value display or a control surface
// does, from a thread of its own), the audio thread renders blocks with notes and automates
// parameters (the values a host sends the processor), which gives the plug-in's own message
// thread its work (the refreshes, the stretch and the slices that follow the values), and the
// host's UI thread saves the state meanwhile. The host holds no JUCE and no lock around the
// texts: a host built on JUCE 7.0.5 takes its message manager lock there, and that lock's own
// race (the message thread still signals a lock object after its owner has gone on) stalls or
// aborts such a host whatever plug-in it holds.
//
// An accessor that waited for the message thread, or for a lock that thread or the audio thread
// holds for long, keeps the host thread from its last round: the watchdog then names the test
// and prints every thread's stack. Sanitizer builds see the memory and the races of the threads.
#include <gtest/gtest.h>
#include "../support/HangWatchdog.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#define INIT_CLASS_IID
#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "../support/Vst3Module.h"

using namespace Steinberg;

namespace
{
// The host's objects live on the stack of the test: their reference counts are not used.
#define VELTRIN_HOST_OBJECT(Interface)                                                       \
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override                  \
    {                                                                                        \
        if (FUnknownPrivate::iidEqual (iid, Interface::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid)) \
        {                                                                                    \
            *obj = this;                                                                     \
            return kResultOk;                                                                \
        }                                                                                    \
        *obj = nullptr;                                                                      \
        return kNoInterface;                                                                 \
    }                                                                                        \
    uint32 PLUGIN_API addRef() override { return 1; }                                        \
    uint32 PLUGIN_API release() override { return 1; }

class MemoryStream : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> content) : bytes (std::move (content)) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto n = (int32) std::min<int64> (numBytes, (int64) bytes.size() - position);
        std::memcpy (buffer, bytes.data() + position, (size_t) std::max (n, 0));
        position += std::max (n, 0);
        if (numBytesRead != nullptr)
            *numBytesRead = std::max (n, 0);
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        bytes.resize ((size_t) std::max<int64> ((int64) bytes.size(), position + numBytes));
        std::memcpy (bytes.data() + position, buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        position = std::clamp<int64> (mode == kIBSeekSet ? pos : mode == kIBSeekCur ? position + pos
                                                                                    : (int64) bytes.size() + pos,
                                      0, (int64) bytes.size());
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }

    const std::vector<char>& content() const { return bytes; }

    VELTRIN_HOST_OBJECT (IBStream)

private:
    std::vector<char> bytes;
    int64 position = 0;
};

// One block's notes: a slice key pressed at the start, the one before released at the end.
class BlockNotes : public Vst::IEventList
{
public:
    void fill (int block, int32 numSamples)
    {
        events[0] = {};
        events[0].type = Vst::Event::kNoteOnEvent;
        events[0].noteOn = { 0, (int16) (24 + block % 12), 0.0f, 0.9f, 0, -1 };
        events[1] = {};
        events[1].type = Vst::Event::kNoteOffEvent;
        events[1].sampleOffset = numSamples - 1;
        events[1].noteOff = { 0, (int16) (24 + (block + 11) % 12), 0.0f, -1, 0.0f };
    }

    int32 PLUGIN_API getEventCount() override { return 2; }

    tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override
    {
        if (index < 0 || index > 1)
            return kInvalidArgument;
        e = events[index];
        return kResultOk;
    }

    tresult PLUGIN_API addEvent (Vst::Event&) override { return kResultFalse; }

    VELTRIN_HOST_OBJECT (Vst::IEventList)

private:
    Vst::Event events[2] {};
};

// The host's automation of one block: one value at its start for each of a few parameters.
class BlockAutomation : public Vst::IParameterChanges
{
public:
    struct Point : public Vst::IParamValueQueue
    {
        Vst::ParamID id = 0;
        Vst::ParamValue value = 0.0;

        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 1; }

        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& v) override
        {
            if (index != 0)
                return kInvalidArgument;
            sampleOffset = 0;
            v = value;
            return kResultOk;
        }

        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

        VELTRIN_HOST_OBJECT (Vst::IParamValueQueue)
    };

    std::vector<Point> points;

    int32 PLUGIN_API getParameterCount() override { return (int32) points.size(); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < (int32) points.size() ? &points[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

    VELTRIN_HOST_OBJECT (Vst::IParameterChanges)
};

std::string narrow (const Vst::TChar* s)
{
    std::string r;
    while (*s != 0)
        r += (char) *s++;
    return r;
}

std::vector<char> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// The instrument's component and controller, connected both ways, as a host makes them.
class Vst3Instrument
{
public:
    explicit Vst3Instrument (const std::string& modulePath) : module (modulePath), component (module.component),
                                                             controller (module.controller)
    {
        if (! module.isOpen())
            return;

        component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));
        component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
        controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));

        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
    }

    ~Vst3Instrument()
    {
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            controllerPoint->disconnect (componentPoint);
            componentPoint->disconnect (controllerPoint);
        }

        for (FUnknown* i : std::initializer_list<FUnknown*> { controllerPoint, componentPoint, processor })
            if (i != nullptr)
                i->release();
    }

    bool isLoaded() const { return processor != nullptr && controllerPoint != nullptr; }

    // The host's load of a saved state: the processor's, then the controller's view of it.
    void loadState (const std::vector<char>& bytes)
    {
        MemoryStream forComponent (bytes), forController (bytes);
        component->setState (&forComponent);
        controller->setComponentState (&forController);
    }

    std::vector<char> saveState()
    {
        MemoryStream stream;
        component->getState (&stream);
        return stream.content();
    }

    int32 numOutputBuses() { return component->getBusCount (Vst::kAudio, Vst::kOutput); }

    void startProcessing (double sampleRate, int32 blockSize)
    {
        for (int32 b = 0; b < numOutputBuses(); ++b)
            component->activateBus (Vst::kAudio, Vst::kOutput, b, true);

        component->activateBus (Vst::kEvent, Vst::kInput, 0, true);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, sampleRate };
        processor->setupProcessing (setup);
        component->setActive (true);
        processor->setProcessing (true);
    }

    void stopProcessing()
    {
        processor->setProcessing (false);
        component->setActive (false);
    }

    testsupport::Vst3Module module;
    Vst::IComponent* component;
    Vst::IEditController* controller;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;
};

struct Module
{
    const char* name;
    const char* path;
};

void PrintTo (const Module& m, std::ostream* os) { *os << m.name; }

class Vst3HostThreads : public ::testing::TestWithParam<Module> {};
} // namespace

TEST_P (Vst3HostThreads, EveryParameterAnswersAHostThreadWhileTheMessageThreadWorksAndBlocksRender)
{
    Vst3Instrument instrument (GetParam().path);
    ASSERT_TRUE (instrument.isLoaded()) << GetParam().path;

    // A state with a sliced loop, patterns and effects, so that the notes sound and the values
    // that move the stretch and the slices give the message thread its work.
    const auto state = readFile (std::string (VELTRIN_TESTS_DIR) + "/core/compat/everything.hoststate");
    ASSERT_GT (state.size(), 1000u);
    instrument.loadState (state);

    struct Parameter
    {
        Vst::ParamID id;
        int32 stepCount;
        std::string title;
    };
    std::vector<Parameter> parameters, automated;

    for (int32 i = 0; i < instrument.controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        instrument.controller->getParameterInfo (i, info);
        parameters.push_back ({ info.id, info.stepCount, narrow (info.title) });

        // The play mode and the latch are shown back to the host by the message thread, through
        // the controller, which JUCE's wrapper writes with no lock against the host's own calls.
        if (parameters.back().title != "Play Mode" && parameters.back().title != "Latch")
            automated.push_back (parameters.back());
    }

    ASSERT_GT (parameters.size(), 300u);

    constexpr int32 blockSize = 512;
    instrument.startProcessing (44100.0, blockSize);

    std::atomic<bool> hostDone { false }, savesDone { false };
    std::atomic<int> blocks { 0 }, rounds { 0 }, badBlocks { 0 };

    // The audio thread: blocks with notes, the transport playing, and a few parameters automated
    // in every block.
    std::thread audio ([&]
    {
        const int32 numBuses = instrument.numOutputBuses();
        std::vector<std::vector<float>> channels ((size_t) (2 * numBuses), std::vector<float> ((size_t) blockSize));
        std::vector<float*> pointers;
        for (auto& c : channels)
            pointers.push_back (c.data());

        std::vector<Vst::AudioBusBuffers> buses ((size_t) numBuses);
        for (int32 b = 0; b < numBuses; ++b)
        {
            buses[(size_t) b].numChannels = 2;
            buses[(size_t) b].channelBuffers32 = pointers.data() + 2 * b;
        }

        Vst::ProcessContext context {};
        context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid
                        | Vst::ProcessContext::kTimeSigValid | Vst::ProcessContext::kProjectTimeMusicValid;
        context.sampleRate = 44100.0;
        context.tempo = 120.0;
        context.timeSigNumerator = context.timeSigDenominator = 4;

        BlockNotes notes;
        BlockAutomation automation;
        automation.points.resize (4);
        std::minstd_rand random (7);

        for (int b = 0; ! hostDone.load(); ++b)
        {
            notes.fill (b, blockSize);

            for (auto& p : automation.points)
            {
                p.id = automated[random() % automated.size()].id;
                p.value = (double) (random() % 1001) / 1000.0;
            }

            Vst::ProcessData data;
            data.processMode = Vst::kRealtime;
            data.numSamples = blockSize;
            data.numOutputs = numBuses;
            data.outputs = buses.data();
            data.inputEvents = &notes;
            data.inputParameterChanges = &automation;
            data.processContext = &context;

            if (instrument.processor->process (data) != kResultOk)
                ++badBlocks;

            for (auto& c : channels)
                for (float v : c)
                    if (! std::isfinite (v))
                        ++badBlocks;

            context.projectTimeSamples += blockSize;
            context.projectTimeMusic += blockSize / 44100.0 * 2.0;
            ++blocks;
        }
    });

    // The host thread: every parameter's text at a value of its own, the value of that text and
    // the text of that value, for five rounds at least, and on until the UI thread has saved its
    // states and the audio thread has rendered blocks meanwhile.
    std::vector<std::string> failures;

    std::thread host ([&]
    {
        std::minstd_rand random (11);

        for (int round = 0; round < 5 || ! savesDone.load() || blocks.load() < 200; ++round)
        {
            for (const auto& p : parameters)
            {
                const double v = (double) (random() % 1001) / 1000.0;
                Vst::String128 text {};
                Vst::ParamValue back = -1.0;

                if (instrument.controller->getParamStringByValue (p.id, v, text) != kResultTrue
                    || instrument.controller->getParamValueByString (p.id, text, back) != kResultTrue
                    || ! (back >= 0.0 && back <= 1.0))
                {
                    failures.push_back (p.title + ": '" + narrow (text) + "' at " + std::to_string (v)
                                        + " reads as " + std::to_string (back));
                    continue;
                }

                // A named step reads back as itself (a step without a name reads as the current value).
                Vst::String128 again {};
                instrument.controller->getParamStringByValue (p.id, back, again);

                if (p.stepCount > 0 && text[0] != 0 && narrow (again) != narrow (text))
                    failures.push_back (p.title + ": '" + narrow (text) + "' reads back as '" + narrow (again) + "'");
            }

            ++rounds;
        }

        hostDone = true;
    });

    // The host's UI thread saves the project meanwhile.
    size_t savedBytes = 0;
    for (int i = 0; i < 3; ++i)
        savedBytes = std::min (i == 0 ? SIZE_MAX : savedBytes, instrument.saveState().size());

    savesDone = true;
    host.join();
    audio.join();
    instrument.stopProcessing();

    EXPECT_TRUE (failures.empty()) << failures.size() << " failures, the first: " << failures.front();
    EXPECT_GE (rounds.load(), 5);
    EXPECT_GE (blocks.load(), 200);
    EXPECT_EQ (badBlocks.load(), 0) << "blocks that failed or rendered values that are not numbers";
    EXPECT_GT (savedBytes, 1000u);
}

INSTANTIATE_TEST_SUITE_P (Deliverables, Vst3HostThreads,
                          ::testing::Values (Module { "SingleOutput", VELTRIN_SINGLE_OUTPUT_VST3 },
                                             Module { "MultiOutput", VELTRIN_MULTI_OUTPUT_VST3 }),
                          [] (const auto& info) { return std::string (info.param.name); });

int main (int argc, char** argv)
{
    // The plug-ins keep their content folder under HOME: a temporary one, removed at the end.
    char home[] = "/tmp/veltrin-vst3-host-XXXXXX";
    if (mkdtemp (home) == nullptr)
        return 1;
    setenv ("HOME", home, 1);

    ::testing::InitGoogleTest (&argc, argv);
    const testsupport::HangWatchdog watchdog;
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
    return result;
}
