/*
 * Lays out the slot tabs with their content below and lets the user reorder them by dragging. Two
 * kinds of index are in play: a place counts from the left, while a slot is the tab's fixed
 * position in the tabs array; slotOrder.get (place) gives the slot shown there. A press picks the
 * place, each drag event moves the tab and may rewrite the order, and the release snaps everything
 * back to the grid. Clicks and effect choices arrive from the tabs through the listener callbacks
 * and carry slot indices.
 */
#include "DragOrderTabs.h"

DragOrderTabs::DragOrderTabs (const juce::StringArray& effectTypeList, veltrin::IntArrayProperty& order)
    : effectNames (effectTypeList), slotOrder (order)
{
}

DragOrderTabs::~DragOrderTabs()
{
    for (auto* tab : tabs)
    {
        tab->removeListener (this);
        tab->removeMouseListener (this);
    }
}

// Tabs must be added in slot order from 0, because the callbacks use the slot index as an array
// index. The tab is owned here, the content is not. The tab gets a pointer to usedNames, which is
// declared before tabs and so outlives them.
void DragOrderTabs::addTab (const juce::String& name, int slotIndex, juce::Component* content)
{
    auto* tab = new EffectTab (effectNames, &usedNames);
    tab->content = content;

    if (content != nullptr)
        content->setVisible (true);

    tab->face.setButtonText (name);
    tab->index = slotIndex;
    tab->removeListener (this);
    tab->addListener (this);
    // Passing true also delivers events from the tab's child components, so the mouse handlers
    // convert positions to this component first.
    tab->addMouseListener (this, true);
    tab->setColour (juce::TextButton::buttonColourId, juce::Colour (0x00000000));
    tab->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x00000000));
    tabs.add (tab);
    addAndMakeVisible (tab);
}

void DragOrderTabs::layoutTabs()
{
    // The width is shared among numSlots places, however many tabs exist: 1000 pixels give 100
    // each.
    const int tabWidth = getWidth() / numSlots;
    const int height = getHeight();

    for (int i = 0; i < tabs.size(); ++i)
    {
        // OwnedArray returns null for an index out of range, so an order entry without a tab
        // leaves its place empty.
        auto* tab = tabs[slotOrder.get (i)];

        if (tab == nullptr)
            continue;

        tab->setBounds (i * tabWidth, 0, tabWidth, height);

        if (auto* content = tab->content)
        {
            // The content fills its own parent from the bottom of the tab row down to the parent's
            // lower edge.
            const int parentHeight = content->getParentComponent() != nullptr ? content->getParentHeight() : height;
            content->setBounds (i * tabWidth, height, tabWidth, parentHeight - height);
        }
    }

    repaint();
}

// Moves tabs and contents without resizing them, for use during a drag. The step equals the width
// in layoutTabs() when there are numSlots tabs.
void DragOrderTabs::placeTabsInOrder()
{
    const int step = getWidth() / juce::jmax (1, tabs.size());

    for (int i = 0; i < tabs.size(); ++i)
    {
        if (auto* tab = tabs[slotOrder.get (i)])
        {
            tab->setTopLeftPosition (i * step, 0);

            if (auto* content = tab->content)
                content->setTopLeftPosition (i * step, content->getY());
        }
    }
}

void DragOrderTabs::mouseDown (const juce::MouseEvent& e)
{
    // Before the first layout there is no tab width to divide by: such a press is ignored.
    pressAccepted = ! tabs.isEmpty() && tabs[0]->getWidth() > 0;

    if (! pressAccepted)
        return;

    const int x = e.getEventRelativeTo (this).getPosition().x;
    lastMouseX = x;
    // With tabs 100 wide, a press at x = 250 picks place 2. The limit covers presses to the right
    // of the last tab.
    currentIndex = dragIndex = juce::jlimit (0, tabs.size() - 1, x / tabs[0]->getWidth());
    repaint();
}

void DragOrderTabs::mouseDrag (const juce::MouseEvent& e)
{
    if (! pressAccepted || ! e.mouseWasDraggedSinceMouseDown() || tabs.isEmpty())
        return;

    const int tabWidth = tabs[0]->getWidth();
    const int tabHeight = tabs[0]->getHeight();

    if (tabWidth <= 0)
        return;

    isDragging = true;
    const int x = e.getEventRelativeTo (this).getPosition().x;

    auto* tab = tabs[slotOrder.get (dragIndex)];

    if (tab == nullptr)
        return;

    const int oldX = tab->getX();
    // Moves the tab by the mouse travel since the last event: a tab at 200 with the mouse going
    // from 250 to 310 lands at 260. Its centre is then at 310, so the new place is 3.
    const int dragX = x + oldX - lastMouseX;

    tab->setAlpha (0.6f);
    tab->toFront (false);
    tab->setBounds (dragX, 0, tabWidth, tabHeight);

    if (auto* content = tab->content)
    {
        content->setAlpha (0.6f);
        content->toFront (false);
        content->setTopLeftPosition (dragX, content->getY());
    }

    // The place under the dragged tab's centre where it is now, so the order changes as
    // soon as the centre crosses into the next place.
    const int newIndex = juce::jlimit (0, tabs.size() - 1, (dragX + tabWidth / 2) / juce::jmax (1, tabWidth));

    if (newIndex != dragIndex)
    {
        // move() holds the property's lock for the whole shift of the entries.
        slotOrder.move (dragIndex, juce::jmin (newIndex, veltrin::IntArrayProperty::size - 1));
        slotOrder.notifyChanged();
        placeTabsInOrder();
        dragIndex = newIndex;
        // placeTabsInOrder() has just put the dragged tab on the grid, so it is returned to the
        // mouse position; the next event measures from there.
        tab->setBounds (dragX, 0, tabWidth, tabHeight);
    }

    lastMouseX = x;
    currentIndex = newIndex;
}

void DragOrderTabs::mouseUp (const juce::MouseEvent&)
{
    if (isDragging)
    {
        // dragIndex followed the tab through each reorder, so it still finds the dragged one.
        if (auto* tab = tabs[slotOrder.get (dragIndex)])
        {
            tab->setAlpha (1.0f);

            if (auto* content = tab->content)
                content->setAlpha (1.0f);
        }

        layoutTabs();
    }
    else
    {
        repaint();
    }

    isDragging = false;
    pressAccepted = false;
}

void DragOrderTabs::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0x00000000));
}

void DragOrderTabs::resized()
{
    layoutTabs();
}

void DragOrderTabs::tabClicked (bool onOffButtonClicked, juce::Button*, int tabIndex, const juce::String&)
{
    if (onOffButtonClicked)
        return;

    for (int i = 0; i < tabs.size(); ++i)
    {
        auto* tab = tabs[i];
        // Both buttons change without notification, so selecting a tab does not trigger their own
        // click handling.
        tab->face.setToggleState (i == tabIndex, juce::dontSendNotification);
        tab->fxButton.setToggleState (i == tabIndex, juce::dontSendNotification);
        tab->onOffButton.setHighlighted (i == tabIndex);
        tab->onOffButton.repaint();
    }
}

void DragOrderTabs::effectSelected (int tabIndex, int effectTypeIndex)
{
    if (auto* tab = tabs[tabIndex])
        tab->face.setButtonText (effectNames[effectTypeIndex]);

    // The names are rebuilt before the listeners run, so they can read an up-to-date list.
    refreshUsedNames();
    listeners.call ([&] (Listener& l) { l.tabEffectChanged (tabIndex, effectTypeIndex); });
}

void DragOrderTabs::refreshUsedNames()
{
    // The list is refilled in place because the tabs were given its address. "No Effect" is left
    // out, as several slots may show it at once.
    usedNames.clear();

    for (auto* tab : tabs)
        if (tab->name.isNotEmpty() && tab->name != "No Effect")
            usedNames.addIfNotAlreadyThere (tab->name);
}
