#pragma once

#include <JuceHeader.h>
#include "engine/BPMAndTimeSignature.h"

namespace veltrin
{

class TymoAudioParameter;

// A value type that replaces a parameter's range conversion and text.
class ParameterType
{
public:
    virtual ~ParameterType() = default;

    // Text and plain value for a normalised position of the owner.
    virtual juce::String getTextFor (float normalised) const = 0;
    virtual float getValueFor (float normalised) const = 0;
    // The normalised position that a text names, or a negative number when it names none.
    virtual float getNormalisedForText (const juce::String& text) const = 0;

    juce::String getText() const;
    float getValue() const;
    virtual void detach() {}

    juce::NormalisableRange<float> range { 0.0f, 1.0f, 0.0f, 1.0f };
    TymoAudioParameter* owner = nullptr;
};

// Turns the owner's position into a note division and its rate in Hz at the current tempo.
class BeatFractionParameterType : public ParameterType,
                                  public BPMAndTimeSignature::Listener
{
public:
    explicit BeatFractionParameterType (BPMAndTimeSignature& tempoSource);
    ~BeatFractionParameterType() override;

    static constexpr int numDivisions = 33;

    static int indexFor (float normalised) noexcept;
    static const juce::StringArray& getNames();
    static double lengthInWholeNotes (int index) noexcept;

    juce::String getTextFor (float normalised) const override;
    float getValueFor (float normalised) const override;
    float getNormalisedForText (const juce::String& text) const override;
    void detach() override;

    void tempoChanged (double bpm, int numerator, int denominator) override;

private:
    BPMAndTimeSignature* source;
};

} // namespace veltrin
