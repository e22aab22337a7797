#include "MainUI.h"
#include "core/PluginState.h"
#include "core/VeltrinCutwynAudioProcessor.h"
#include "widgets/Artwork.h"

namespace
{
    std::unique_ptr<juce::Label> makeLabel (juce::Component& parent, const juce::String& text, float height,
                                            juce::Rectangle<int> bounds)
    {
        auto label = std::make_unique<juce::Label> ("new label", text);
        label->setFont (juce::Font (height).withTypefaceStyle ("Regular"));
        label->setJustificationType (juce::Justification::centred);
        label->setEditable (false, false, false);
        label->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
        label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
        parent.addAndMakeVisible (*label);
        label->setBounds (bounds);
        return label;
    }

    std::unique_ptr<juce::Component> makePlaceholder (juce::Component& parent, const juce::String& name,
                                                      juce::Rectangle<int> bounds)
    {
        auto c = std::make_unique<juce::Component> (name);
        parent.addAndMakeVisible (*c);
        c->setBounds (bounds);
        return c;
    }
}

MainUI::MainUI (veltrin::PluginState& state)
    : pluginState (&state),
      processor (dynamic_cast<VeltrinCutwynAudioProcessor*> (&state.getProcessor()))
{
    // Browsers first, so the labels lie on top of whichever one is shown.
    presetBrowser = makePlaceholder (*this, "presetBrowser", { 0, 0, 533, 1768 });
    sampleBrowser = makePlaceholder (*this, "sampleBrowser", { 0, 0, 533, 1768 });
    sampleBrowser->setVisible (false);
    slicerDisplay = makePlaceholder (*this, "slicerDisplay", { 549, 96, 2212, 470 });

    sampleLabel = makeLabel (*this, "Sample", 26.0f, { 2168, 66, 88, 24 });
    drumsLabel = makeLabel (*this, "Drums", 26.0f, { 2272, 66, 80, 24 });
    bassLabel = makeLabel (*this, "Bass", 26.0f, { 2368, 66, 88, 24 });
    masterLabel = makeLabel (*this, "Master", 26.0f, { 2448, 66, 128, 24 });
    libraryLabel = makeLabel (*this, "LIBRARY", 24.0f, { 24, 182, 96, 24 });
    authorLabel = makeLabel (*this, "AUTHOR:", 24.0f, { 24, 1690, 104, 24 });

    // The sequencer area with its play/stop pair at their places in the design space.
    sequencer = makePlaceholder (*this, "sequencer", { 534, 570, 2278, 1198 });

    playButton = std::make_unique<juce::ToggleButton> ("P");
    stopButton = std::make_unique<juce::ToggleButton> ("S");
    stopButton->setToggleState (false, juce::dontSendNotification);

    for (auto* b : { playButton.get(), stopButton.get() })
    {
        b->setRadioGroupId (2);
        sequencer->addAndMakeVisible (*b);
    }

    playButton->onClick = [this] { if (playButton->getToggleState() && onPlayChanged) onPlayChanged (true); };
    stopButton->onClick = [this] { if (stopButton->getToggleState() && onPlayChanged) onPlayChanged (false); };

    playButton->setTooltip ("Play: will playback the patterns in a loop when in pattern mode. "
                            "The playlist will play when in song mode.");
    playButton->setBounds (2646 - 534, 590 - 570, 58, 58);
    stopButton->setBounds (2706 - 534, 590 - 570, 57, 58);

    background = Artwork::get (Artwork::mainBackground);
    logo = Artwork::get (Artwork::logo);

    setSize (designWidth, designHeight);
    setOpaque (true);
}

MainUI::~MainUI() = default;

void MainUI::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.fillAll (juce::Colour (0xff323e44));

    // The background covers the layout at 1:1; only the part in the clip region is drawn.
    const auto clip = g.getClipBounds().getIntersection (background.getBounds());

    if (! clip.isEmpty())
        g.drawImage (background, clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight(),
                     clip.getX(), clip.getY(), clip.getWidth(), clip.getHeight());

    g.drawImageWithin (logo, 29, 30, 128, 35, juce::RectanglePlacement::centred);
}

void MainUI::resized()
{
}

//==============================================================================
void MainUI::setExportTooltips()
{
    // The export controls of the playlist, drum and bass pages get their tooltips here
    // once those pages exist.
}

void MainUI::updateMeters()
{
    // Playheads of the rolls and the playlist, the racks' gain-reduction meters and the
    // bass page's side-chain meter are moved here once those pages exist.
}

void MainUI::setBankExportProgress (double x)
{
    // The preset browser's bank list shows it once it exists.
    lastBankExportProgress = x;
}

void MainUI::togglePlay()
{
    const bool wasPlaying = playButton->getToggleState();
    playButton->setToggleState (! wasPlaying, juce::sendNotification);
    stopButton->setToggleState (wasPlaying, juce::sendNotification);
}

void MainUI::resetPlaylistPlayhead()
{
    // The playlist page's playhead and its "Bounce to Wav..." button are reset here once
    // the page exists.
}

void MainUI::disablePlaylistBounce()
{
}

void MainUI::startPlaylistBounceTimer()
{
}
