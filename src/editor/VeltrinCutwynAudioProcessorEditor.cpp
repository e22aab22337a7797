#include "VeltrinCutwynAudioProcessorEditor.h"
#include "core/VeltrinCutwynAudioProcessor.h"

VeltrinCutwynAudioProcessorEditor::VeltrinCutwynAudioProcessorEditor (VeltrinCutwynAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p)
{
    setLookAndFeel (&p.getPluginState().getLookAndFeel());

    const int w = p.editorWidth.load(), h = p.editorHeight.load();

    if (w > 0 && h > 0)
        setSize (w, h);
    else
        setSize (designWidth / 2, designHeight / 2);
}

VeltrinCutwynAudioProcessorEditor::~VeltrinCutwynAudioProcessorEditor()
{
    setLookAndFeel (nullptr);
}

void VeltrinCutwynAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (juce::Colours::white.withAlpha (0.8f));
    g.setFont (juce::Font ((float) getHeight() * 0.05f, juce::Font::bold));
    g.drawText ("Veltrin Cutwyn", getLocalBounds(), juce::Justification::centred);
}

void VeltrinCutwynAudioProcessorEditor::resized()
{
    processor.editorWidth = getWidth();
    processor.editorHeight = getHeight();
}
