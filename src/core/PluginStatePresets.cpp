// Preset files, banks and the settings file of the content folder.
#include "PluginState.h"
#include "TymoAudioProcessor.h"
#include "storage/KeptFiles.h"
#include "storage/PresetNames.h"
#include "storage/WholeFileSet.h"

namespace veltrin
{

namespace
{
    constexpr juce::int64 maxPresetFileBytes = 256 * 1024 * 1024;

    // Another instance may be making the same folders at this moment, and a folder it made
    // first fails JUCE's createDirectory: each try gets at least one level further.
    juce::Result makeFolder (const juce::File& folder)
    {
        auto result = juce::Result::ok();

        for (int attempt = 0; attempt < 4; ++attempt)
            if ((result = folder.createDirectory()).wasOk() || folder.isDirectory())
                return juce::Result::ok();

        return result;
    }
}

bool PluginState::isLegalName (const juce::String& name)
{
    return PresetNames::isLegal (name);
}

bool PluginState::isLegalPresetName (const juce::String& name) const
{
    return PresetNames::isLegalPresetName (name, "." + presetExtension);
}

juce::String PluginState::legalName (const juce::String& name)
{
    return PresetNames::legal (name);
}

bool PluginState::isInsidePresetsRoot (const juce::File& f) const
{
    return presetsRoot != juce::File() && f.isAChildOf (presetsRoot);
}

juce::File PluginState::getPresetFolder (const juce::String& bank, const juce::String& preset) const
{
    if (! isLegalName (bank) || ! isLegalPresetName (preset))
        return {};

    const auto folder = presetsRoot.getChildFile (bank).getChildFile (preset);
    return isInsidePresetsRoot (folder) ? folder : juce::File();
}

juce::File PluginState::getSourcePresetFolder() const
{
    const auto preset = getPresetName();
    const auto folder = getPresetFolder (getBankName(), preset);

    if (folder == juce::File() || ! folder.getChildFile (preset + "." + presetExtension).existsAsFile())
        return {};

    return folder;
}

bool PluginState::writeSettingsAttribute (const juce::String& name, const juce::String& value, bool createIfMissing)
{
    auto settings = loadSettings();

    if (settings == nullptr)
    {
        if (! createIfMissing)
            return false;

        const auto file = contentFolder.getChildFile ("Settings.txt");

        // Keep a file we could not read rather than overwrite what the user had: without
        // its copy, nothing is written.
        if (file.existsAsFile() && WholeFileWriter::copyFile (file, contentFolder.getChildFile ("Settings.txt.bak")).failed())
            return false;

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
    if (! loadPresetFile (presetsRoot.getChildFile ("Init." + presetExtension), false))
        return false;

    currentPresetFile = juce::File();
    setPresetName ("Init");
    return true;
}

bool PluginState::loadPreset (const juce::File& presetFolder)
{
    if (presetFolder.getFullPathName().isEmpty() || ! presetFolder.isDirectory())
        return false;

    return loadPresetFile (presetFolder.getChildFile (presetFolder.getFileName() + "." + presetExtension), true);
}

bool PluginState::loadBeatStarter (const juce::File& presetFolder)
{
    // The flag comes with the load: a row without a beat starter leaves the state as it is.
    if (presetFolder.getFullPathName().isEmpty() || ! presetFolder.isDirectory())
        return false;

    return loadPresetFile (presetFolder.getChildFile (presetFolder.getFileName() + ".cutwynBeat"), true, true);
}

void PluginState::logPresetError (const juce::String& message, const juce::File& file) const
{
    const auto log = getPresetDebugFile();

    if (! log.existsAsFile())
        log.create();

    log.appendText (message + " -- Name :" + file.getFileName(), false, false, "\r\n");
}

bool PluginState::loadPresetFile (const juce::File& file, bool bankFromGrandparent, bool asBeatStarter)
{
    // The preset and its loop are one: both are opened together, as no save of their folder
    // runs (what a crash left there settled first), and the loop is read later from what
    // was opened then, whatever a save puts in its place meanwhile.
    // A folder another program keeps locked refuses a load again at once, not after the bound.
    // A preset that is not there changes nothing; one that cannot be opened says why.
    std::vector<std::shared_ptr<WholeFileSet::OpenedFile>> opened;
    fileNotices.clear();
    fileNoticeFolders.clear();
    lastLoadError.clear();

    const auto refuse = [this, &file] (const juce::String& reason)
    {
        lastLoadError = reason;
        logPresetError (reason, file);
        return false;
    };

    if (const auto r = WholeFileSet::read ({ file, loopSideOf (file) }, opened, &fileNotices, true, &fileNoticeFolders); r.failed())
        return refuse (r.getErrorMessage());

    if (opened[0] == nullptr)
        return false;

    if (opened[0]->getSize() > maxPresetFileBytes)
        return refuse ("File too large");

    const std::unique_ptr<juce::InputStream> in (opened[0]->createInputStream());
    juce::XmlDocument doc (in->readEntireStreamAsString());
    auto xml = doc.getDocumentElement();

    if (xml == nullptr)
        return refuse (doc.getLastParseError());

    // A valid XML file that is not a state is no preset either.
    if (! xml->hasTagName ("PluginState"))
        return refuse ("Not a preset: root element " + xml->getTagName());

    // The file's and folders' names, not the ones written inside, name the state, and so
    // its listeners already hear of the preset they will save into.
    xml->setAttribute ("preset", file.getFileNameWithoutExtension());
    xml->setAttribute ("bank", bankFromGrandparent ? file.getParentDirectory().getParentDirectory().getFileName()
                                                   : file.getParentDirectory().getFileName());
    xml->setAttribute (beatStarterAttribute, asBeatStarter ? 1 : 0);

    // A preset a crash's keeping put aside without its loop would play over whatever loop
    // the instrument holds, which is no save's: it comes with no loop, and says so.
    const auto keptAlone = opened[1] == nullptr ? KeptFiles::keptWithoutItsLoop (file, loopSideOf (file)) : juce::String();

    const auto previousFile = currentPresetFile;
    currentPresetFile = file;
    loopOpenedWithPreset = opened[1];
    noLoopWithPreset = keptAlone.isNotEmpty();
    const bool loaded = loadStateXml (*xml, false);
    loopOpenedWithPreset = nullptr;
    noLoopWithPreset = false;

    if (! loaded)
    {
        currentPresetFile = previousFile;
        return false;
    }

    if (keptAlone.isNotEmpty())
        fileNotices.add (keptAlone);

    return true;
}

bool PluginState::savePresetAs (const juce::File& presetFolder)
{
    // Names become folders: only a legal name inside the presets root is written.
    if (presetFolder.getParentDirectory().getParentDirectory() != presetsRoot
        || ! isInsidePresetsRoot (presetFolder)
        || ! isLegalPresetName (presetFolder.getFileName())
        || ! isLegalName (presetFolder.getParentDirectory().getFileName()))
    {
        lastSaveError = "The name can't be used for a preset.";
        return false;
    }

    const auto oldName = getPresetName(), oldBank = getBankName();
    const auto oldFile = currentPresetFile;
    const bool oldBeatStarter = beatStarter;
    beatStarter = false;

    // A preset is named by its folder's whole name: "Lead 1.5" is not "Lead 1".
    const auto name = presetFolder.getFileName();
    setPresetName (name);
    setBankName (presetFolder.getParentDirectory().getFileName());

    const auto fileName = name + "." + presetExtension;
    juce::Result result = juce::Result::ok();

    if (const auto made = makeFolder (presetFolder.getParentDirectory()); made.failed())
        result = juce::Result::fail ("Could not make the bank's folder " + presetFolder.getParentDirectory().getFullPathName()
                                     + ": " + made.getErrorMessage());
    else if (presetFolder.exists())
        result = writeStateFiles (presetFolder.getChildFile (fileName), false);
    else
        // A new preset's folder appears with its files in it, or not at all: no crash
        // leaves a folder listed that does not load.
        result = WholeFileSet::createFolder (presetFolder, [this, &fileName] (const juce::File& folder)
                                             { return writeStateFiles (folder.getChildFile (fileName), false); });

    if (result.failed())
    {
        setPresetName (oldName);
        setBankName (oldBank);
        currentPresetFile = oldFile;
        beatStarter = oldBeatStarter;
        lastSaveError = result.getErrorMessage();
        return false;
    }

    currentPresetFile = presetFolder.getChildFile (fileName);
    lastSaveError = {};
    return true;
}

juce::Result PluginState::writeStateFiles (const juce::File& file, bool beatStarterFile)
{
    if (file == juce::File())
        return juce::Result::fail ("There is no file to write.");

    std::unique_ptr<juce::XmlElement> loop;
    const auto xml = createStateXml (false, &loop);
    processor.writeValuesToPreset (*xml);

    // The state and its loop replace the old files together, or neither does.
    WholeFileSet files;
    xml->writeTo (files.write (file).getStream(), defaultTextFormat());

    const auto loopFile = replaceFileExtension (file, ".cutwynLoop");

    if (loop != nullptr)
        loop->writeTo (files.write (loopFile).getStream(), defaultTextFormat());
    else if (! beatStarterFile)
        files.remove (loopFile);   // the loader would bring an old one back with the preset

    const auto result = files.commit();
    fileNotices = files.getNotices();
    fileNoticeFolders = files.getKeptFolders();
    return result;
}

juce::StringArray PluginState::takeFileNotices()
{
    // Shown now: what they name has been told.
    KeptFiles::markTold (std::exchange (fileNoticeFolders, {}));
    return std::exchange (fileNotices, {});
}

bool PluginState::writePresetFile (const juce::File& file)
{
    const auto result = writeStateFiles (file, false);
    lastSaveError = result.getErrorMessage();

    if (result.failed())
        return false;

    currentPresetFile = file;
    return true;
}

bool PluginState::saveBeatStarter()
{
    // A beat starter belongs to the preset the state came from: without one there is no
    // place to put it.
    const auto folder = getSourcePresetFolder();

    if (folder == juce::File())
    {
        lastSaveError = "There is no preset to save a beat starter beside.";
        return false;
    }

    const auto result = writeStateFiles (folder.getChildFile (getPresetName() + ".cutwynBeat"), true);
    lastSaveError = result.getErrorMessage();

    if (result.failed())
        return false;

    beatStarter = true;
    return true;
}

} // namespace veltrin
