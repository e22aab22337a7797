// The standalone program: JUCE's plug-in window and audio device handling, with the
// application around it our own, for choices JUCE's own application does not make:
// - a start without a saved device setup opens a running JACK server's sound card (see
//   JackPlayback.h), at the server's rate and buffer size, rather than ALSA; a saved setup
//   (one the user chose in the settings) reopens what it names, and without a JACK server or a
//   sound card on it the program starts on ALSA as before; beside a server without a sound
//   card, where ALSA has no output either, it starts on no device and says so, and that
//   start's setup is not saved: the next start looks for an output again; a first start that
//   finds no output at all (no server, no ALSA output) says so too;
// - a JACK server that goes away is said, and opened again once it is back (JackServerWatch);
// - the window's Options menu and its Audio/MIDI Settings dialog are drawn at the editor's
//   scale (see StandaloneWindow).
// The settings live where JUCE's own application keeps them (~/.config/<name>.settings).
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "editions/DeviceStoppedAlert.h"
#include "editions/JackPlayback.h"
#include "widgets/TymoAudioProcessorEditor.h"
#include "widgets/VeltrinLookAndFeels.h"

#include <dlfcn.h>

#if ! JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP
 #error "The standalone target must set JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1"
#endif

namespace
{
// The JACK library, opened at run time as JUCE's JACK device opens it, so that a machine
// without it starts; null where it is missing. Kept loaded: JUCE's JACK device loads the same
// library, and libjack is not made to be unloaded from a running program.
void* openJackLibrary()
{
    void* lib = dlopen ("libjack.so.0", RTLD_LAZY);
    return lib != nullptr ? lib : dlopen ("libjack.so", RTLD_LAZY);
}

template <typename Function>
bool findJackFunction (void* lib, Function& fn, const char* name)
{
    fn = reinterpret_cast<Function> (dlsym (lib, name));
    return fn != nullptr;
}

// Keeps libjack quiet while it lives. Without a server every attempt to connect prints five
// lines, and the start makes three (the first-start scan and the scans of JUCE's JACK device):
// a start without a server says nothing of it. The messages go back to where they went before
// (as the library's variables hold them; where it has none, to its defaults), unless JUCE's
// device, once connected, has set its own meanwhile.
class QuietJack
{
public:
    QuietJack()
    {
        if (auto* lib = openJackLibrary();
            lib != nullptr && findJackFunction (lib, setError, "jack_set_error_function")
                           && findJackFunction (lib, setInfo, "jack_set_info_function"))
        {
            errorVariable = reinterpret_cast<MessageFunction*> (dlsym (lib, "jack_error_callback"));
            infoVariable = reinterpret_cast<MessageFunction*> (dlsym (lib, "jack_info_callback"));
            previousError = errorVariable != nullptr ? *errorVariable : nullptr;
            previousInfo = infoVariable != nullptr ? *infoVariable : nullptr;
            setError (quiet);
            setInfo (quiet);
        }
    }

    ~QuietJack()
    {
        if (setError == nullptr)
            return;

        if (errorVariable == nullptr || *errorVariable == quiet)
            setError (previousError);

        if (infoVariable == nullptr || *infoVariable == quiet)
            setInfo (previousInfo);
    }

private:
    using MessageFunction = void (*) (const char*);
    static void quiet (const char*) {}

    void (*setError) (MessageFunction) = nullptr;
    void (*setInfo) (MessageFunction) = nullptr;
    MessageFunction* errorVariable = nullptr;
    MessageFunction* infoVariable = nullptr;
    MessageFunction previousError = nullptr, previousInfo = nullptr;

    JUCE_DECLARE_NON_COPYABLE (QuietJack)
};

// The ports of the running JACK server, in its order, with their types and flags; none
// where no server runs or the JACK library is missing.
std::vector<veltrin::JackPortInfo> runningJackPorts()
{
    void* lib = openJackLibrary();

    if (lib == nullptr)
        return {};

    jack_client_t* (*clientOpen) (const char*, jack_options_t, jack_status_t*, ...) = nullptr;
    int (*clientClose) (jack_client_t*) = nullptr;
    const char** (*getPorts) (jack_client_t*, const char*, const char*, unsigned long) = nullptr;
    jack_port_t* (*portByName) (jack_client_t*, const char*) = nullptr;
    const char* (*portType) (const jack_port_t*) = nullptr;
    int (*portFlags) (const jack_port_t*) = nullptr;
    void (*freeList) (void*) = nullptr;

    const auto find = [lib] (auto& fn, const char* name) { return findJackFunction (lib, fn, name); };

    if (! (find (clientOpen, "jack_client_open") && find (clientClose, "jack_client_close")
           && find (getPorts, "jack_get_ports") && find (portByName, "jack_port_by_name")
           && find (portType, "jack_port_type") && find (portFlags, "jack_port_flags")
           && find (freeList, "jack_free")))
        return {};

    jack_status_t status {};
    auto* client = clientOpen ("Veltrin Cutwyn scan", JackNoStartServer, &status);

    if (client == nullptr)
        return {};

    std::vector<veltrin::JackPortInfo> ports;

    if (auto** names = getPorts (client, nullptr, nullptr, 0))
    {
        for (auto** name = names; *name != nullptr; ++name)
            if (auto* port = portByName (client, *name))
                ports.push_back ({ juce::CharPointer_UTF8 (*name), juce::CharPointer_UTF8 (portType (port)),
                                   (unsigned long) portFlags (port) });

        freeList (names);
    }

    clientClose (client);
    return ports;
}

// Whether JUCE's ALSA device type lists an output device (a sound card, or a default device
// that ALSA's configuration makes).
bool alsaHasOutput()
{
    const std::unique_ptr<juce::AudioIODeviceType> alsa (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());

    if (alsa == nullptr)
        return false;

    alsa->scanForDevices();
    return ! alsa->getDeviceNames (false).isEmpty();
}

//==============================================================================
// The look of the Audio/MIDI Settings dialog: the instrument's, whose sizes are made for
// the editor's design space (which the editor shows at half size by default), with its text
// and menu sizes at that default, so that a menu from the dialog matches one of the editor's.
// The dialog is JUCE's device selector, laid out for screen pixels at that same default, and
// is shown scaled as far as the editor is scaled beyond it.
class SettingsDialogLookAndFeel final : public MorvaskLookAndFeel
{
public:
    static constexpr float designToDefault = (float) veltrin::TymoAudioProcessorEditor::defaultScale;

    juce::Font getPopupMenuFont() override
    {
        return scaled (MorvaskLookAndFeel::getPopupMenuFont());
    }

    int getPopupMenuBorderSize() override
    {
        return juce::roundToInt ((float) MorvaskLookAndFeel::getPopupMenuBorderSize() * designToDefault);
    }

    juce::Font getComboBoxFont (juce::ComboBox& box) override
    {
        return scaled (MorvaskLookAndFeel::getComboBoxFont (box));
    }

    juce::Font getLabelFont (juce::Label& label) override
    {
        return scaled (MorvaskLookAndFeel::getLabelFont (label));
    }

private:
    static juce::Font scaled (juce::Font f) { return f.withHeight (f.getHeight() * designToDefault); }
};

// The dialog's content: JUCE's device selector (the one its own settings dialog shows; the
// instrument takes no audio input, so there is no feedback-loop switch), drawn with the
// dialog's look and scaled as the editor is scaled beyond its default size. Its menus open at
// that scale too: a menu takes the scale of the component it opens from.
class AudioSettingsContent final : public juce::Component
{
public:
    AudioSettingsContent (juce::AudioDeviceManager& manager, int maxInputs, int maxOutputs, float scaleToUse)
        : selector (manager, 0, maxInputs, 0, maxOutputs, true, false, true, false),
          scale (scaleToUse)
    {
        setOpaque (true);
        selector.setTransform (juce::AffineTransform::scale (scale));
        addAndMakeVisible (selector);
        // After the selector is a child: the look reaches it and its controls from here.
        setLookAndFeel (&lookAndFeel);
        selector.setBounds (0, 0, 500, 550); // JUCE's own dialog's width; the selector sets its height
        fitSelector();
    }

    ~AudioSettingsContent() override
    {
        setLookAndFeel (nullptr);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
    }

    // The selector grows and shrinks with the device's controls.
    void childBoundsChanged (juce::Component*) override { fitSelector(); }

private:
    void fitSelector()
    {
        setSize (juce::roundToInt ((float) selector.getWidth() * scale),
                 juce::roundToInt ((float) selector.getHeight() * scale));
    }

    SettingsDialogLookAndFeel lookAndFeel; // outlives the selector
    juce::AudioDeviceSelectorComponent selector;
    const float scale;
};

// Shows one of the messages about the audio device (DeviceStoppedAlert.h) over the editor;
// its button hides it, and its owner lets go of it.
void showAudioDeviceAlert (juce::AlertWindow& message)
{
    juce::Component::SafePointer<juce::Component> shown (&message);
    message.enterModalState (true, juce::ModalCallbackFunction::create ([shown] (int)
    {
        if (auto* m = shown.getComponent())
            m->setVisible (false);
    }), false);
}

//==============================================================================
// A JACK server that goes away (stopped, killed or crashed) takes the program's sound with
// it: JUCE's JACK device loses its client and closes, stays the current device at 0 Hz with
// no outputs, and says so only through the device manager's change message; a server started
// again is never taken back, and choosing the same device in the settings changes nothing
// (the device manager sees no change of setup). The watch tells the user, and while the
// device is gone it looks for the server every half second on the message thread (a scan
// opens and closes a client; without a server it fails at once) and reopens the same setup
// once the server has its client again. The user choosing another device ends the watch.
class JackServerWatch final : private juce::ChangeListener,
                              private juce::Timer
{
public:
    // messageParent: the component the message shows over, at its scale (or null).
    JackServerWatch (juce::AudioDeviceManager& managerToWatch, std::function<juce::Component*()> messageParentToUse)
        : manager (managerToWatch), messageParent (std::move (messageParentToUse))
    {
        manager.addChangeListener (this);
        changeListenerCallback (&manager);
    }

    ~JackServerWatch() override
    {
        manager.removeChangeListener (this);
    }

private:
    static constexpr const char* jack = "JACK";
    static constexpr int retryMs = 500;

    // The JACK device that lost its server: JUCE's device reads 0 Hz once its client is gone
    // (the server's shutdown clears it before the stop sends the change message).
    bool currentDeviceLostItsServer() const
    {
        auto* device = manager.getCurrentAudioDevice();
        return device != nullptr && device->getTypeName() == jack && device->getCurrentSampleRate() <= 0.0;
    }

    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        if (isTimerRunning() || ! currentDeviceLostItsServer())
            return;

        lostSetup = manager.getAudioDeviceSetup();
        reopenFailed = false;
        showMessage();
        startTimer (retryMs);
    }

    void timerCallback() override
    {
        // Another device, or the JACK device chosen anew: the user's choice stands. A failed
        // reopen leaves no device, with JACK still the device type.
        const bool stillGone = currentDeviceLostItsServer()
                            || (reopenFailed && manager.getCurrentAudioDevice() == nullptr
                                && manager.getCurrentAudioDeviceType() == jack);

        if (! stillGone)
        {
            finish();
            return;
        }

        if (! serverHasClients())
            return;

        manager.closeAudioDevice();
        auto setup = lostSetup;
        const auto error = manager.setAudioDeviceSetup (setup, false);

        reopenFailed = error.isNotEmpty() || manager.getCurrentAudioDevice() == nullptr;

        if (! reopenFailed)
            finish();
    }

    // A fresh scan of the device manager's JACK devices (it reopens only what they list)
    // finds the lost setup's clients on a server.
    bool serverHasClients()
    {
        for (auto* type : manager.getAvailableDeviceTypes())
        {
            if (type->getTypeName() != jack)
                continue;

            type->scanForDevices();
            const auto has = [type] (bool input, const juce::String& name)
            {
                return name.isEmpty() || type->getDeviceNames (input).contains (name);
            };
            return has (false, lostSetup.outputDeviceName) && has (true, lostSetup.inputDeviceName);
        }

        return false;
    }

    void showMessage()
    {
        message = veltrin::createAudioDeviceAlert (veltrin::AudioDeviceMessage::deviceStopped, JucePlugin_Name,
                                                   messageParent != nullptr ? messageParent() : nullptr);
        showAudioDeviceAlert (*message);
    }

    // The message goes with the state it describes.
    void finish()
    {
        stopTimer();
        message.reset();
    }

    juce::AudioDeviceManager& manager;
    std::function<juce::Component*()> messageParent;
    juce::AudioDeviceManager::AudioDeviceSetup lostSetup;
    bool reopenFailed = false;
    std::unique_ptr<juce::AlertWindow> message;
};

//==============================================================================
class StandaloneWindow final : public juce::StandaloneFilterWindow
{
public:
    template <typename... Args>
    explicit StandaloneWindow (Args&&... args)
        : juce::StandaloneFilterWindow (std::forward<Args> (args)...),
          jackWatch (getDeviceManager(), [this] { return editorContent(); })
    {
    }

    // The start found no output to play into: the user is told.
    void tellNoOutput()
    {
        noOutputMessage = veltrin::createAudioDeviceAlert (veltrin::AudioDeviceMessage::noOutput, JucePlugin_Name, editorContent());
        showAudioDeviceAlert (*noOutputMessage);
    }

private:
    // The editor's content: the instrument's design space, shown at the editor's scale.
    juce::Component* editorContent() const
    {
        if (auto* processor = getAudioProcessor())
            if (auto* editor = dynamic_cast<veltrin::TymoAudioProcessorEditor*> (processor->getActiveEditor()))
                return editor->getContent();

        return nullptr;
    }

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

        if (auto* content = editorContent())
            options = options.withTargetComponent (content);

        m.showMenuAsync (options.withTargetScreenArea (button->getScreenBounds()),
                         juce::ModalCallbackFunction::forComponent (optionChosen, this));
    }

    static void optionChosen (int result, StandaloneWindow* window)
    {
        if (window == nullptr || result == 0)
            return;

        // The menu's window is gone. The X server's word that the editor under it needs
        // painting can wait in the program's X queue while a dialog opens, until the next
        // input event, and the menu's picture stays meanwhile: the window is painted now.
        window->repaint();

        if (result == 1)
            window->showAudioSettings();
        else
            window->handleMenuResult (result);
    }

    // JUCE's Audio/MIDI Settings dialog, with its content at the editor's scale.
    void showAudioSettings()
    {
        auto* processor = getAudioProcessor();

        if (processor == nullptr)
            return;

        const auto busChannels = [processor] (bool input)
        {
            auto* bus = processor->getBus (input, 0);
            return bus != nullptr ? bus->getDefaultLayout().size() : 0;
        };

        float scale = 1.0f;

        if (auto* editor = dynamic_cast<veltrin::TymoAudioProcessorEditor*> (processor->getActiveEditor()))
            scale = (float) (editor->getScale() / veltrin::TymoAudioProcessorEditor::defaultScale);

        juce::DialogWindow::LaunchOptions o;
        o.content.setOwned (new AudioSettingsContent (getDeviceManager(), busChannels (true), busChannels (false), scale));
        o.dialogTitle = TRANS ("Audio/MIDI Settings");
        o.dialogBackgroundColour = o.content->findColour (juce::ResizableWindow::backgroundColourId);
        o.escapeKeyTriggersCloseButton = true;
        o.useNativeTitleBar = true;
        o.resizable = false;
        o.launchAsync();
    }

    JackServerWatch jackWatch;
    std::unique_ptr<juce::AlertWindow> noOutputMessage;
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
        // Until the device is open (a server that runs takes JUCE's own messages from there on).
        const QuietJack quietJack;

        // A saved setup (the Audio/MIDI settings save one once a device is chosen there)
        // reopens what it names. Without one JUCE opens the default device of the first kind
        // that has any, ALSA's on a machine with a sound card, unless a device's name matches
        // the preferred one: a running JACK server's sound card then.
        juce::String firstStartDevice;
        const bool chosen = settings->getXmlValue ("audioSetup") != nullptr;
        bool noOutputSetup = false;

        if (! chosen)
        {
            const auto ports = runningJackPorts();
            firstStartDevice = veltrin::physicalPlaybackClient (ports);

            // A server that drives no sound card on a machine where ALSA has no output either:
            // JUCE would take the first of the server's programs that has an input (a recorder,
            // a MIDI monitor) and play into it unheard. The program opens no device instead,
            // and the settings show the JACK server with no output chosen. JUCE opens that only
            // from the saved settings; it leaves them again once the window has read it.
            if (firstStartDevice.isEmpty() && ! ports.empty() && ! alsaHasOutput())
            {
                juce::XmlElement none ("DEVICESETUP");
                none.setAttribute ("deviceType", "JACK");
                none.setAttribute ("audioOutputDeviceName", juce::String());
                none.setAttribute ("audioInputDeviceName", juce::String());
                settings->setValue ("audioSetup", &none);
                noOutputSetup = true;
            }
        }

        mainWindow = std::make_unique<StandaloneWindow> (getApplicationName(),
                                                         juce::LookAndFeel::getDefaultLookAndFeel()
                                                             .findColour (juce::ResizableWindow::backgroundColourId),
                                                         settings, false, firstStartDevice);
        auto& devices = mainWindow->getDeviceManager();

        // No output is this start's fallback, not the user's setup: a later start looks for an
        // output again. The device manager keeps it as it read it until the user chooses.
        if (noOutputSetup)
        {
            startSetup = devices.createStateXml();
            settings->removeValue ("audioSetup");
        }

        mainWindow->setVisible (true);

        // Nothing opened where the user chose nothing: beside a server without a sound card
        // (above), or with no server and no ALSA output.
        if (! chosen && devices.getCurrentAudioDevice() == nullptr)
            mainWindow->tellNoOutput();
    }

    void shutdown() override
    {
        // The window saves the device manager's setup as it goes: the fallback of a start that
        // found no output is not kept, unless the user chose another setup since.
        mainWindow = nullptr;
        auto* settings = appProperties.getUserSettings();

        if (auto saved = settings->getXmlValue ("audioSetup"); saved != nullptr && startSetup != nullptr
                                                                 && saved->isEquivalentTo (startSetup.get(), true))
            settings->removeValue ("audioSetup");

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
    // The device setup of a start that found no output, as the device manager read it.
    std::unique_ptr<juce::XmlElement> startSetup;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new StandaloneApp(); }
