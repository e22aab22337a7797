#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// A named string value of the plug-in state with its listeners.
class StringParameter
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void stringValueChanged (const juce::String& name, const juce::String& value) = 0;
    };

    StringParameter (const juce::String& n, const juce::String& v) : name (n), value (v), defaultValue (v) {}

    const juce::String name;
    juce::String value;
    const juce::String defaultValue;
    juce::ListenerList<Listener> listeners;
    // An optional property: states and presets carry it only while it holds a value.
    bool omittedWhenEmpty = false;
};

// Ten integers under a lock of their own: a rack's slot order, read by the audio thread
// and reordered by the message thread.
class IntArrayProperty
{
public:
    static constexpr int size = 10;

    struct Listener
    {
        virtual ~Listener() = default;
        virtual void intArrayChanged() = 0;
    };

    explicit IntArrayProperty (const juce::String& n) : name (n)
    {
        for (int i = 0; i < size; ++i)
            values[i] = i;
    }

    int get (int index) const
    {
        const juce::ScopedLock sl (lock);
        return juce::isPositiveAndBelow (index, size) ? values[index] : -1;
    }

    // Copies all ten values out under the lock.
    void copyTo (int (&dest)[size]) const
    {
        const juce::ScopedLock sl (lock);
        std::copy (std::begin (values), std::end (values), std::begin (dest));
    }

    // Replaces the order when the new one is a permutation of 0 to 9; false otherwise.
    bool setAll (const int (&src)[size])
    {
        bool seen[size] = {};

        for (int v : src)
        {
            if (! juce::isPositiveAndBelow (v, size) || seen[v])
                return false;
            seen[v] = true;
        }

        {
            const juce::ScopedLock sl (lock);
            std::copy (std::begin (src), std::end (src), std::begin (values));
        }

        return true;
    }

    // Moves one entry to another place, keeping the order a permutation.
    void move (int from, int to)
    {
        {
            const juce::ScopedLock sl (lock);

            if (! juce::isPositiveAndBelow (from, size) || ! juce::isPositiveAndBelow (to, size) || from == to)
                return;

            const int v = values[from];

            if (from < to)
                std::copy (values + from + 1, values + to + 1, values + from);
            else
                std::copy_backward (values + to, values + from, values + from + 1);

            values[to] = v;
        }
    }

    // "0,1,2,...": the saved form.
    juce::String toText() const
    {
        int v[size];
        copyTo (v);
        juce::StringArray tokens;
        for (int x : v)
            tokens.add (juce::String (x));
        return tokens.joinIntoString (",");
    }

    // Reads a saved order. The audio thread only ever sees a permutation of 0 to 9: the
    // valid entries that are new are kept in their order, the missing indexes follow in
    // ascending order ("3,1" gives 3,1,0,2,4,5,6,7,8,9).
    void setFromText (const juce::String& text)
    {
        int result[size];
        bool seen[size] = {};
        int count = 0;

        for (auto& token : juce::StringArray::fromTokens (text, ",", ""))
        {
            const auto t = token.trim();
            if (t.isEmpty() || ! t.containsOnly ("-0123456789"))
                continue;

            const int v = t.getIntValue();
            if (juce::isPositiveAndBelow (v, size) && ! seen[v] && count < size)
            {
                seen[v] = true;
                result[count++] = v;
            }
        }

        for (int v = 0; v < size; ++v)
            if (! seen[v])
                result[count++] = v;

        setAll (result);
    }

    void notifyChanged() { listeners.call ([] (Listener& l) { l.intArrayChanged(); }); }

    const juce::CriticalSection& getLock() const noexcept { return lock; }

    const juce::String name;
    juce::ListenerList<Listener> listeners;

private:
    juce::CriticalSection lock;
    int values[size];
};

} // namespace veltrin
