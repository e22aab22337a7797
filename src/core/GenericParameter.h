/*
 * Lets an object that is not a plain parameter take part in the saved state: a subclass writes and
 * reads its own XML and calls notifyChanged to tell its listeners.
 */
#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// A named object that saves itself as one XML child of the plug-in state.
class GenericParameter
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void genericParameterChanged (GenericParameter* p) = 0;
    };

    explicit GenericParameter (const juce::String& objectName) : name (objectName) {}
    virtual ~GenericParameter() = default;

    virtual std::unique_ptr<juce::XmlElement> createXml() = 0;
    virtual void loadFromXml (const juce::XmlElement& xml) = 0;

    const juce::String& getName() const noexcept { return name; }

    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }
    int getNumListeners() const       { return listeners.size(); }

protected:
    // Runs the listeners synchronously on the calling thread. The list does not own them, so a
    // listener must be removed before it is destroyed.
    void notifyChanged() { listeners.call ([this] (Listener& l) { l.genericParameterChanged (this); }); }

    juce::String name;
    juce::ListenerList<Listener> listeners;
};

} // namespace veltrin
