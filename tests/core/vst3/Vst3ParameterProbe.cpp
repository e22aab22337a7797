// What a VST3 host learns of the instrument's parameters, read from the built plug-in
// through the VST3 interfaces alone: the step count of each parameter, the text of a step
// and the value of a typed text. The program is a host of its own and holds no JUCE (the
// plug-in brings its own copy).
//
// usage: vst3_parameter_probe <plug-in module (.so inside the .vst3 bundle)>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#define INIT_CLASS_IID
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "../../support/Vst3Module.h"

using namespace Steinberg;

namespace
{
int failures = 0;

void check (bool ok, const std::string& what)
{
    if (! ok)
        ++failures;

    std::printf ("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
}

std::string narrow (const Vst::TChar* s)
{
    std::string r;

    while (*s != 0)
        r += (char) *s++;

    return r;
}

void widen (const std::string& s, Vst::String128 out)
{
    size_t i = 0;

    for (; i < s.size() && i < 127; ++i)
        out[i] = (Vst::TChar) (unsigned char) s[i];

    out[i] = 0;
}

struct Expected
{
    int stepCount;                  // 0: continuous
    std::vector<std::string> names; // the first names of the steps
};
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::printf ("usage: %s <plug-in module>\n", argv[0]);
        return 2;
    }

    // The instrument makes its content folder in HOME: a fresh one, never the user's.
    char home[] = "/tmp/veltrin-vst3-probe-XXXXXX";

    if (mkdtemp (home) == nullptr)
        return 2;

    setenv ("HOME", home, 1);

    auto vst3 = std::make_unique<testsupport::Vst3Module> (argv[1]);

    if (! vst3->isOpen())
    {
        std::printf ("FAIL: %s\n", vst3->error.c_str());
        return 1;
    }

    auto* component = vst3->component;
    auto* controller = vst3->controller;

    // A controller connected to its component learns the parameters from it.
    Vst::IConnectionPoint *componentPoint = nullptr, *controllerPoint = nullptr;
    component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
    controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));
    check (componentPoint != nullptr && controllerPoint != nullptr
               && controllerPoint->connect (componentPoint) == kResultOk,
           "controller connected to its component");

    const std::map<std::string, Expected> expected {
        { "Loop",         { 1,  { "Off", "On" } } },
        { "Latch",        { 1,  { "Off", "On" } } },
        { "Play Mode",    { 2,  { "", "Pattern", "Playlist" } } },
        { "Key",          { 13, { "", "---", "C", "C#/Db" } } },
        { "M S1 Effect",  { 30, { "", "No Effect", "Vodar-E", "ZI-DO1", "Delay" } } },
        { "FX3 S10 On",   { 1,  { "Off", "On" } } },
        { "Stretch",      { 2,  { "50% - Half Time", "100% - No Change", "200% - Double Time" } } },
        { "Master Gain",  { 0,  {} } },
    };

    int seen = 0, discrete = 0, roundTrips = 0;

    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        controller->getParameterInfo (i, info);
        const auto title = narrow (info.title);

        if (info.stepCount > 0 && (info.flags & Vst::ParameterInfo::kIsProgramChange) == 0)
        {
            ++discrete;

            // Every named step reads back as itself from its own text.
            std::map<std::string, int> firstStepOf;

            for (int32 s = 0; s <= info.stepCount; ++s)
            {
                const double v = (double) s / (double) info.stepCount;
                Vst::String128 text {};
                controller->getParamStringByValue (info.id, v, text);
                const auto name = narrow (text);

                if (name.empty() || firstStepOf.count (name) > 0)
                    continue;

                firstStepOf[name] = s;
                Vst::ParamValue back = -1.0;
                Vst::String128 typed {};
                widen (name, typed);
                const bool parsed = controller->getParamValueByString (info.id, typed, back) == kResultOk;

                if (! parsed || std::abs (back - v) > 1.0e-6)
                    check (false, title + ": step " + std::to_string (s) + " '" + name + "' reads back as "
                                      + std::to_string (back));
                else
                    ++roundTrips;
            }
        }

        // A fresh instance's value names what the instrument does: a step of its own.
        if (info.stepCount > 0)
        {
            Vst::String128 text {};
            controller->getParamStringByValue (info.id, controller->getParamNormalized (info.id), text);

            if (narrow (text).empty())
                check (false, title + ": the fresh value " + std::to_string (controller->getParamNormalized (info.id))
                                  + " has no text");
        }

        auto e = expected.find (title);

        if (e == expected.end())
            continue;

        ++seen;
        check (info.stepCount == e->second.stepCount,
               title + ": " + std::to_string (info.stepCount) + " steps, expected " + std::to_string (e->second.stepCount));

        std::string names;

        for (size_t s = 0; s < e->second.names.size(); ++s)
        {
            Vst::String128 text {};
            controller->getParamStringByValue (info.id, (double) s / (double) e->second.stepCount, text);
            names += (s > 0 ? "|" : "") + narrow (text);
        }

        std::string wanted;

        for (size_t s = 0; s < e->second.names.size(); ++s)
            wanted += (s > 0 ? "|" : "") + e->second.names[s];

        check (names == wanted, title + ": step names '" + names + "', expected '" + wanted + "'");
    }

    check (seen == (int) expected.size(), "all " + std::to_string (expected.size()) + " sample parameters found ("
                                             + std::to_string (seen) + ")");
    check (discrete > 0 && roundTrips > discrete, std::to_string (discrete) + " discrete parameters, "
                                                      + std::to_string (roundTrips) + " step names read back");

    controllerPoint->disconnect (componentPoint);
    controllerPoint->release();
    componentPoint->release();
    vst3.reset();

    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);

    std::printf (failures == 0 ? "PASS\n" : "FAIL: %d\n", failures);
    return failures == 0 ? 0 : 1;
}
