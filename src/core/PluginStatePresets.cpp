// Preset files, banks and the settings file of the content folder.
#include "PluginState.h"
#include "TymoAudioProcessor.h"

namespace veltrin
{

namespace
{
    constexpr juce::int64 maxPresetFileBytes = 256 * 1024 * 1024;
}

juce::String PluginState::legalName (const juce::String& name)
{
    auto legal = juce::File::createLegalFileName (name.trim()).trim();

    if (legal.isEmpty() || legal.containsOnly ("."))
        return {};

    return legal;
}

bool PluginState::isInsidePresetsRoot (const juce::File& f) const
{
    return presetsRoot != juce::File() && f.isAChildOf (presetsRoot);
}

juce::File PluginState::getPresetFolder (const juce::String& bank, const juce::String& preset) const
{
    const auto b = legalName (bank), p = legalName (preset);

    if (b.isEmpty() || p.isEmpty())
        return {};

    const auto folder = presetsRoot.getChildFile (b).getChildFile (p);
    return isInsidePresetsRoot (folder) ? folder : juce::File();
}

bool PluginState::writeSettingsAttribute (const juce::String& name, const juce::String& value, bool createIfMissing)
{
    auto settings = loadSettings();

    if (settings == nullptr)
    {
        if (! createIfMissing)
            return false;

        const auto file = contentFolder.getChildFile ("Settings.txt");

        // Keep a file we could not read rather than overwrite what the user had.
        if (file.existsAsFile())
            file.copyFileTo (contentFolder.getChildFile ("Settings.txt.bak"));

        settings = std::make_unique<juce::XmlElement> ("Settings");
    }

    settings->setAttribute (name, value);
    return saveSettings (*settings);
}

//==============================================================================
void PluginState::setPresetFolder (const juce::File& folder, const juce::String& extensionWithoutDot)
{
    presetsRoot = folder;
    presetExtension = extensionWithoutDot;
    loadInitPreset();
}

bool PluginState::loadInitPreset()
{
    beatStarter = false;

    if (! loadPresetFile (presetsRoot.getChildFile ("Init." + presetExtension), false))
        return false;

    currentPresetFile = juce::File();
    presetName = "Init";
    return true;
}

bool PluginState::loadPreset (const juce::File& presetFolder)
{
    if (presetFolder.getFullPathName().isEmpty() || ! presetFolder.isDirectory())
        return false;

    beatStarter = false;
    return loadPresetFile (presetFolder.getChildFile (presetFolder.getFileName() + "." + presetExtension), true);
}

bool PluginState::loadBeatStarter (const juce::File& presetFolder)
{
    if (presetFolder.getFullPathName().isEmpty() || ! presetFolder.isDirectory())
    {
        beatStarter = false;
        return false;
    }

    beatStarter = true;
    return loadPresetFile (presetFolder.getChildFile (presetFolder.getFileName() + ".cutwynBeat"), true);
}

void PluginState::logPresetError (const juce::String& message, const juce::File& file) const
{
    const auto log = getPresetDebugFile();

    if (! log.existsAsFile())
        log.create();

    log.appendText (message + " -- Name :" + file.getFileName(), false, false, "\r\n");
}

bool PluginState::loadPresetFile (const juce::File& file, bool bankFromGrandparent)
{
    if (! file.existsAsFile())
        return false;

    if (file.getSize() > maxPresetFileBytes)
    {
        logPresetError ("File too large", file);
        return false;
    }

    juce::XmlDocument doc (file);
    auto xml = doc.getDocumentElement();

    if (xml == nullptr)
    {
        logPresetError (doc.getLastParseError(), file);
        return false;
    }

    // A valid XML file that is not a state is no preset either.
    if (! xml->hasTagName ("PluginState"))
    {
        logPresetError ("Not a preset: root element " + xml->getTagName(), file);
        return false;
    }

    const auto previousFile = currentPresetFile;
    currentPresetFile = file;

    if (! loadStateXml (*xml, false))
    {
        currentPresetFile = previousFile;
        return false;
    }

    presetName = file.getFileNameWithoutExtension();
    bankName = bankFromGrandparent ? file.getParentDirectory().getParentDirectory().getFileName()
                                   : file.getParentDirectory().getFileName();
    return true;
}

bool PluginState::savePresetAs (const juce::File& presetFolder)
{
    beatStarter = false;

    // Names become folders: only a legal name inside the presets root is written.
    if (presetFolder.getParentDirectory().getParentDirectory() != presetsRoot
        || ! isInsidePresetsRoot (presetFolder)
        || legalName (presetFolder.getFileName()) != presetFolder.getFileName()
        || legalName (presetFolder.getParentDirectory().getFileName()).isEmpty())
        return false;

    const auto oldName = presetName, oldBank = bankName;
    const auto oldFile = currentPresetFile;

    // A preset is named by its folder's whole name: "Lead 1.5" is not "Lead 1".
    presetName = presetFolder.getFileName();
    bankName = presetFolder.getParentDirectory().getFileName();

    const auto target = presetFolder.getChildFile (presetFolder.getFileName() + "." + presetExtension);
    const bool ok = presetFolder.createDirectory().wasOk()
                    && (currentPresetFile = target, writePresetFile (target));

    if (! ok)
    {
        presetName = oldName;
        bankName = oldBank;
        currentPresetFile = oldFile;
    }

    return ok;
}

bool PluginState::writePresetFile (const juce::File& file)
{
    if (file == juce::File())
        return false;

    auto xml = createStateXml (false);

    if (! xml->writeTo (file, defaultTextFormat()))
        return false;

    currentPresetFile = file;
    return true;
}

bool PluginState::saveBeatStarter()
{
    // Without a preset there is no place to put its beat starter.
    if (currentPresetFile == juce::File() || ! isInsidePresetsRoot (currentPresetFile))
        return false;

    auto xml = createStateXml (false);

    if (! xml->writeTo (replaceFileExtension (currentPresetFile, ".cutwynBeat"), defaultTextFormat()))
        return false;

    beatStarter = true;
    return true;
}

} // namespace veltrin
