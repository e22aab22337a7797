/*
 * Turns clicks and keys on the bank and preset lists into calls on the PresetBrowser. Both lists
 * read their rows from string arrays held by reference, so the arrays must outlive them. A click
 * stores its row in currentIndex before the browser is told; a key mostly goes to the base list
 * first, which moves the selection, and then through navigateByKey. The answer to the export
 * question comes back later through a weak reference, and exportRow and exportProgress together
 * decide where the bar is painted.
 */
#include "PresetLists.h"
#include "BrowserDrawing.h"
#include "PresetBrowser.h"

namespace veltrin
{

namespace
{
    using BrowserLists::setUpSection;
    using BrowserLists::selectRowNamed;

    bool isUpOrDown (const juce::KeyPress& key)
    {
        return key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey);
    }

    // After the list has moved its selection for a key: Up and Down step the index on and
    // let the browser choose (it goes past either end of the presets), Left chooses the
    // selected row again; both clear the rows' button marks. No key goes on to the editor
    // while the list has the focus.
    bool navigateByKey (TymoListBox& list, const juce::StringArray& names, int& currentIndex, PresetBrowser& owner,
                        const juce::KeyPress& key)
    {
        // With no row selected the index is -1, for which StringArray gives an empty string, so
        // the browser is then called with an empty name.
        const auto selected = names[list.getSelectedRow()];

        if (isUpOrDown (key))
        {
            list.setBeatRow (-1);
            // The index is stepped without a limit while the list's selection stays within the
            // rows. With 10 presets and row 9 current, Down passes on the name of row 9 but the
            // index 10, which tells the browser that the end was passed.
            currentIndex += key.isKeyCode (juce::KeyPress::downKey) ? 1 : -1;
            owner.navigate (&list, selected, currentIndex);
        }
        else if (key.isKeyCode (juce::KeyPress::leftKey))
        {
            owner.navigate (&list, selected, currentIndex);
            list.setBeatRow (-1);
        }

        return true;
    }
}

//==============================================================================
BankSection::BankSection (const juce::StringArray& bankNames, PresetBrowser& o)
    : BankListBox ("Bank", nullptr), owner (o), names (bankNames)
{
    setModel (this);
    setUpSection (*this);
}

BankSection::~BankSection() = default;

void BankSection::selectByName (const juce::String& name)
{
    currentIndex = selectRowNamed (*this, names, name);
}

void BankSection::setExportProgress (float progress)
{
    if (progress == 1.0f)
        exportRow = -1;

    exportProgress = progress;
    repaint();
}

int BankSection::getNumRows()
{
    return names.size();
}

void BankSection::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    BrowserDrawing::paintRow (g, w, h, selected, row == getHoverRow(), names[row], [&] (juce::Graphics& gr)
    {
        // The progress starts at 1 and a finished job leaves it at 1, so a newly set export row
        // shows no bar until a value below 1 arrives. The bar stops 130 pixels short of the right
        // edge: at a width of 430 and a progress of 0.5 it is 150 pixels long.
        if (row == exportRow && exportProgress != 1.0f)
        {
            gr.setColour (juce::Colour (0xff87ceeb));
            gr.fillRect (0, 0, juce::roundToInt ((float) (w - 130) * exportProgress), 8);
        }
    });
}

void BankSection::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    currentIndex = row;
    owner.listItemClicked (this, names[row], row);
}

bool BankSection::keyPressed (const juce::KeyPress& key)
{
    // The list has moved its selection already, clamped to the rows: banks never wrap.
    BankListBox::keyPressed (key);
    return navigateByKey (*this, names, currentIndex, owner, key);
}

void BankSection::exportBank (int row)
{
    // The name is copied because the answer comes later, when the array may hold other banks; the
    // row is kept for the bar.
    const auto bankName = names[row];

    if (bankName.isEmpty())
        return;

    owner.askOkCancel (exportTitle, exportMessage, "OK Export!", "Cancel",
                       [safe = juce::WeakReference<BankSection> (this), bankName, row] (bool ok)
                       {
                           // The list may be gone by the time the question is answered; the answer
                           // is then dropped.
                           if (auto* self = safe.get())
                               self->exportConfirmed (ok ? 1 : 0, bankName, row);
                       });
}

void BankSection::exportConfirmed (int result, const juce::String& bankName, int row)
{
    if (result != 1)
        return;

    // Set before the start, so that a progress of 1 reported from within the call can clear it; a
    // refused start takes it back.
    exportRow = row;

    if (! owner.startBankExport (bankName))
        exportRow = -1;

    repaint();
}

//==============================================================================
BrowserSection::BrowserSection (const juce::StringArray& presetNames, PresetBrowser& o)
    : TymoListBox ("Section", nullptr, true, false), owner (o), names (presetNames)
{
    setModel (this);
    setUpSection (*this);
    setBeatButtonColours (juce::Colour (0xff2da087), juce::Colour (0xff2a2a32), juce::Colour (0xff73e6cd));
}

BrowserSection::~BrowserSection() = default;

void BrowserSection::selectByName (const juce::String& name)
{
    currentIndex = selectRowNamed (*this, names, name);
}

bool BrowserSection::keyPressed (const juce::KeyPress& key)
{
    // With no preset row current ("Init", or a state from elsewhere), either arrow starts
    // at the first preset of the bank shown.
    if (isUpOrDown (key) && currentIndex < 0 && ! names.isEmpty())
    {
        // Returns before the base list sees the key, so the selection is not moved a second time:
        // Up and Down both land on row 0.
        setBeatRow (-1);
        currentIndex = 0;
        owner.navigate (this, names[0], 0);
        return true;
    }

    // The browser goes on into the next or previous bank past either end.
    TymoListBox::keyPressed (key);
    return navigateByKey (*this, names, currentIndex, owner, key);
}

void BrowserSection::rowRightClicked (int row)
{
    if (! rowActionsEnabled || ! owner.favouritesActive())
        return;

    owner.toggleFavourite (names[row]);
    // Painting looks the name up among the favourites again, so redrawing this row is enough to
    // show or remove its star.
    repaint (getRowPosition (row));
}

void BrowserSection::beatRowChosen (int row)
{
    if (rowActionsEnabled)
        owner.loadBeatStarter (names[row]);
}

juce::Image BrowserSection::createDragImage (int row)
{
    juce::Image image (juce::Image::ARGB, 200, 25, true);
    juce::Graphics g (image);
    // Uses the list's own row painting, so a favourite keeps its star, here 25 - 16 = 9 pixels
    // square.
    paintListBoxItem (row, g, 200, 25, false);
    return image;
}

void BrowserSection::rowDragStarted (int row, juce::Component*)
{
    if (dragStartListener == nullptr)
        return;

    const auto description = dragStartListener->presetDragStarted (names[row]);
    startDragging (description, this, juce::ScaledImage (createDragImage (row), 1.0), false);
}

int BrowserSection::getNumRows()
{
    return names.size();
}

void BrowserSection::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    BrowserDrawing::paintRow (g, w, h, selected, row == getHoverRow(), names[row], [&] (juce::Graphics& gr)
    {
        if (owner.getFavouriteNames().contains (names[row]))
            gr.drawImage (owner.getStarImage(), juce::Rectangle<float> (8.0f, 8.0f, (float) (h - 16), (float) (h - 16)));
    });
}

void BrowserSection::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    currentIndex = row;
    owner.listItemClicked (this, names[row], row);
    setBeatRow (-1);
}

} // namespace veltrin
