// cutwyn-content: the instrument's factory content, and where it belongs.
//
//   cutwyn-content <folder>   writes the factory content into the folder, which must be
//                             empty or not exist yet; the same bytes on every run.
//   cutwyn-content --locate   prints "found <folder>" when the instrument finds its content
//                             folder at its start (the default one, or the one the content
//                             locator recorded), else "missing <default content folder>".
#include <JuceHeader.h>
#include "FactoryContent.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace
{
int usage()
{
    std::cerr << "usage: cutwyn-content <empty folder> | --locate\n";
    return 2;
}

int locate()
{
    const juce::ScopedJuceInitialiser_GUI gui;
    // The processor settles its content folder while it is built, as in the instrument.
    VeltrinCutwynAudioProcessor processor;
    const auto& state = processor.getPluginState();
    std::cout << (state.isContentMissing() ? "missing " : "found ")
              << state.getContentFolder().getFullPathName() << std::endl;
    return 0;
}

// The generator's processor must not see the user's content: their "Settings.txt" (a start
// note, the pitch link) would change what the presets hold. It is built in a HOME of its
// own, an empty private folder that goes at the end.
class PrivateHome
{
public:
    PrivateHome()
    {
        const char* tmp = std::getenv ("TMPDIR");
        path = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/cutwyn-content-XXXXXX";

        if (mkdtemp (path.data()) == nullptr || setenv ("HOME", path.c_str(), 1) != 0)
            path.clear();
    }

    ~PrivateHome()
    {
        if (! path.empty())
            juce::File (path).deleteRecursively();
    }

    bool ok() const { return ! path.empty(); }

private:
    std::string path;
};

int generate (const juce::String& target)
{
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (target);
    const PrivateHome home;

    if (! home.ok())
    {
        std::cerr << "cutwyn-content: cannot make a private folder for the instrument's HOME\n";
        return 1;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    juce::Result result = juce::Result::ok();

    {
        VeltrinCutwynAudioProcessor processor;
        result = factorycontent::generate (processor, folder);
    }

    if (result.failed())
    {
        std::cerr << "cutwyn-content: " << result.getErrorMessage() << std::endl;
        return 1;
    }

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
        return usage();

    const auto arg = juce::String::fromUTF8 (argv[1]);

    if (arg == "--locate")
        return locate();

    if (arg.isEmpty() || arg.startsWith ("-"))
        return usage();

    return generate (arg);
}
