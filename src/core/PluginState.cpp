/*
 * Keeps the registries that the plug-in looks up by name, and finds the content folder. Controls
 * and callbacks are bound through getParameter, which falls back to a dummy parameter, so an
 * unknown identifier yields a binding without effect instead of a null pointer. String records and
 * the preset and bank names have a lock each; the other registries are used without one here.
 * setProductName chooses the content folder that loadSettings and saveSettings then work in, so it
 * has to run before them unless setContentFolder names the folder directly.
 */
#include "PluginState.h"
#include "TymoAudioProcessor.h"
#include "engine/sample/Sample.h"
#include "storage/WholeFileWriter.h"
#include "widgets/LevelMeter.h"
#include "widgets/VeltrinLookAndFeels.h"

namespace veltrin
{

namespace
{
    // 4194304 bytes. The size is checked before parsing, so a huge file is refused without being
    // read into memory.
    constexpr juce::int64 maxSettingsFileBytes = 4 * 1024 * 1024;
}

PluginState::PluginState (TymoAudioProcessor& owningProcessor)
    : processor (owningProcessor),
      lookAndFeel (std::make_unique<veltrinDefaultLookAndFeel>()),
      dummy (std::make_unique<TymoAudioParameter> (juce::ParameterID ("dummy", 1), "dum", 0.0f, 0.0f, 1.0f))
{
    lookAndFeel->setPluginState (this);
    // Room for 300 avoids repeated regrowth during registration; it is not a limit.
    parameters.ensureStorageAllocated (300);
    baseFolder = defaultBaseFolder();
    // A provisional value, until setProductName or setContentFolder picks the real folder.
    contentFolder = baseFolder;
    setProperty ("uiRatio", 1.0);
}

PluginState::~PluginState()
{
    // Parameters given to the host outlive this object (the processor base deletes
    // them); their types listen to the tempo broadcaster, which goes now.
    for (auto* p : parameters)
    {
        p->clearType();
        p->removeListener (this);
    }
}

void PluginState::callListeners (void (Listener::*fn)())
{
    listeners.call ([fn] (Listener& l) { (l.*fn)(); });
}

void PluginState::setLookAndFeel (veltrinDefaultLookAndFeel* lf)
{
    // Resetting the pointer to the object it already holds would delete that object and leave it
    // dangling, so the same pointer is turned away along with null.
    if (lf == nullptr || lf == lookAndFeel.get())
        return;

    // Takes ownership and destroys the previous look-and-feel, so nothing may still be using the
    // old one.
    lookAndFeel.reset (lf);
    lookAndFeel->setPluginState (this);
}

void PluginState::addLevelMeter (LevelMeter* meter)
{
    if (meter != nullptr)
        levelMeters.add (meter);
}

//==============================================================================
void PluginState::addParameter (TymoAudioParameter* p, bool quietLoad, bool hostHidden)
{
    jassert (p != nullptr);

    // Ownership splits here: a hidden parameter belongs to this object, any other to the
    // processor. The parameters array below lists both kinds and owns neither.
    if (hostHidden)
        hiddenParameters.add (p);
    else
        processor.addParameter (p);

    parameters.add (p);
    p->quietLoad = quietLoad;
    p->hostHidden = hostHidden;
    p->addListener (this);
}

TymoAudioParameter* PluginState::getParameter (const juce::String& identifier) const
{
    for (auto* p : parameters)
        if (p->getParameterID() == identifier)
            return p;

    // The result is never null. The dummy is not in the parameters array, so loops over that array
    // do not reach it.
    return dummy.get();
}

void PluginState::addParameterListener (const juce::String& identifier, TymoAudioParameter::ValueCallback cb, bool callNow)
{
    auto* p = getParameter (identifier);
    p->addValueCallback (cb);

    // Hands over the current plain value at once, on the calling thread, so the receiver need not
    // wait for the first change.
    if (callNow && cb)
        cb (p->getPlainValue());
}

void PluginState::attachSlider (const juce::String& identifier, juce::Slider* slider)
{
    getParameter (identifier)->attachSlider (slider);
}

void PluginState::attachNumberDragSlider (const juce::String& identifier, juce::Slider* slider)
{
    getParameter (identifier)->attachSlider (slider);
}

void PluginState::attachComboBox (const juce::String& identifier, juce::ComboBox* box)
{
    getParameter (identifier)->attachComboBox (box, true);
}

void PluginState::attachButton (const juce::String& identifier, juce::Button* button)
{
    getParameter (identifier)->attachButton (button);
}

void PluginState::detachAllControls()
{
    for (auto* p : parameters)
        p->detachControls();

    // Controls bound under an unknown identifier ended up on the dummy, which the loop above does
    // not visit.
    dummy->detachControls();
}

//==============================================================================
StringParameter* PluginState::findString (const juce::String& name) const
{
    // Callers may already hold this lock; juce::CriticalSection is re-entrant, so taking it again
    // on the same thread does not block.
    const juce::ScopedLock sl (stringLock);

    for (auto* s : strings)
        if (s->name == name)
            return s;

    return nullptr;
}

void PluginState::addStringParameter (const juce::String& name, const juce::String& value, bool optional)
{
    const juce::ScopedLock sl (stringLock);
    auto* s = findString (name);

    // Setting an existing property this way does not call its listeners; setStringValue does.
    if (s != nullptr)
        s->value = value;
    else
        s = strings.add (new StringParameter (name, value));

    // Once optional, a property stays so: a later call with optional false does not clear the
    // mark.
    s->omittedWhenEmpty = s->omittedWhenEmpty || optional;
}

bool PluginState::hasStringParameter (const juce::String& name) const
{
    return findString (name) != nullptr;
}

juce::String PluginState::getStringValue (const juce::String& name) const
{
    const juce::ScopedLock sl (stringLock);

    if (auto* s = findString (name))
        return s->value;

    return {};
}

void PluginState::setStringValue (const juce::String& name, const juce::String& value)
{
    StringParameter* s = nullptr;

    {
        const juce::ScopedLock sl (stringLock);
        s = findString (name);

        // An unknown name is ignored; a property has to be added with addStringParameter first.
        if (s == nullptr)
            return;

        s->value = value;
    }

    // Records are never removed, so the pointer stays valid outside the lock.
    s->listeners.call ([&] (StringParameter::Listener& l) { l.stringValueChanged (name, value); });
}

void PluginState::addStringParameterListener (const juce::String& name, StringParameter::Listener* l)
{
    if (auto* s = findString (name))
        s->listeners.add (l);
}

void PluginState::removeStringParameterListener (const juce::String& name, StringParameter::Listener* l)
{
    const juce::ScopedLock sl (stringLock);

    for (auto* s : strings)
        if (s->name == name)
            s->listeners.remove (l);
}

juce::StringArray PluginState::getStringParameterNames() const
{
    const juce::ScopedLock sl (stringLock);
    juce::StringArray names;

    for (auto* s : strings)
        names.add (s->name);

    return names;
}

void PluginState::setProperty (const juce::String& name, const juce::var& v)
{
    varProperties.set (juce::Identifier (name), v);
}

juce::var PluginState::getProperty (const juce::String& name) const
{
    // An empty name would trip an assertion in juce::Identifier, so it gives a void var here.
    if (name.isEmpty())
        return {};

    if (auto* v = varProperties.getVarPointer (juce::Identifier (name)))
        return *v;

    return {};
}

IntArrayProperty* PluginState::addIntArrayProperty (const juce::String& name)
{
    // The array owns the new object and callers only borrow the pointer. Names are not checked for
    // duplicates, and a lookup returns the first match.
    return intArrays.add (new IntArrayProperty (name));
}

IntArrayProperty* PluginState::getIntArrayProperty (const juce::String& name) const
{
    for (auto* a : intArrays)
        if (a->name == name)
            return a;

    return nullptr;
}

//==============================================================================
void PluginState::addSample (const juce::String& name, Sample* sample)
{
    // The registered name is the sample's identifier and the tag of its XML element.
    if (sample != nullptr)
        sample->name = name;

    // Both arrays grow together, even for a null sample, so an index into one fits the other.
    // Readers of the samples must therefore expect null entries.
    samples.add (sample);
    sampleNames.add (name);
}

void PluginState::addStateObject (GenericParameter* object)
{
    if (object != nullptr)
        stateObjects.add (object);
}

//==============================================================================
juce::File PluginState::defaultBaseFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Veltrin Audio");
}

juce::String PluginState::getPresetName() const
{
    const juce::ScopedLock sl (nameLock);
    return presetName;
}

juce::String PluginState::getBankName() const
{
    const juce::ScopedLock sl (nameLock);
    return bankName;
}

void PluginState::setPresetName (const juce::String& n)
{
    const juce::ScopedLock sl (nameLock);
    presetName = n;
}

void PluginState::setBankName (const juce::String& n)
{
    const juce::ScopedLock sl (nameLock);
    bankName = n;
}

juce::File PluginState::getContentLocationFile() const
{
    return baseFolder.getChildFile (productName + " Data Location.txt");
}

void PluginState::setProductName (const juce::String& name)
{
    // Must be set before getContentLocationFile is called below, which builds its file name from
    // it.
    productName = name;
    contentFolder = baseFolder.getChildFile (juce::File::createLegalFileName (name));
    contentMissing = false;

    // A "Settings.txt" marks a folder as the content folder. With one in the default place, the
    // location file is not consulted.
    if (contentFolder.getChildFile ("Settings.txt").existsAsFile())
        return;

    const auto locationFile = getContentLocationFile();

    if (locationFile.existsAsFile() && locationFile.getSize() < maxSettingsFileBytes)
    {
        if (auto xml = juce::parseXML (locationFile))
        {
            if (xml->getTagName().equalsIgnoreCase ("Data") && xml->hasAttribute ("Location"))
            {
                const auto location = xml->getStringAttribute ("Location");

                // The stored location counts only if it is absolute and its folder holds a
                // "Settings.txt" too, so a stale entry for a moved folder is passed over.
                if (juce::File::isAbsolutePath (location)
                    && juce::File (location).getChildFile ("Settings.txt").existsAsFile())
                {
                    contentFolder = juce::File (location);
                    return;
                }
            }
        }
    }

    // Reached when neither place has the content; contentFolder then still names the default
    // folder under the base folder.
    contentMissing = true;
}

void PluginState::setContentFolder (const juce::File& folder)
{
    // The content is found once a folder is set: a later editor of this processor opens
    // without the locator.
    contentFolder = folder;
    contentMissing = false;
}

std::unique_ptr<juce::XmlElement> PluginState::loadSettings() const
{
    const auto file = contentFolder.getChildFile ("Settings.txt");

    if (! file.existsAsFile() || file.getSize() > maxSettingsFileBytes)
        return nullptr;

    // Null also when the text is not well-formed XML, so callers cannot tell a missing file from a
    // damaged one by the result alone.
    return juce::parseXML (file);
}

bool PluginState::saveSettings (const juce::XmlElement& settings) const
{
    // A failed write keeps the old file.
    contentFolder.createDirectory();
    // The result of creating the folder is not checked above: if that failed, the write fails as
    // well and this returns false.
    return WholeFileWriter::writeXml (contentFolder.getChildFile ("Settings.txt"), settings, defaultTextFormat()).wasOk();
}


} // namespace veltrin
