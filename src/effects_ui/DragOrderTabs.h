#pragma once

#include "EffectTab.h"
#include "core/Properties.h"

// The row of slot tabs above a rack. Tabs sit side by side in the order of the rack's
// slot-order property, each with its slot column below it; dragging a tab sideways
// rewrites the order (under the property's lock, so the audio thread follows at once).
class DragOrderTabs : public juce::Component,
                      public EffectTab::Listener
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        // The effect chosen on the tab of slot tabIndex changed.
        virtual void tabEffectChanged (int /*tabIndex*/, int /*effectTypeIndex*/) {}
    };

    DragOrderTabs (const juce::StringArray& effectTypeList, veltrin::IntArrayProperty& slotOrder);
    ~DragOrderTabs() override;

    void addTab (const juce::String& name, int slotIndex, juce::Component* content);
    void layoutTabs();

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void tabClicked (bool onOffButtonClicked, juce::Button* button, int tabIndex,
                     const juce::String& faceText) override;
    void effectSelected (int tabIndex, int effectTypeIndex) override;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    int getNumTabs() const noexcept { return tabs.size(); }
    EffectTab* getTab (int slotIndex) const noexcept { return tabs[slotIndex]; }
    const juce::StringArray& getUsedNames() const noexcept { return usedNames; }
    bool isDraggingTab() const noexcept { return isDragging; }

private:
    // The names in use, rebuilt from every tab after each change, so that a name two
    // slots share stays in use until both have left it.
    void refreshUsedNames();
    void placeTabsInOrder();

    juce::StringArray usedNames;
    juce::StringArray effectNames;
    int numSlots = 10;
    juce::ListenerList<Listener> listeners;
    bool isDragging = false;
    bool pressAccepted = false;
    int lastMouseX = 0, currentIndex = -1, dragIndex = 0;
    juce::OwnedArray<EffectTab> tabs;
    veltrin::IntArrayProperty& slotOrder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DragOrderTabs)
};
