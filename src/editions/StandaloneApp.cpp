// The standalone program: JUCE's plug-in window and audio device handling, with the
// application around it our own, for two choices JUCE's own application does not make:
// - the first start (no saved device setup) opens a running JACK server, at the server's
//   rate and buffer size, rather than ALSA; a saved setup reopens what it names, and
//   without a JACK server the program starts on ALSA as before;
// - the window's Options menu is drawn at the editor's scale (see StandaloneWindow).
// The settings live where JUCE's own application keeps them (~/.config/<name>.settings).
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "widgets/TymoAudioProcessorEditor.h"

#if ! JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP
 #error "The standalone target must set JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1"
#endif

namespace
{
// The JACK client that takes a program's audio by default (the server's playback ports,
// "system" where the server drives a sound card) while a JACK server is running, else
// empty (also where the JACK library is missing).
juce::String runningJackOutput()
{
    std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());

    if (jack == nullptr)
        return {};

    jack->scanForDevices();
    return jack->getDeviceNames (false)[jack->getDefaultDeviceIndex (false)];
}

class StandaloneWindow final : public juce::StandaloneFilterWindow
{
public:
    using juce::StandaloneFilterWindow::StandaloneFilterWindow;

private:
    // The Options button. The instrument's look-and-feel, the default one while its editor
    // is open, sizes menus for the editor's design space, which the editor shows scaled;
    // JUCE's menu here hangs off nothing on that scale and so came out at design size. The
    // same entries hang off the editor's content, as the editor's own menus do, and open
    // under the button.
    void buttonClicked (juce::Button* button) override
    {
        juce::PopupMenu m;
        m.addItem (1, TRANS ("Audio/MIDI Settings..."));
        m.addSeparator();
        m.addItem (2, TRANS ("Save current state..."));
        m.addItem (3, TRANS ("Load a saved state..."));
        m.addSeparator();
        m.addItem (4, TRANS ("Reset to default state"));

        auto options = juce::PopupMenu::Options();

        if (auto* processor = getAudioProcessor())
            if (auto* editor = dynamic_cast<veltrin::TymoAudioProcessorEditor*> (processor->getActiveEditor()))
                if (auto* content = editor->getContent())
                    options = options.withTargetComponent (content);

        m.showMenuAsync (options.withTargetScreenArea (button->getScreenBounds()),
                         juce::ModalCallbackFunction::forComponent (menuCallback,
                                                                    static_cast<juce::StandaloneFilterWindow*> (this)));
    }
};

class StandaloneApp final : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override           { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override        { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override                  { return true; }
    void anotherInstanceStarted (const juce::String&) override  {}

    void initialise (const juce::String&) override
    {
        auto* settings = appProperties.getUserSettings();

        // A saved setup (the Audio/MIDI settings save one once a device is chosen there)
        // reopens what it names. Without one JUCE opens the default device of the first kind
        // that has any, ALSA's on a machine with a sound card, unless a device's name matches
        // the preferred one: a running JACK server's then.
        juce::String firstStartDevice;

        if (settings->getXmlValue ("audioSetup") == nullptr)
            firstStartDevice = runningJackOutput();

        mainWindow = std::make_unique<StandaloneWindow> (getApplicationName(),
                                                         juce::LookAndFeel::getDefaultLookAndFeel()
                                                             .findColour (juce::ResizableWindow::backgroundColourId),
                                                         settings, false, firstStartDevice);
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<StandaloneWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new StandaloneApp(); }
