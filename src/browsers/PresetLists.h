#pragma once

#include <JuceHeader.h>
#include "BankListBox.h"
#include "widgets/TymoListBox.h"

namespace veltrin
{

class PresetBrowser;
struct PresetDragStartListener;

// The bank list of the preset browser: one row per bank, a click makes the bank current,
// the row's "Export..." button (or Right) asks to export the bank as a zip file; while
// that runs, the row shows the progress as a bar along its top.
class BankSection : public BankListBox,
                    public juce::ListBoxModel
{
public:
    BankSection (const juce::StringArray& bankNames, PresetBrowser& owner);
    ~BankSection() override;

    // The bank of that name (exact) becomes the one selected row, scrolled into view;
    // a name that is not listed clears the selection.
    void selectByName (const juce::String& name);
    int getCurrentIndex() const noexcept { return currentIndex; }

    // The zip job's progress, 0 to 1; exactly 1 ends the bar and clears the export row.
    void setExportProgress (float progress);
    float getExportProgress() const noexcept { return exportProgress; }
    int getExportRow() const noexcept { return exportRow; }

    // Asks whether to export the row's bank; on "OK Export!" the zip job writes it.
    void exportBank (int row);
    void rowButtonClicked (int row) override { exportBank (row); }

    bool keyPressed (const juce::KeyPress&) override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    juce::String getTooltipForRow (int) override { return {}; }

    static constexpr const char* exportTitle = "Export Bank";
    static constexpr const char* exportMessage = "Export the bank as a Zip file for Sharing?";

private:
    // The named handler of the export confirmation: 1 is "OK Export!".
    void exportConfirmed (int result, const juce::String& bankName, int row);

    int currentIndex = 0;
    PresetBrowser& owner;
    int exportRow = -1;
    const juce::StringArray& names;
    float exportProgress = 1.0f;

    JUCE_DECLARE_WEAK_REFERENCEABLE (BankSection)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BankSection)
};

//==============================================================================
// The preset list: a click loads the preset, the "Beat" button (or Right) its beat
// starter; Up and Down step through the presets and on into the next or previous bank.
// A row dragged out carries the description the drag-start listener gives it.
class BrowserSection : public TymoListBox,
                       public juce::ListBoxModel
{
public:
    BrowserSection (const juce::StringArray& presetNames, PresetBrowser& owner);
    ~BrowserSection() override;

    void selectByName (const juce::String& name);
    int getCurrentIndex() const noexcept { return currentIndex; }

    // The beat and right-click hooks act only once the browser has switched them on.
    bool rowActionsEnabled = false;
    PresetDragStartListener* dragStartListener = nullptr;

    bool keyPressed (const juce::KeyPress&) override;
    void rowRightClicked (int row) override;
    void beatRowChosen (int row) override;
    void rowDragStarted (int row, juce::Component*) override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    juce::String getTooltipForRow (int) override { return getTooltip(); }

    // The picture a dragged row shows under the mouse.
    juce::Image createDragImage (int row);

private:
    int currentIndex = 0;
    PresetBrowser& owner;
    const juce::StringArray& names;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrowserSection)
};

} // namespace veltrin
