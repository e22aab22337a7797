// The "PluginState" element: what host states and preset files hold.
#include "PluginState.h"
#include "TymoAudioProcessor.h"
#include "engine/sample/Sample.h"

namespace veltrin
{

namespace
{
    // The binary container that hosts store: "VC2!", a little-endian text length, the text.
    constexpr juce::uint32 binaryMagic = 0x21324356;
}

// Cuts at the last dot only, so dots inside a preset's name survive: "Lead 1.5.cutwynBeat" becomes
// "Lead 1.5.cutwynLoop". A preset and its beat starter therefore share one loop file. The dot is
// sought in the whole path, so the file name needs an extension of its own.
juce::File PluginState::replaceFileExtension (const juce::File& file, const juce::String& extensionWithDot)
{
    const auto path = file.getFullPathName();
    const int dot = path.lastIndexOfChar ('.');
    return juce::File ((dot >= 0 ? path.substring (0, dot) : path) + extensionWithDot);
}

// Builds the element that loadStateXml reads back. With embedAllSamples the loop goes into the
// state like the other samples; without it the loop is handed out through loopElement, for the
// caller to write beside the preset.
std::unique_ptr<juce::XmlElement> PluginState::createStateXml (bool embedAllSamples,
                                                             std::unique_ptr<juce::XmlElement>* loopElement)
{
    auto xml = std::make_unique<juce::XmlElement> ("PluginState");

    if (const auto preset = getPresetName(); preset.isNotEmpty())
        xml->setAttribute ("preset", preset);

    if (const auto bank = getBankName(); bank.isNotEmpty())
        xml->setAttribute ("bank", bank);

    // A project reopened from a beat starter saves back into the beat starter.
    if (embedAllSamples && beatStarter)
        xml->setAttribute (beatStarterAttribute, 1);

    xml->setAttribute ("PresetVersion", presetVersion);

    for (auto* p : parameters)
        xml->setAttribute (p->getParameterID(), (double) p->getValue());

    {
        // Held over the whole pass, so the strings written belong to one moment; loadStateXml
        // changes them under the same lock.
        const juce::ScopedLock sl (stringLock);

        // A missing attribute loads as the string's default, not as empty. An emptied string is
        // therefore still written, unless it is marked omittedWhenEmpty.
        for (auto* s : strings)
            if (s->value.isNotEmpty() || ! s->omittedWhenEmpty)
                xml->setAttribute (s->name, s->value);
    }

    for (auto* a : intArrays)
        xml->setAttribute (a->name, a->toText());

    writeSamples (*xml, embedAllSamples, loopElement);

    xml->addChildElement (stepSequence.createXml().release());

    // An object that returns no element is left out, and a later load then leaves that object as
    // it is.
    for (auto* object : stateObjects)
        if (auto child = object->createXml())
            xml->addChildElement (child.release());

    return xml;
}

// Carries the decoded samples from decodeSamples to readSamples, one item per entry of samples and
// in the same order.
struct PluginState::DecodedSamples
{
    struct Item
    {
        // present says the state had an element for the sample, decoded that its content could be
        // read. They are kept apart because an element that fails to decode is not treated like a
        // missing one.
        bool present = false, decoded = false;
        Sample::XmlContent content;
    };

    std::vector<Item> items;
};

// Fills only the result and leaves the exchange to readSamples. sampleNames runs parallel to
// samples: the same index gives a sample and its element's name.
std::unique_ptr<PluginState::DecodedSamples> PluginState::decodeSamples (const juce::XmlElement& state) const
{
    auto result = std::make_unique<DecodedSamples>();
    result->items.resize ((size_t) samples.size());

    for (int i = 0; i < samples.size(); ++i)
    {
        auto& item = result->items[(size_t) i];

        if (auto* child = state.getChildByName (sampleNames[i]))
        {
            item.present = true;
            item.decoded = samples[i]->decodeXml (*child, item.content);
        }
    }

    return result;
}

// A wrong root element is refused before any listener is called or any value changed; past that
// check the load runs to its end and returns true. loadPresetFile sets currentPresetFile and the
// opened loop beforehand, because readSamples uses both.
bool PluginState::loadStateXml (const juce::XmlElement& xml, bool fromHost)
{
    if (! xml.hasTagName ("PluginState"))
        return false;

    // The slow part (reading the embedded audio) runs while everything still plays.
    const auto decoded = decodeSamples (xml);

    listeners.call ([] (Listener& l) { l.stateAboutToLoad(); });
    loopKeptOnLoad = false;
    loopTakenInOnLoad = false;

    setPresetName (xml.getStringAttribute ("preset"));
    setBankName (xml.getStringAttribute ("bank"));
    beatStarter = xml.getBoolAttribute (beatStarterAttribute, false);
    // A state without a version counts as version 0, and so as older than any positive
    // presetVersion.
    loadedPresetVersion = xml.getIntAttribute ("PresetVersion", 0);

    // String properties, each told whether or not its value changed.
    for (int i = 0;; ++i)
    {
        StringParameter* s = nullptr;
        juce::String value;

        {
            // Taken anew for each string, with the size checked under it, and released before the
            // listeners run: they get a copy of the value and can't hold up another thread that
            // wants the lock.
            const juce::ScopedLock sl (stringLock);
            if (i >= strings.size())
                break;

            s = strings[i];
            s->value = xml.hasAttribute (s->name) ? xml.getStringAttribute (s->name) : s->defaultValue;
            value = s->value;
        }

        s->listeners.call ([&] (StringParameter::Listener& l) { l.stringValueChanged (s->name, value); });
    }

    for (auto* a : intArrays)
    {
        a->setFromText (xml.getStringAttribute (a->name));
        a->notifyChanged();
    }

    // Values are stored normalised: a stored 1.7 loads as 1.0, while a missing, NaN or infinite
    // one takes the default.
    for (auto* p : parameters)
    {
        const auto& id = p->getParameterID();
        double v = p->getDefaultValue();

        if (xml.hasAttribute (id))
        {
            const double stored = xml.getDoubleAttribute (id);
            // A value that is not a number takes the default; the rest is clamped.
            v = std::isfinite (stored) ? juce::jlimit (0.0, 1.0, stored) : (double) p->getDefaultValue();
        }

        // Quiet parameters skip the version conversion too, so their stored value is taken as it
        // stands in a state of any age.
        if (p->quietLoad)
        {
            p->setValueQuietly ((float) v);
        }
        else
        {
            float value = (float) v;

            // Runs after the clamp, and also on a default that stood in for a missing attribute.
            if (loadedPresetVersion < presetVersion)
                value = processor.convertParameterValue (id, value, loadedPresetVersion);

            p->setValue (value);
        }
    }

    readSamples (fromHost, *decoded);

    stepSequence.loadFromXml (xml.getChildByName ("SeqPreset"));

    for (auto* object : stateObjects)
        if (auto* child = xml.getChildByName (object->getName()))
            object->loadFromXml (*child);

    // A host's block brings those values on its own, after the load.
    if (! fromHost)
        processor.readValuesFromPreset();

    listeners.call ([] (Listener& l) { l.stateLoaded(); });
    processor.updateHostDisplay();
    return true;
}

// The text starts at byte 8, after the magic and the length, so 9 bytes is the least that can hold
// any.
bool PluginState::setStateFromBinary (const void* data, int sizeInBytes)
{
    bool loaded = false;

    if (data != nullptr && sizeInBytes >= 9)
    {
        const auto* bytes = static_cast<const juce::uint8*> (data);
        const auto magic = juce::ByteOrder::littleEndianInt (bytes);
        const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);

        if (magic == binaryMagic && length > 0 && length < 0x80000000u)
        {
            const auto available = (size_t) sizeInBytes - 8;
            // A length beyond the block is cut to what is there: 100 bytes claiming 500 of text
            // give 92. The check above keeps the length within an int for the cast below.
            const auto textLength = juce::jmin ((size_t) length, available);
            const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) textLength);

            if (auto xml = juce::parseXML (text))
                loaded = loadStateXml (*xml, true);
        }
    }

    // Sent after a failed restore as well, so listeners can't take it as proof that a state was
    // loaded.
    listeners.call ([] (Listener& l) { l.stateRestoredFromHost(); });
    return loaded;
}

juce::File PluginState::getLoopSideFile() const
{
    return loopSideOf (currentPresetFile);
}

juce::File PluginState::loopSideOf (const juce::File& presetFile) const
{
    // Without a preset there is no place for its loop: never a path made from nothing.
    if (presetFile == juce::File() || ! isInsidePresetsRoot (presetFile))
        return {};

    return replaceFileExtension (presetFile, ".cutwynLoop");
}

// A loop sample with no loopElement to receive it is dropped from the result. A loopElement left
// null tells writeStateFiles that there is no loop.
void PluginState::writeSamples (juce::XmlElement& state, bool embedAllSamples, std::unique_ptr<juce::XmlElement>* loopElement)
{
    for (auto* sample : samples)
    {
        auto xml = sample->createXml();

        if (xml == nullptr)
            continue;

        if (sample->isLoopSample.load() && ! embedAllSamples)
        {
            if (loopElement != nullptr)
                *loopElement = std::move (xml);

            continue;
        }

        state.addChildElement (xml.release());
    }
}

// Puts the decoded content into the samples. Host states embed the loop, so one missing there
// means an empty loop and clears it; only a preset load can leave the current loop in place.
void PluginState::readSamples (bool fromHost, DecodedSamples& decoded)
{
    for (int i = 0; i < samples.size(); ++i)
    {
        auto* sample = samples[i];
        auto& item = decoded.items[(size_t) i];

        const bool loop = sample->isLoopSample.load();

        if (item.present)
        {
            sample->takeDecodedXml (item.decoded, item.content, true, false);
            loopTakenInOnLoad = loopTakenInOnLoad || loop;
        }
        else if (! loop || fromHost)
        {
            sample->clear();
            loopTakenInOnLoad = loopTakenInOnLoad || loop;
        }
        else
        {
            // A preset keeps its loop beside it, read as the load found it; without one the
            // current loop stays, but for a preset a crash's keeping put aside without its
            // loop, which comes with none.
            if (loopOpenedWithPreset != nullptr)
            {
                sample->loadXmlFile (getLoopSideFile(), false, loopOpenedWithPreset);
            }
            else if (noLoopWithPreset)
            {
                sample->clear();
                loopTakenInOnLoad = true;
            }
            else
            {
                loopKeptOnLoad = true;
            }
        }
    }
}

} // namespace veltrin
