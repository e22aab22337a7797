/*
 * Declares the parameter base class and the unit classes derived from it. The base keeps a
 * normalised position in an atomic and gives out plain values and texts through virtual methods,
 * so a unit class changes behaviour by overriding formatValue and parseText, and for frequencies
 * the conversions too. The unit classes route the host's getText into formatValue. Control events
 * come in through the JUCE listener overrides, and changes go out through the refresh to listeners
 * and bound controls. Controls are held by safe pointers, so an editor can go away while the
 * parameter lives on.
 */
#pragma once

#include <JuceHeader.h>
#include <functional>
#include "ParameterType.h"
#include "engine/RealtimeAsyncUpdater.h"

// A forward declaration is enough for a unique_ptr member, but the full type must be visible
// wherever the bubble is destroyed or reset.
class PopupDisplayComponent;

namespace veltrin
{

// The framework's parameter: a normalised value with a plain value in its own unit,
// host texts, synchronous value callbacks, and editor controls kept in step through an
// asynchronous refresh on the message thread. A value set on another thread (host
// automation on the audio thread) only raises the refresh flag: setValue never posts a
// message, locks or allocates there.
class TymoAudioParameter : public juce::AudioProcessorParameter,
                           public juce::Slider::Listener,
                           public juce::Button::Listener,
                           public juce::ComboBox::Listener,
                           public juce::MouseListener,
                           public RealtimeAsyncUpdater
{
public:
    // Inside this class the name hides juce::AudioProcessorParameter::Listener, which is a
    // different interface. Only parameterChanged has to be implemented; the other calls default to
    // doing nothing.
    struct Listener
    {
        virtual ~Listener() = default;
        // Changes that arrive close together may be merged, because the refresh is a flag and not
        // a queue: three values set before one refresh can give a single pass. Read the current
        // value from p and don't count calls.
        virtual void parameterChanged (TymoAudioParameter* p) = 0;
        virtual void controlValueChanged (TymoAudioParameter*) {}
        virtual void gestureStarted (TymoAudioParameter*) {}
        virtual void gestureEnded (TymoAudioParameter*) {}
        virtual void midiLearnChosen (TymoAudioParameter*, int /*choice*/) {}
    };

    using ValueCallback = std::function<void (float)>;

    // While this constructor runs, virtual calls resolve to this class. An override such as
    // FrequencyParameter::convertToNormalised therefore can't take part in placing the default
    // here; that has to happen in the derived constructor.
    TymoAudioParameter (const juce::String& identifier, const juce::String& name,
                        float defaultValue, float minValue, float maxValue,
                        float interval = 0.0f, float skew = 1.0f);
    // Takes string literals. Both juce::String and juce::ParameterID can be built from a const
    // char*, so without this overload a literal identifier would be an ambiguous call.
    TymoAudioParameter (const char* identifier, const juce::String& name,
                        float defaultValue, float minValue, float maxValue,
                        float interval = 0.0f, float skew = 1.0f)
        : TymoAudioParameter (juce::String (identifier), name, defaultValue, minValue, maxValue, interval, skew) {}
    TymoAudioParameter (const juce::ParameterID& identifier, const juce::String& name,
                        float defaultValue, float minValue, float maxValue,
                        float interval = 0.0f, float skew = 1.0f);
    // Defined out of line because destroying the bubble needs the complete PopupDisplayComponent,
    // which is only forward declared here.
    ~TymoAudioParameter() override;

    //==============================================================================
    float getValue() const override { return value.load(); }
    void setValue (float newValue) override;
    float getDefaultValue() const override { return defaultValue; }
    juce::String getName (int) const override { return name; }
    juce::String getLabel() const override { return {}; }
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;

    // Hosts show a parameter with a text per whole step (value strings, a list, a switch)
    // as named steps; every other one is continuous.
    bool isDiscrete() const override;
    int getNumSteps() const override;
    // The text of every step, from the lowest (empty for a continuous parameter).
    juce::StringArray getAllValueStrings() const override;

    virtual float getPlainValue() const;
    // Virtual, unlike attachSlider and attachButton: StringListParameter has its own version, and
    // binding through a base pointer must still reach it.
    virtual void attachComboBox (juce::ComboBox* box, bool syncWithControls);
    virtual void attachSecondComboBox (juce::ComboBox* box);

    //==============================================================================
    const juce::String& getParameterID() const noexcept { return id; }
    const juce::String& getParameterName() const noexcept { return name; }

    // The plain value, in the parameter's unit, at a normalised position, and back.
    virtual float convertToPlain (float normalised) const;
    // Has to stay the inverse of convertToPlain. A subclass that overrides one needs to override
    // the other, or a value would shift on its way to plain and back.
    virtual float convertToNormalised (float plain) const;

    // Unit text of a normalised position (what the host shows for automation lanes).
    virtual juce::String formatValue (float normalised) const;
    // The normalised position that a unit text names (negative when it names none).
    virtual float parseText (const juce::String& text) const;

    void setPlainValueNotifyingHost (float plainValue);
    // Restores a value without running callbacks or telling anyone; a bound slider and
    // button are moved along silently.
    void setValueQuietly (float normalised);
    void callValueCallbacks();
    // The class declares no way to remove a single callback, so whatever a callback captures must
    // stay valid for as long as it can still be called.
    void addValueCallback (ValueCallback cb);
    int getNumValueCallbacks() const noexcept { return valueCallbacks.size(); }

    // Declaring this name hides the inherited overloads. The using declarations below bring them
    // back, so both listener kinds can be registered on the same object and the argument type
    // picks the list.
    void addListener (Listener* l);
    // The list holds plain pointers and owns nothing, so a listener must be removed before it is
    // destroyed.
    void removeListener (Listener* l);
    int getNumListeners() const { return listeners.size(); }
    using juce::AudioProcessorParameter::addListener;
    using juce::AudioProcessorParameter::removeListener;

    void setValueStrings (const juce::StringArray& strings);
    void setType (ParameterType* newType);
    ParameterType* getType() const noexcept { return type.get(); }
    void clearType();

    // Use convertToPlain, not this range, to turn a position into a plain value:
    // FrequencyParameter replaces the mapping, and the range doesn't know about that.
    const juce::NormalisableRange<float>& getRange() const noexcept { return range; }

    void attachSlider (juce::Slider* slider);
    void attachKnob (juce::Slider* slider);
    void attachButton (juce::Button* b);
    // JUCE controls keep plain pointers to their listeners, so a control that outlives the
    // parameter must have been released from it first.
    void detachControls();
    juce::String getDisplayText() const;

    bool quietLoad = false;
    // When true, canSendGestures returns false whatever the parameter index is.
    bool hostHidden = false;
    bool doubleClickResetsToDefault = true;
    bool showValueBubble = true;
    std::atomic<bool> syncControls { true };   // read by setValue on any thread

    //==============================================================================
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override;
    void sliderDragEnded (juce::Slider*) override;
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    // The refresh: listeners, then the bound controls (message thread).
    void handleRealtimeUpdate() override;

    PopupDisplayComponent* getBubble() const noexcept { return bubble.get(); }

protected:
    void refreshControl (juce::Slider* s, juce::ComboBox* box, juce::Button* b, float plain, bool first);
    void hideBubble();
    void bindSlider (juce::Slider* s);
    // The index is -1 until the parameter has been added to a processor, and JUCE gestures need
    // that processor. Index 0 is valid, hence >= 0. JUCE also expects begin and end to be paired,
    // so the answer should not change in the middle of a gesture.
    bool canSendGestures() const { return ! hostHidden && getParameterIndex() >= 0; }

    juce::String id, name;
    // Normalised, not plain: getDefaultValue returns it unchanged, and JUCE expects 0 to 1 there.
    float defaultValue = 0.0f;
    std::atomic<float> value { 0.0f };
    // In a NormalisableRange an interval of 0 means no snapping and a skew of 1 is linear. For 0
    // to 10, position 0.25 gives 2.5; with a skew of 0.5 it gives 0.25 squared times 10, which is
    // 0.625.
    juce::NormalisableRange<float> range;

    // These become null when the control is deleted, so test them before each use.
    juce::Component::SafePointer<juce::Slider> firstSlider, secondSlider;
    juce::Component::SafePointer<juce::Button> button;
    juce::Component::SafePointer<juce::ComboBox> firstComboBox, secondComboBox;
    std::unique_ptr<PopupDisplayComponent> bubble;

    juce::StringArray valueStrings;
    bool hasValueStrings = false;
    // Owned here. A pointer obtained from getType is no longer valid once the type is replaced or
    // the parameter is destroyed.
    std::unique_ptr<ParameterType> type;
    bool updatingControls = false;

    juce::CriticalSection callbackLock;
    juce::ListenerList<Listener> listeners;
    juce::Array<ValueCallback> valueCallbacks;

private:
    void init (float def, float minValue, float maxValue, float interval, float skew);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TymoAudioParameter)
};

//==============================================================================
// Unit classes: each formats and parses its own text.

class MixParameter : public TymoAudioParameter
{
public:
    MixParameter (const juce::String& id, const juce::String& name, float def, float interval = 0.0f);
    // Forwards to formatValue so the unit text is written in one place. The length argument is not
    // used.
    juce::String getText (float v, int) const override { return formatValue (v); }
    juce::String formatValue (float v) const override;
    float parseText (const juce::String& text) const override;
};

class FrequencyParameter : public TymoAudioParameter
{
public:
    FrequencyParameter (const juce::String& id, const juce::String& name, float def,
                        float minHz, float maxHz, float interval = 0.0f);
    // Only stores the flag. The normalised value stays as it is, and no callback or refresh is
    // triggered from here.
    void setInverted (bool shouldBeInverted) noexcept { inverted = shouldBeInverted; }
    bool isInverted() const noexcept { return inverted; }

    // Goes through this class's own convertToPlain, so the plain value follows the frequency
    // mapping.
    float getPlainValue() const override { return convertToPlain (getValue()); }
    float convertToPlain (float normalised) const override;
    float convertToNormalised (float hz) const override;
    juce::String getText (float v, int) const override { return formatValue (v); }
    juce::String formatValue (float v) const override;
    float parseText (const juce::String& text) const override;

private:
    bool inverted = false;
    // These have no initialisers, so the constructor must set all four before a conversion reads
    // them.
    double minHz, maxHz, logMin, logMax;
};

class DecibelsParameter : public TymoAudioParameter
{
public:
    DecibelsParameter (const juce::String& id, const juce::String& name, float def,
                       float minDb, float maxDb, float interval = 0.0f);
    juce::String getText (float v, int) const override { return formatValue (v); }
    juce::String formatValue (float v) const override;
    // Returns a position, not decibels, so a negative level is not mistaken for the negative "no
    // match" result. With a linear range of -60 to 0, -60 is position 0 and -15 is 0.75.
    float parseText (const juce::String& text) const override;
    float getFloor() const noexcept { return floorDb; }

private:
    float floorDb;
};

class OnOffParameter : public TymoAudioParameter
{
public:
    OnOffParameter (const juce::String& id, const juce::String& name, bool defaultOn);
    // These three answers belong together: two steps put off at 0 and on at 1, with nothing
    // between.
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return true; }
    int getNumSteps() const override { return 2; }
    juce::String getText (float v, int) const override { return formatValue (v); }
    juce::String formatValue (float v) const override;
    float parseText (const juce::String& text) const override;
};

class StringListParameter : public TymoAudioParameter
{
public:
    // The maximum may exceed the list: three items with a maximum of 4 give five steps, 0 to 4, of
    // which 3 and 4 have no name.
    StringListParameter (const juce::String& id, const juce::String& name, float def,
                         const juce::StringArray& items, int maximum = -1);
    // Every whole plain value from 0 to the maximum is a step; those past the list have no name.
    bool isDiscrete() const override { return true; }
    juce::String getText (float v, int) const override { return formatValue (v); }
    juce::String formatValue (float v) const override;
    float parseText (const juce::String& text) const override;
    void attachComboBox (juce::ComboBox* box, bool syncWithControls) override;
    void attachSecondComboBox (juce::ComboBox* box) override;
    const juce::StringArray& getItems() const noexcept { return items; }

private:
    // The parameter is itself a ComboBox listener, so a fill that sends notifications can come
    // back into comboBoxChanged if the box is already being listened to. The argument lets the
    // caller decide.
    void fillComboBox (juce::ComboBox* box, juce::NotificationType textNotification);
    juce::StringArray items;
};

class PercentParameter : public TymoAudioParameter
{
public:
    PercentParameter (const juce::String& id, const juce::String& name, float def,
                      float minValue, float maxValue, float interval = 0.0f, float skew = 1.0f);
    juce::String getText (float v, int) const override { return formatValue (v); }
    juce::String formatValue (float v) const override;
    // The mapping is inherited, so the result must be a position in the base range: for a linear 0
    // to 200, a text naming 50 is 0.25.
    float parseText (const juce::String& text) const override;
};

class SecondsParameter : public TymoAudioParameter
{
public:
    SecondsParameter (const juce::String& id, const juce::String& name, float def,
                      float minValue, float maxValue, float interval = 0.0f, float skew = 1.0f);
    juce::String getText (float v, int) const override { return formatValue (v); }
    juce::String formatValue (float v) const override;
    float parseText (const juce::String& text) const override;
};

// Like SecondsParameter, it replaces only the text handling; range, interval and skew work as in
// the base.
class MilliSecondsParameter : public TymoAudioParameter
{
public:
    MilliSecondsParameter (const juce::String& id, const juce::String& name, float def,
                           float minValue, float maxValue, float interval = 0.0f, float skew = 1.0f);
    juce::String getText (float v, int) const override { return formatValue (v); }
    juce::String formatValue (float v) const override;
    float parseText (const juce::String& text) const override;
};

} // namespace veltrin
