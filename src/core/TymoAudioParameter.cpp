/*
 * Keeps one normalised value from 0 to 1 and translates it to plain units, to text and to the JUCE
 * controls bound to it. Host changes enter through setValue, which stores the value, runs the
 * value callbacks and, when controls are synced, requests a refresh that handleRealtimeUpdate
 * carries out. User changes travel the other way, from the control handlers into setValue and on
 * to the host unless hostHidden is set. The subclasses further down bring their own conversions
 * and texts; from parseText, -1 stands for text that cannot be read.
 */
#include "TymoAudioParameter.h"
#include "widgets/PopupDisplayComponent.h"

namespace veltrin
{

namespace
{
    // The number a unit text holds, ignoring the unit; false when there is none.
    bool readNumber (juce::String text, float& result)
    {
        text = text.trim();

        if (text.isEmpty() || ! text.containsAnyOf ("0123456789"))
            return false;

        // Exponents such as 1e3 survive because e is kept, but so does the e of a unit: "2 sec"
        // leaves "2e". Callers that know their suffix cut it off with withoutSuffix first.
        const auto numeric = text.retainCharacters ("+-.0123456789eE");

        if (numeric.isEmpty())
            return false;

        result = numeric.getFloatValue();
        return std::isfinite (result);
    }

    juce::String withoutSuffix (const juce::String& text, const juce::String& suffix)
    {
        auto t = text.trim();
        return t.endsWithIgnoreCase (suffix) ? t.dropLastCharacters (suffix.length()).trim() : t;
    }
}

//==============================================================================
TymoAudioParameter::TymoAudioParameter (const juce::String& identifier, const juce::String& paramName,
                                        float def, float minValue, float maxValue, float interval, float skew)
    : juce::AudioProcessorParameter (1), id (identifier), name (paramName)
{
    init (def, minValue, maxValue, interval, skew);
}

TymoAudioParameter::TymoAudioParameter (const juce::ParameterID& identifier, const juce::String& paramName,
                                        float def, float minValue, float maxValue, float interval, float skew)
    : juce::AudioProcessorParameter (identifier.getVersionHint()), id (identifier.getParamID()), name (paramName)
{
    init (def, minValue, maxValue, interval, skew);
}

void TymoAudioParameter::init (float def, float minValue, float maxValue, float interval, float skew)
{
    range = juce::NormalisableRange<float> (minValue, maxValue, interval, skew, false);
    defaultValue = range.convertTo0to1 (juce::jlimit (minValue, maxValue, def));
    value.store (defaultValue);
    valueCallbacks.ensureStorageAllocated (32);
}

TymoAudioParameter::~TymoAudioParameter()
{
    // A pending refresh is withdrawn before the type and the bubble are destroyed.
    cancelRealtimeUpdate();
    clearType();
    bubble.reset();
}

//==============================================================================
void TymoAudioParameter::setValue (float newValue)
{
    // Hosts and files can hand in anything: a NaN is not a value, the rest is clamped.
    if (std::isnan (newValue))
        return;

    newValue = juce::jlimit (0.0f, 1.0f, newValue);

    if (newValue == value.load())
        return;

    value.store (newValue);

    const float plain = getPlainValue();

    // The callbacks run synchronously on the calling thread, after the new value is stored; the
    // controls follow later through the refresh.
    for (auto& cb : valueCallbacks)
        cb (plain);

    if (syncControls)
        triggerRealtimeUpdate();
}

float TymoAudioParameter::convertToPlain (float normalised) const
{
    return range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised));
}

float TymoAudioParameter::convertToNormalised (float plain) const
{
    return range.convertTo0to1 (juce::jlimit (range.start, range.end, plain));
}

float TymoAudioParameter::getPlainValue() const
{
    if (type != nullptr)
        return type->getValue();

    return convertToPlain (getValue());
}

juce::String TymoAudioParameter::getText (float normalisedValue, int) const
{
    // Rules that depend on the bound controls only describe the current value.
    if (normalisedValue == getValue())
    {
        // The order decides which text wins: a disabled slider first, then the type, then the
        // entry shown in the first combo box.
        if (firstSlider != nullptr && ! firstSlider->isEnabled())
            return "Disabled";

        if (type != nullptr)
            return type->getText();

        if (firstComboBox != nullptr)
            return firstComboBox->getText();
    }

    return formatValue (normalisedValue);
}

juce::String TymoAudioParameter::formatValue (float v) const
{
    if (type != nullptr)
        return type->getTextFor (v);

    const float plain = convertToPlain (v);

    // The rounded plain value is itself the index, so plain 2 shows the third string; StringArray
    // returns an empty string for an index out of range.
    if (hasValueStrings)
        return valueStrings[juce::roundToInt (plain)];

    return juce::String (plain, 2);
}

float TymoAudioParameter::parseText (const juce::String& text) const
{
    if (type != nullptr)
        return type->getNormalisedForText (text);

    if (hasValueStrings)
    {
        // A matching string gives its index as the plain value, the reverse of formatValue. Text
        // that matches none is still tried as a number.
        const int index = valueStrings.indexOf (text.trim());

        if (index >= 0)
            return convertToNormalised ((float) index);
    }

    float number = 0.0f;
    return readNumber (text, number) ? convertToNormalised (number) : -1.0f;
}

float TymoAudioParameter::getValueForText (const juce::String& text) const
{
    const float v = parseText (text);
    // Unreadable text leaves the parameter at its current value instead of jumping to an end. A
    // subclass may return more than 1, as for "150%", which is clamped here.
    return v < 0.0f || std::isnan (v) ? getValue() : juce::jlimit (0.0f, 1.0f, v);
}

bool TymoAudioParameter::isDiscrete() const
{
    return hasValueStrings && type == nullptr && range.interval > 0.0f;
}

int TymoAudioParameter::getNumSteps() const
{
    if (! isDiscrete() || range.interval <= 0.0f)
        return juce::AudioProcessorParameter::getNumSteps();

    // Both ends count as steps: a range from 0 to 4 with interval 1 gives 4 / 1 + 1 = 5.
    return juce::roundToInt ((range.end - range.start) / range.interval) + 1;
}

juce::StringArray TymoAudioParameter::getAllValueStrings() const
{
    juce::StringArray texts;

    if (! isDiscrete())
        return texts;

    // The host's step i is the normalised value i / (steps - 1). The texts come from the
    // unit alone, never from the state of a bound control.
    const int steps = getNumSteps();

    for (int i = 0; i < steps; ++i)
        texts.add (formatValue (steps > 1 ? (float) i / (float) (steps - 1) : 0.0f));

    return texts;
}

void TymoAudioParameter::setPlainValueNotifyingHost (float plainValue)
{
    const float v = convertToNormalised (plainValue);
    setValue (v);

    if (! hostHidden)
        sendValueChangedMessageToListeners (getValue());
}

// Stores a value without running callbacks, telling the host or requesting a refresh. The first
// slider and the button are moved here directly, and only on the message thread, to which JUCE
// components belong.
void TymoAudioParameter::setValueQuietly (float v)
{
    if (! std::isfinite (v))
        return;

    v = juce::jlimit (0.0f, 1.0f, v);

    if (std::abs ((double) v - (double) value.load()) < std::numeric_limits<double>::epsilon())
        return;

    value.store (v);

    if (veltrin::RealtimeAsyncUpdater::isMessageThread())
    {
        if (auto* s = firstSlider.getComponent())
            s->setValue (range.convertFrom0to1 (v), juce::dontSendNotification);

        if (auto* b = button.getComponent())
            b->setToggleState (v != 0.0f, juce::dontSendNotification);
    }
}

// Hands the current value to the callbacks although nothing has changed, which setValue would not
// do because it returns early on an equal value.
void TymoAudioParameter::callValueCallbacks()
{
    const juce::ScopedLock sl (callbackLock);
    const float plain = getPlainValue();

    for (auto& cb : valueCallbacks)
        cb (plain);
}

void TymoAudioParameter::addValueCallback (ValueCallback cb)
{
    valueCallbacks.add (std::move (cb));
}

void TymoAudioParameter::addListener (Listener* l)
{
    if (l == nullptr)
        return;

    listeners.add (l);
    // The new listener is called at once, so it starts with the current state and must be ready
    // for the call before it is added.
    l->parameterChanged (this);
}

void TymoAudioParameter::removeListener (Listener* l)
{
    listeners.remove (l);
}

void TymoAudioParameter::setValueStrings (const juce::StringArray& strings)
{
    valueStrings = strings;
    hasValueStrings = true;
}

// Takes ownership of the pointer, which must not be the type already set, because the old one is
// deleted first. The normalised value stays while the range changes, so its plain meaning can
// shift. Set the type before attaching sliders, since bindSlider copies the range at that moment.
// Null removes the type and keeps the last range.
void TymoAudioParameter::setType (ParameterType* newType)
{
    clearType();
    type.reset (newType);

    if (type != nullptr)
    {
        type->owner = this;
        range = type->range;
    }
}

void TymoAudioParameter::clearType()
{
    if (type != nullptr)
    {
        type->detach();
        type.reset();
    }
}

//==============================================================================
void TymoAudioParameter::handleRealtimeUpdate()
{
    // The guard marks the control notices that this refresh itself causes, so they
    // are not mistaken for user input; nothing else is ever suppressed.
    const juce::ScopedValueSetter<bool> guard (updatingControls, true);

    // Listeners run inside the guard too, so a bound control that they move synchronously is not
    // read as user input.
    listeners.call ([this] (Listener& l) { l.parameterChanged (this); });

    // The controls work in units of range, not in those of getPlainValue. For a FrequencyParameter
    // the range is 0 to 1, so its slider holds the normalised value and not Hz.
    const float plain = range.convertFrom0to1 (getValue());
    refreshControl (firstSlider.getComponent(), firstComboBox.getComponent(), button.getComponent(), plain, true);
    refreshControl (secondSlider.getComponent(), secondComboBox.getComponent(), nullptr, plain, false);
}

// Moves a single control per call: the slider if there is one, else the button, else the combo
// box. Where a button or box notifies, it does so synchronously, so that the handlers here run
// while updatingControls is still true; a later notice would pass for user input.
void TymoAudioParameter::refreshControl (juce::Slider* s, juce::ComboBox* box, juce::Button* b, float plain, bool)
{
    if (s != nullptr)
        s->setValue (plain, juce::dontSendNotification);
    else if (b != nullptr)
        b->setToggleState (plain != 0.0f, juce::sendNotificationSync);
    else if (box != nullptr)
        box->setSelectedId (juce::roundToInt (plain), syncControls ? juce::sendNotificationSync
                                                                    : juce::dontSendNotification);
}

void TymoAudioParameter::sliderValueChanged (juce::Slider* s)
{
    if (updatingControls)
        return;

    const float v = range.convertTo0to1 ((float) s->getValue());
    setValue (v);

    if (! hostHidden)
        sendValueChangedMessageToListeners (getValue());

    if (bubble != nullptr)
        bubble->showText (getDisplayText());

    // setValue requests a refresh only when syncControls is set, which attachKnob does not do, so
    // one is requested here in any case and the other slider follows.
    triggerRealtimeUpdate();
    listeners.call ([this] (Listener& l) { l.controlValueChanged (this); });
}

void TymoAudioParameter::sliderDragStarted (juce::Slider*)
{
    // Begin and end calls have to come in pairs, so sliderDragEnded makes the same test. The
    // listeners hear of the drag even when the host is not told.
    if (canSendGestures() && ! updatingControls)
        beginChangeGesture();

    listeners.call ([this] (Listener& l) { l.gestureStarted (this); });
}

void TymoAudioParameter::sliderDragEnded (juce::Slider*)
{
    if (canSendGestures() && ! updatingControls)
        endChangeGesture();

    listeners.call ([this] (Listener& l) { l.gestureEnded (this); });
}

void TymoAudioParameter::buttonClicked (juce::Button* b)
{
    if (updatingControls)
        return;

    const float v = range.convertTo0to1 (b->getToggleState() ? 1.0f : 0.0f);
    setValue (v);

    if (! hostHidden)
        sendValueChangedMessageToListeners (getValue());
}

void TymoAudioParameter::comboBoxChanged (juce::ComboBox* box)
{
    if (updatingControls)
        return;

    // Asked once and kept, so that begin and end agree even if the answer changes while the value
    // is set. One pick forms a complete gesture.
    const bool gestures = canSendGestures();

    if (gestures)
        beginChangeGesture();

    // The item id is the plain value: with a range from 0 to 4, id 3 gives 0.75.
    const float v = range.convertTo0to1 ((float) box->getSelectedId());
    setValue (v);

    if (! hostHidden)
        sendValueChangedMessageToListeners (getValue());

    if (gestures)
        endChangeGesture();
}

//==============================================================================
void TymoAudioParameter::attachSlider (juce::Slider* s)
{
    if (s == nullptr)
        return;

    showValueBubble = true;
    syncControls = true;
    firstSlider = s;
    s->setComponentID (name);
    bindSlider (s);
}

void TymoAudioParameter::attachKnob (juce::Slider* s)
{
    if (s == nullptr)
        return;

    secondSlider = s;
    bindSlider (s);
}

void TymoAudioParameter::bindSlider (juce::Slider* s)
{
    s->addListener (this);
    s->setName (name);

    // The default is stored normalised, so it is converted to slider units. In JUCE the modifier
    // makes an alt-click reset the slider as well.
    if (doubleClickResetsToDefault)
        s->setDoubleClickReturnValue (true, range.convertFrom0to1 (defaultValue), juce::ModifierKeys::altModifier);

    s->removeMouseListener (this);
    s->addMouseListener (this, false);
    // Range and skew go in before the value, because a slider clamps what it is given to its
    // present range.
    s->setRange (range.start, range.end, range.interval);
    s->setSkewFactor (range.skew, false);
    s->setValue (range.convertFrom0to1 (getValue()), juce::dontSendNotification);
}

void TymoAudioParameter::attachButton (juce::Button* b)
{
    if (b == nullptr)
        return;

    syncControls = true;
    button = b;
    b->setName (name);
    b->addMouseListener (this, false);
    // On a first attach the state is set before this object listens to the button, so the notice
    // reaches other listeners but does not return through buttonClicked.
    b->setToggleState (getValue() != 0.0f, juce::sendNotification);
    b->removeListener (this);
    b->addListener (this);
}

void TymoAudioParameter::attachComboBox (juce::ComboBox* box, bool syncWithControls)
{
    if (box == nullptr)
        return;

    firstComboBox = box;
    // The argument replaces the flag for the whole parameter, even one set by an earlier
    // attachSlider. Without sync the box keeps its present selection here, and setValue requests
    // no refresh.
    syncControls = syncWithControls;
    box->setName (name);

    if (syncWithControls)
    {
        box->addMouseListener (this, false);
        box->setSelectedId (juce::roundToInt (range.convertFrom0to1 (getValue())), juce::sendNotificationSync);
    }

    box->removeListener (this);
    box->addListener (this);
}

void TymoAudioParameter::attachSecondComboBox (juce::ComboBox* box)
{
    if (box == nullptr)
        return;

    secondComboBox = box;
    box->setName (name);

    // This box goes by the flag that an earlier attach left, so the first control has to be
    // attached before it.
    if (syncControls)
    {
        box->addMouseListener (this, false);
        box->setSelectedId (juce::roundToInt (range.convertFrom0to1 (getValue())), juce::sendNotificationSync);
    }

    box->removeListener (this);
    box->addListener (this);
}

void TymoAudioParameter::detachControls()
{
    // The control pointers read as null once a component has been deleted, so a control that went
    // away earlier is skipped.
    for (auto* s : { firstSlider.getComponent(), secondSlider.getComponent() })
        if (s != nullptr)
        {
            s->removeListener (this);
            s->removeMouseListener (this);
        }

    if (auto* b = button.getComponent())
    {
        b->removeListener (this);
        b->removeMouseListener (this);
    }

    for (auto* c : { firstComboBox.getComponent(), secondComboBox.getComponent() })
        if (c != nullptr)
        {
            c->removeListener (this);
            c->removeMouseListener (this);
        }

    hideBubble();
    firstSlider = nullptr;
    secondSlider = nullptr;
    button = nullptr;
    firstComboBox = nullptr;
    secondComboBox = nullptr;
}

juce::String TymoAudioParameter::getDisplayText() const
{
    if (firstComboBox != nullptr)
        return name + ": " + firstComboBox->getText();

    return name + ": " + getText (getValue(), 0);
}

//==============================================================================
void TymoAudioParameter::hideBubble()
{
    bubble.reset();
}

void TymoAudioParameter::mouseEnter (const juce::MouseEvent& e)
{
    if (! showValueBubble)
        return;

    // Buttons and combo boxes can send their mouse events here as well, so anything but the two
    // bound sliders is filtered out.
    auto* s = dynamic_cast<juce::Slider*> (e.eventComponent);

    if (s == nullptr || (s != firstSlider.getComponent() && s != secondSlider.getComponent()))
        return;

    hideBubble();
    bubble = std::make_unique<PopupDisplayComponent> (*s);

    if (juce::JUCEApplicationBase::isStandaloneApp())
    {
        bubble->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    }
    else if (auto* top = s->getTopLevelComponent())
    {
        // Outside the standalone application the bubble is placed in the first child of the
        // top-level component, or in that component itself if it has no children. The parent does
        // not own it; the unique_ptr does.
        auto* parent = top->getNumChildComponents() > 0 ? top->getChildComponent (0) : top;
        parent->addChildComponent (bubble.get());
        bubble->toFront (false);
    }

    bubble->showText (getDisplayText());
    bubble->setVisible (true);
}

void TymoAudioParameter::mouseExit (const juce::MouseEvent&)
{
    if (firstSlider != nullptr || secondSlider != nullptr)
        hideBubble();
}

void TymoAudioParameter::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isPopupMenu())
    {
        hideBubble();
        return;
    }

    // A double click returns to the default at once; the refresh then moves the controls,
    // so a refresh still pending cannot put the old value back.
    if (e.getNumberOfClicks() == 2 && doubleClickResetsToDefault
        && (firstSlider != nullptr || secondSlider != nullptr))
    {
        // setValue does nothing if the default is already set, but the host message and the
        // refresh still go out.
        setValue (defaultValue);

        if (! hostHidden)
            sendValueChangedMessageToListeners (getValue());

        triggerRealtimeUpdate();
    }
}

//==============================================================================
MixParameter::MixParameter (const juce::String& i, const juce::String& n, float def, float interval)
    : TymoAudioParameter (i, n, def, 0.0f, 1.0f, interval, 1.0f) {}

juce::String MixParameter::formatValue (float v) const
{
    const int a = juce::roundToInt (v * 100.0f);
    return juce::String (100 - a) + "/" + juce::String (a);
}

float MixParameter::parseText (const juce::String& text) const
{
    if (text.contains ("/"))
    {
        // The number after the last slash decides, so "70/30" gives 0.3 and the 70 is ignored.
        // Text without a slash is read by the base as a plain value from 0 to 1.
        float a = 0.0f;
        if (readNumber (text.fromLastOccurrenceOf ("/", false, false), a))
            return a / 100.0f;
        return -1.0f;
    }

    return TymoAudioParameter::parseText (text);
}

//==============================================================================
FrequencyParameter::FrequencyParameter (const juce::String& i, const juce::String& n, float def,
                                        float minF, float maxF, float interval)
    : TymoAudioParameter (i, n, 0.0f, 0.0f, 1.0f, interval, 1.0f),
      minHz (minF), maxHz (maxF), logMin (std::log10 ((double) minF)), logMax (std::log10 ((double) maxF))
{
    // The base range is linear from 0 to 1, so the default is placed on the logarithmic scale
    // here. With 20 to 20000 Hz, 200 gives (2.301 - 1.301) / 3 = 0.333. Limits and default must be
    // above 0 for the logarithm, and the limits must differ.
    defaultValue = (float) ((std::log10 ((double) def) - logMin) / (logMax - logMin));
    value.store (defaultValue);
}

float FrequencyParameter::convertToPlain (float normalised) const
{
    // Equal steps of the normalised value multiply the frequency by equal factors: 0.5 between 20
    // and 20000 Hz gives 10^2.801, about 632 Hz. The inverted case mirrors the result in Hz and
    // not on the logarithmic scale, so the same 0.5 becomes 20020 - 632 = 19388 Hz.
    const double v = juce::jlimit (0.0, 1.0, (double) normalised);
    const double f = std::pow (10.0, (logMax - logMin) * v + logMin);
    return (float) (inverted ? maxHz + minHz - f : f);
}

float FrequencyParameter::convertToNormalised (float hz) const
{
    // Clamping comes first so that the logarithm gets a frequency within the limits. The mirror is
    // its own inverse, so the same subtraction undoes it.
    double f = juce::jlimit (minHz, maxHz, (double) hz);

    if (inverted)
        f = maxHz + minHz - f;

    return (float) juce::jlimit (0.0, 1.0, (std::log10 (f) - logMin) / (logMax - logMin));
}

juce::String FrequencyParameter::formatValue (float v) const
{
    return juce::String (convertToPlain (v), 2) + " hz";
}

float FrequencyParameter::parseText (const juce::String& text) const
{
    float hz = 0.0f;

    if (! readNumber (withoutSuffix (text, "hz"), hz))
        return -1.0f;

    return convertToNormalised (hz);
}

//==============================================================================
DecibelsParameter::DecibelsParameter (const juce::String& i, const juce::String& n, float def,
                                      float minDb, float maxDb, float interval)
    : TymoAudioParameter (i, n, def, minDb, maxDb, interval, 1.0f),
      floorDb (minDb < -45.0f ? minDb : -95.0f) {}

juce::String DecibelsParameter::formatValue (float v) const
{
    const float plain = convertToPlain (v);

    // floorDb is minDb when that lies below -45 and -95 otherwise, so a range from -60 shows -INF
    // at its bottom while one from -20 shows "-20.00 dB".
    if (plain <= floorDb)
        return "-INF dB";

    return (plain >= 0.0f ? "+" : "") + juce::String (plain, 2) + " dB";
}

float DecibelsParameter::parseText (const juce::String& text) const
{
    const auto t = withoutSuffix (text, "dB");

    if (t.equalsIgnoreCase ("-INF") || t.equalsIgnoreCase ("INF"))
        return 0.0f;

    float db = 0.0f;
    return readNumber (t, db) ? convertToNormalised (db) : -1.0f;
}

//==============================================================================
OnOffParameter::OnOffParameter (const juce::String& i, const juce::String& n, bool defaultOn)
    : TymoAudioParameter (i, n, defaultOn ? 1.0f : 0.0f, 0.0f, 1.0f, 0.0f, 1.0f) {}

juce::String OnOffParameter::formatValue (float v) const
{
    // Anything but exactly 0 is on, so 0.01 reads "On"; parseText treats numbers alike, so "5"
    // gives 1.
    return v != 0.0f ? "On" : "Off";
}

float OnOffParameter::parseText (const juce::String& text) const
{
    const auto t = text.trim();

    if (t.equalsIgnoreCase ("On"))  return 1.0f;
    if (t.equalsIgnoreCase ("Off")) return 0.0f;

    float number = 0.0f;
    return readNumber (t, number) ? (number != 0.0f ? 1.0f : 0.0f) : -1.0f;
}

//==============================================================================
StringListParameter::StringListParameter (const juce::String& i, const juce::String& n, float def,
                                          const juce::StringArray& itemNames, int maximum)
    : TymoAudioParameter (i, n, def, 0.0f, (float) (maximum < 0 ? itemNames.size() - 1 : maximum), 1.0f, 1.0f),
      items (itemNames) {}

juce::String StringListParameter::formatValue (float v) const
{
    // Plain values count the items from 1, matching the combo box ids: 2 shows items[1]. Plain 0
    // means no item; its index of -1 yields an empty string.
    return items[juce::roundToInt (convertToPlain (v)) - 1];
}

float StringListParameter::parseText (const juce::String& text) const
{
    const int index = items.indexOf (text.trim());

    // The + 1 reverses formatValue. Text that is not an item goes to the base, where "2" is
    // normally taken as plain value 2.
    if (index >= 0)
        return convertToNormalised ((float) (index + 1));

    return TymoAudioParameter::parseText (text);
}

void StringListParameter::fillComboBox (juce::ComboBox* box, juce::NotificationType textNotification)
{
    box->clear (juce::dontSendNotification);

    for (int i = 0; i < items.size(); ++i)
        box->addItem (items[i], i + 1);

    box->setText (getText (getValue(), 0), textNotification);
}

void StringListParameter::attachComboBox (juce::ComboBox* box, bool syncWithControls)
{
    if (box == nullptr)
        return;

    // The items have to be in the box before the base selects one by id.
    fillComboBox (box, juce::sendNotificationSync);
    TymoAudioParameter::attachComboBox (box, syncWithControls);
}

void StringListParameter::attachSecondComboBox (juce::ComboBox* box)
{
    if (box == nullptr)
        return;

    fillComboBox (box, juce::dontSendNotification);
    TymoAudioParameter::attachSecondComboBox (box);
}

//==============================================================================
PercentParameter::PercentParameter (const juce::String& i, const juce::String& n, float def,
                                    float minValue, float maxValue, float interval, float skew)
    : TymoAudioParameter (i, n, def, minValue, maxValue, interval, skew) {}

juce::String PercentParameter::formatValue (float v) const
{
    // The text is taken from the normalised value and not from the plain one, so 0.25 reads
    // "25.0%" whatever the range; parseText mirrors this.
    return juce::String (v * 100.0f, 1) + "%";
}

float PercentParameter::parseText (const juce::String& text) const
{
    float percent = 0.0f;
    return readNumber (withoutSuffix (text, "%"), percent) ? percent / 100.0f : -1.0f;
}

//==============================================================================
SecondsParameter::SecondsParameter (const juce::String& i, const juce::String& n, float def,
                                    float minValue, float maxValue, float interval, float skew)
    : TymoAudioParameter (i, n, def, minValue, maxValue, interval, skew) {}

juce::String SecondsParameter::formatValue (float v) const
{
    // 0.25 gives "250 ms" and 1.5 gives "1.50 sec". The unit is chosen before rounding, so 0.9996
    // shows as "1000 ms".
    const float plain = convertToPlain (v);

    if (plain >= 1.0f)
        return juce::String (plain, 2) + " sec";

    return juce::String (juce::roundToInt (plain * 1000.0f)) + " ms";
}

float SecondsParameter::parseText (const juce::String& text) const
{
    float number = 0.0f;
    const auto t = text.trim();

    // Only ms needs scaling: "250 ms" gives 0.25. A number without a unit is taken as seconds.
    if (t.endsWithIgnoreCase ("ms"))
        return readNumber (withoutSuffix (t, "ms"), number) ? convertToNormalised (number / 1000.0f) : -1.0f;

    return readNumber (withoutSuffix (t, "sec"), number) ? convertToNormalised (number) : -1.0f;
}

//==============================================================================
MilliSecondsParameter::MilliSecondsParameter (const juce::String& i, const juce::String& n, float def,
                                              float minValue, float maxValue, float interval, float skew)
    : TymoAudioParameter (i, n, def, minValue, maxValue, interval, skew) {}

juce::String MilliSecondsParameter::formatValue (float v) const
{
    const float plain = convertToPlain (v);

    if (plain >= 1000.0f)
        return juce::String (plain / 1000.0f, 2) + " sec";

    return juce::String (plain, 1) + " ms";
}

float MilliSecondsParameter::parseText (const juce::String& text) const
{
    float number = 0.0f;
    const auto t = text.trim();

    // A bare number means milliseconds here, unlike in SecondsParameter: "1.5 sec" gives 1500,
    // while "1.5" stays 1.5.
    if (t.endsWithIgnoreCase ("sec"))
        return readNumber (withoutSuffix (t, "sec"), number) ? convertToNormalised (number * 1000.0f) : -1.0f;

    return readNumber (withoutSuffix (t, "ms"), number) ? convertToNormalised (number) : -1.0f;
}

} // namespace veltrin
