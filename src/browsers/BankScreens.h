#pragma once

#include <JuceHeader.h>

namespace veltrin
{

class PluginState;
class PresetBrowser;

// Opens over the bank list from "Create Bank": a bank name and, optionally, an author;
// creates the bank folder, keeps the author in "Settings.txt" and makes the bank current.
class BankCreateComponent : public juce::Component,
                            public juce::TextEditor::Listener,
                            public juce::Button::Listener
{
public:
    BankCreateComponent();
    ~BankCreateComponent() override;

    PresetBrowser* owner = nullptr;
    PluginState* pluginState = nullptr;
    // The author of "Settings.txt" when the panel was opened.
    juce::String storedAuthor;

    void paint (juce::Graphics&) override;
    void resized() override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void buttonClicked (juce::Button*) override;

    juce::TextEditor& getBankNameEditor() noexcept   { return bankNameEditor; }
    juce::TextEditor& getAuthorEditor() noexcept     { return authorEditor; }
    juce::TextButton& getCreateButton() noexcept     { return createButton; }
    juce::TextButton& getBackButton() noexcept       { return backButton2; }

private:
    void createBank();

    juce::Label titleLabel { "Create New Bank", "Create New Bank" };
    juce::TextButton returnButton { "Create New Bank" };
    juce::TextEditor bankNameEditor, authorEditor;
    juce::Label authorLabel { "Your Author Name (Optional)", "Your Author Name (Optional)" };
    juce::Label bankNameLabel { "Enter Your Bank Name", "Enter Your Bank Name" };
    juce::TextButton backButton1 { "< Cancel/Back" }, backButton2 { "< Cancel/Back" }, createButton { "Create Bank..." };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BankCreateComponent)
};

//==============================================================================
// Shown over the whole main layout once a bank zip has been written.
class ZipSuccessComponent : public juce::Component,
                            public juce::Button::Listener
{
public:
    ZipSuccessComponent();
    ~ZipSuccessComponent() override;

    // The message reads the name followed by ".zip  was successfully saved to your Desktop".
    void setBankName (const juce::String& name);
    const juce::String& getBankName() const noexcept { return bankName; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    juce::Label& getMessageLabel() noexcept      { return messageLabel; }
    juce::TextButton& getCloseButton() noexcept  { return closeButton; }
    const juce::Path& getTick() const noexcept   { return tick; }

private:
    juce::String bankName;
    juce::Label titleLabel { "Export Successful!", "Export Successful!" };
    juce::TextButton closeButton { "Close screen..." };
    juce::Label messageLabel;
    juce::Label infoLabels[3];
    juce::Path tick;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZipSuccessComponent)
};

//==============================================================================
// Darkens the bank list while a folder or zip is dragged over the browser and names it.
class FileOverComponent : public juce::Component
{
public:
    FileOverComponent() = default;
    ~FileOverComponent() override = default;

    juce::String text;

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileOverComponent)
};

} // namespace veltrin
