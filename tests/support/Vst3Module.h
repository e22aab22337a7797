#pragma once

// A VST3 module opened as a host opens it, through the VST3 interfaces alone (no JUCE: the
// plug-in brings its own copy): the module entered, the audio component and the edit controller
// of its factory made and initialised, and all of it given back at the end, the controller first.
// Header-only, for the programs that are hosts of their own: the file that includes it includes
// the SDK's interface headers first, with INIT_CLASS_IID defined.
#include <dlfcn.h>
#include <cstring>
#include <string>

namespace testsupport
{
class Vst3Module
{
public:
    explicit Vst3Module (const std::string& path)
    {
        using namespace Steinberg;
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
        {
            error = dlerror();
            return;
        }

        auto moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
        moduleExit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
        auto getFactory = reinterpret_cast<IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory"));

        if (moduleEntry == nullptr || getFactory == nullptr || ! moduleEntry (handle))
        {
            error = "not a VST3 module";
            return;
        }

        factory = getFactory();
        TUID componentId {}, controllerId {};

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            PClassInfo info;
            factory->getClassInfo (i, &info);

            if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
                std::memcpy (componentId, info.cid, sizeof (TUID));
            else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
                std::memcpy (controllerId, info.cid, sizeof (TUID));
        }

        factory->createInstance (componentId, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
        factory->createInstance (controllerId, Vst::IEditController::iid, reinterpret_cast<void**> (&controller));

        if (component == nullptr || controller == nullptr)
        {
            error = "no component or controller";
            return;
        }

        component->initialize (nullptr);
        controller->initialize (nullptr);
        initialised = true;
    }

    ~Vst3Module()
    {
        if (controller != nullptr)
        {
            if (initialised)
                controller->terminate();

            controller->release();
        }

        if (component != nullptr)
        {
            if (initialised)
                component->terminate();

            component->release();
        }

        if (factory != nullptr)
            factory->release();

        if (moduleExit != nullptr)
            moduleExit();
    }

    bool isOpen() const noexcept { return component != nullptr && controller != nullptr; }

    std::string error;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;

private:
    void* handle = nullptr;
    bool initialised = false;
    bool (*moduleExit)() = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;

    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;
};
} // namespace testsupport
