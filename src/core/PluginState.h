#pragma once

#include <JuceHeader.h>
#include "engine/BPMAndTimeSignature.h"
#include "KeyboardState.h"
#include "GenericParameter.h"
#include "Properties.h"
#include "StepSequence.h"
#include "TymoAudioParameter.h"

class Sample;

namespace veltrin
{

class TymoAudioProcessor;
// The model holds the shared look-and-feel and the level meters but does not need their
// definitions: the UI headers stay out of everything that includes the model.
class veltrinDefaultLookAndFeel;
class LevelMeter;

// The framework's central state: parameter registry, string, var and int-array
// properties, registered samples and state objects, the tempo broadcaster, the
// on-screen keyboard state, the shared look-and-feel, the content folder and settings.
class PluginState : public TymoAudioParameter::Listener
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void stateAboutToLoad() {}
        virtual void stateLoaded() = 0;
        virtual void stateRestoredFromHost() {}
    };

    explicit PluginState (TymoAudioProcessor& owningProcessor);
    ~PluginState() override;

    TymoAudioProcessor& getProcessor() noexcept { return processor; }

    //==============================================================================
    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }
    int getNumListeners() const       { return listeners.size(); }
    void callListeners (void (Listener::*fn)());

    void setLookAndFeel (veltrinDefaultLookAndFeel* lf);
    veltrinDefaultLookAndFeel& getLookAndFeel() noexcept { return *lookAndFeel; }

    void addLevelMeter (LevelMeter* meter);
    LevelMeter* getLevelMeter (int index) const noexcept { return levelMeters[index]; }

    void setPresetVersion (int v) noexcept { presetVersion = v; }
    int getPresetVersion() const noexcept  { return presetVersion; }

    BPMAndTimeSignature& getTempo() noexcept               { return tempo; }
    KeyboardState& getKeyboardState() noexcept  { return keyboardState; }

    //==============================================================================
    void addParameter (TymoAudioParameter* p, bool quietLoad, bool hostHidden);
    TymoAudioParameter* getParameter (const juce::String& identifier) const;
    TymoAudioParameter* getDummyParameter() const noexcept { return dummy.get(); }
    const juce::Array<TymoAudioParameter*>& getParameters() const noexcept { return parameters; }
    void addParameterListener (const juce::String& identifier, TymoAudioParameter::ValueCallback cb, bool callNow);

    void attachSlider (const juce::String& identifier, juce::Slider* slider);
    void attachNumberDragSlider (const juce::String& identifier, juce::Slider* slider);
    void attachComboBox (const juce::String& identifier, juce::ComboBox* box);
    void attachButton (const juce::String& identifier, juce::Button* button);
    void detachAllControls();

    void parameterChanged (TymoAudioParameter*) override {}
    void midiLearnChosen (TymoAudioParameter*, int choice) override { lastMidiLearnChoice = choice; }

    //==============================================================================
    // Adds a property, or sets the value of one that exists. An optional property is left
    // out of states and presets while its value is empty.
    void addStringParameter (const juce::String& name, const juce::String& value, bool optional = false);
    bool hasStringParameter (const juce::String& name) const;
    juce::String getStringValue (const juce::String& name) const;
    void setStringValue (const juce::String& name, const juce::String& value);
    void addStringParameterListener (const juce::String& name, StringParameter::Listener* l);
    void removeStringParameterListener (const juce::String& name, StringParameter::Listener* l);
    juce::StringArray getStringParameterNames() const;

    void setProperty (const juce::String& name, const juce::var& v);
    juce::var getProperty (const juce::String& name) const;

    IntArrayProperty* addIntArrayProperty (const juce::String& name);
    IntArrayProperty* getIntArrayProperty (const juce::String& name) const;

    //==============================================================================
    void addSample (const juce::String& name, Sample* sample);
    const juce::Array<Sample*>& getSamples() const noexcept { return samples; }
    const juce::StringArray& getSampleNames() const noexcept { return sampleNames; }

    void addStateObject (GenericParameter* object);
    const juce::Array<GenericParameter*>& getStateObjects() const noexcept { return stateObjects; }

    //==============================================================================
    // Content folder and settings.
    static juce::File defaultBaseFolder();
    const juce::File& getBaseFolder() const noexcept { return baseFolder; }
    void setProductName (const juce::String& name);
    const juce::String& getProductName() const noexcept { return productName; }
    void setContentFolder (const juce::File& folder);
    const juce::File& getContentFolder() const noexcept { return contentFolder; }
    bool isContentMissing() const noexcept { return contentMissing; }
    juce::File getContentLocationFile() const;

    std::unique_ptr<juce::XmlElement> loadSettings() const;
    bool saveSettings (const juce::XmlElement& settings) const;

    // Changes one attribute of "Settings.txt" and writes the file back. A missing or
    // unreadable file is only replaced when createIfMissing is set; an unreadable one
    // is kept aside as "Settings.txt.bak" first. False when nothing was written.
    bool writeSettingsAttribute (const juce::String& name, const juce::String& value, bool createIfMissing);

    //==============================================================================
    // Presets: "Preset Banks"/bank/name/name.cutwyn, with ".cutwynLoop" and ".cutwynBeat" beside it.
    void setPresetFolder (const juce::File& folder, const juce::String& extensionWithoutDot);
    bool loadInitPreset();
    // A load that fails changes nothing, the beat-starter flag included.
    bool loadPreset (const juce::File& presetFolder);
    bool loadBeatStarter (const juce::File& presetFolder);
    bool loadPresetFile (const juce::File& file, bool bankFromGrandparent, bool asBeatStarter = false);
    // Saves write the preset file and its loop beside it together: both, or neither and false.
    // A preset saved without a loop removes the loop file beside it, as part of the same replace.
    bool savePresetAs (const juce::File& presetFolder);
    bool writePresetFile (const juce::File& file);
    bool saveBeatStarter();
    // Why the last save failed (empty after one that succeeded), for the user.
    const juce::String& getLastSaveError() const noexcept { return lastSaveError; }
    // Why the last preset load failed, where it can say (empty after one that succeeded).
    const juce::String& getLastLoadError() const noexcept { return lastLoadError; }
    // What the last preset load or save found a crash had left and kept for the user, one
    // line each: a preset's old and new save kept as presets of their own beside it where
    // they could not be told apart for certain, every file of a crash whose record cannot
    // be trusted, and every such folder an earlier look kept of which the user has not been
    // told; and that a preset the keeping put aside without its loop was loaded with no loop.
    const juce::StringArray& getFileNotices() const noexcept { return fileNotices; }
    // The same for whoever tells the user, once: they are gone after, and the kept folders
    // they name are not named again (KeptFiles::markTold).
    juce::StringArray takeFileNotices();
    bool isBeatStarter() const noexcept { return beatStarter; }
    juce::File getPresetDebugFile() const { return contentFolder.getChildFile ("Preset Debug.txt"); }

    // The library's rules for names (PresetNames): whether a name can be one file or folder
    // name as it is, whether it can name a preset of this state's extension, and a name
    // from a user, a preset or a state made fit to be one (empty when nothing is left).
    static bool isLegalName (const juce::String& name);
    bool isLegalPresetName (const juce::String& name) const;
    static juce::String legalName (const juce::String& name);
    // The folder of a preset inside a bank, or an empty file when the names are not
    // legal names or the result would lie outside the presets root.
    juce::File getPresetFolder (const juce::String& bank, const juce::String& preset) const;
    // The folder of the preset that the current state came from (its bank and preset names
    // as loaded, saved or restored), when that preset still exists there: the only preset
    // that "Override" and a beat-starter save may write. Empty otherwise.
    juce::File getSourcePresetFolder() const;
    bool isInsidePresetsRoot (const juce::File& f) const;
    const juce::File& getPresetsRoot() const noexcept { return presetsRoot; }
    const juce::String& getPresetExtension() const noexcept { return presetExtension; }
    // Copies: a host may load a state on its own thread while the editor reads them.
    juce::String getPresetName() const;
    juce::String getBankName() const;

    static juce::XmlElement::TextFormat defaultTextFormat() { return {}; }

    //==============================================================================
    // The whole state as one "PluginState" element. Host states embed every sample and
    // say whether the state is a beat starter; presets leave the loop sample out, and hand
    // its element to loopElement when given (it goes into a side file beside the preset).
    std::unique_ptr<juce::XmlElement> createStateXml (bool embedAllSamples,
                                                      std::unique_ptr<juce::XmlElement>* loopElement = nullptr);
    // Applies an element; false (and nothing changed, nobody told) for any other element.
    bool loadStateXml (const juce::XmlElement& xml, bool fromHost);
    // The host-state load. The text is parsed and the samples are decoded before the
    // processor is suspended; the audio thread is kept out by the suspension alone, never
    // by the callback lock held across the load.
    bool setStateFromBinary (const void* data, int sizeInBytes);
    static juce::File replaceFileExtension (const juce::File& file, const juce::String& extensionWithDot);

    void setCurrentPresetFile (const juce::File& f) { currentPresetFile = f; }
    const juce::File& getCurrentPresetFile() const noexcept { return currentPresetFile; }
    void setPresetName (const juce::String& n);
    void setBankName (const juce::String& n);
    int getLoadedPresetVersion() const noexcept { return loadedPresetVersion; }

    StepSequence stepSequence;

    // The ".cutwynLoop" file beside the current preset, or none without a preset.
    juce::File getLoopSideFile() const;
    // Set by a preset load that found no loop to load and kept the current one.
    bool loopKeptOnLoad = false;
    // Set by a load that took the loop in itself, on its own thread: the state's stored loop
    // (or, where that did not read, the current one kept and the failure reported), or no loop
    // for a host's state without one. Clear where a load job reads the loop from its file.
    bool loopTakenInOnLoad = false;

    int lastMidiLearnChoice = 0;

private:
    // Set in host states saved from a beat starter.
    static constexpr const char* beatStarterAttribute = "beatStarter";

    StringParameter* findString (const juce::String& name) const;
    void logPresetError (const juce::String& message, const juce::File& file) const;
    void writeSamples (juce::XmlElement& state, bool embedAllSamples, std::unique_ptr<juce::XmlElement>* loopElement);
    // The state and its loop beside it. A preset saved without a loop leaves no loop file;
    // a beat starter shares its preset's loop file and, without a loop, leaves it alone.
    juce::Result writeStateFiles (const juce::File& file, bool beatStarterFile);
    // The ".cutwynLoop" file beside a preset file inside the presets root, or none.
    juce::File loopSideOf (const juce::File& presetFile) const;

    // The registered samples' elements of a state, decoded before anything changes.
    struct DecodedSamples;
    std::unique_ptr<DecodedSamples> decodeSamples (const juce::XmlElement& state) const;
    void readSamples (bool fromHost, DecodedSamples& decoded);

    TymoAudioProcessor& processor;
    BPMAndTimeSignature tempo;
    KeyboardState keyboardState;
    std::unique_ptr<veltrinDefaultLookAndFeel> lookAndFeel;

    juce::Array<TymoAudioParameter*> parameters;
    juce::OwnedArray<TymoAudioParameter> hiddenParameters; // host-visible ones belong to the processor
    std::unique_ptr<TymoAudioParameter> dummy;

    juce::CriticalSection stringLock;
    juce::OwnedArray<StringParameter> strings;
    juce::NamedValueSet varProperties;
    juce::OwnedArray<IntArrayProperty> intArrays;

    juce::Array<Sample*> samples;
    juce::StringArray sampleNames;
    juce::Array<GenericParameter*> stateObjects;
    juce::OwnedArray<LevelMeter> levelMeters;
    juce::ListenerList<Listener> listeners;

    juce::CriticalSection nameLock;
    juce::String presetName { "Veltrin" }, bankName { "Factory" };
    juce::File currentPresetFile, presetsRoot;
    juce::String presetExtension { "veltrin" };
    bool beatStarter = false;
    int presetVersion = 1, loadedPresetVersion = 1;
    juce::String lastSaveError, lastLoadError;
    juce::StringArray fileNotices, fileNoticeFolders;
    // Set by a load of a preset that the keeping of a crash put aside without its loop: it
    // loads with no loop, never over the loop the instrument holds.
    bool noLoopWithPreset = false;
    // The loop file as a preset load found it beside the preset, while that load runs.
    std::shared_ptr<juce::InputSource> loopOpenedWithPreset;

    juce::File baseFolder, contentFolder;
    juce::String productName;
    bool contentMissing = false;

    JUCE_DECLARE_NON_COPYABLE (PluginState)
};

} // namespace veltrin
