/*
 * Keeps the content at its design size and scales it by a transform, so that a window change comes
 * down to one factor. initSize picks the opening scale; later changes come through
 * applyBoundsToComponent, for the corner and its double click, or through setGuiScale, and
 * resizeEnd stores the result. Call setContent first: initSize gives the content its transform
 * and, through resized, its bounds.
 */
#include "TymoAudioProcessorEditor.h"
#include "core/TymoAudioProcessor.h"
#include "storage/WholeFileWriter.h"

namespace veltrin
{

TymoAudioProcessorEditor::TymoAudioProcessorEditor (TymoAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processor (&p)
{
}

TymoAudioProcessorEditor::~TymoAudioProcessorEditor()
{
    juce::PopupMenu::dismissAllActiveMenus();
    // The corner points at this editor as its target and its constrainer, so it goes while the
    // editor is still whole.
    resizer.reset();
    content.reset();
}

void TymoAudioProcessorEditor::setContent (juce::Component* newContent)
{
    content.reset (newContent);

    if (content != nullptr)
    {
        addAndMakeVisible (*content);
        content->setComponentID ("mainUI");
    }

    // Created after the content so that it lies in front once shown. Its mouse events are also
    // sent here, which is how mouseDoubleClick hears of it.
    resizer = std::make_unique<juce::ResizableCornerComponent> (this, this);
    addAndMakeVisible (*resizer);
    resizer->addMouseListener (this, false);
    resizer->setVisible (false);
    resizer->setOpaque (false);
}

juce::File TymoAudioProcessorEditor::getGuiSizeFile() const
{
    return processor->getPluginState().getContentFolder().getChildFile ("GUISize.txt");
}

double TymoAudioProcessorEditor::scaleFromGuiSize (const juce::XmlElement* guiSize)
{
    if (guiSize == nullptr)
        return defaultScale;

    // An attribute that is not a number reads as 0 and falls back like any other value
    // outside the limits.
    const double s = guiSize->getDoubleAttribute ("scale", defaultScale);

    // The finite test is needed for NaN, which slips past both comparisons; a stored 0.1 fails the
    // lower limit and gives 0.5.
    if (! std::isfinite (s) || s < minimumScale || s > maximumScale)
        return defaultScale;

    return s;
}

bool TymoAudioProcessorEditor::isStoredSizeUsable (int width, int height) const noexcept
{
    // For a design of 800 by 400 this admits 200 to 800 by 100 to 400.
    return width >= designWidth / 4 && width <= designWidth
        && height >= designHeight / 4 && height <= designHeight;
}

void TymoAudioProcessorEditor::applyScale()
{
    processor->getPluginState().setProperty ("uiRatio", scale);

    if (content != nullptr)
        content->setTransform (juce::AffineTransform::scale ((float) scale));
}

void TymoAudioProcessorEditor::initSize (int w, int h)
{
    scaleMode = true;
    designWidth = w;
    designHeight = h;
    setFixedAspectRatio (juce::jmax (0.0, (double) ((float) w / (float) h)));
    resetToHalf = true;
    setMaximumSize (w, h);
    setMinimumSize (w / 4, h / 4); // raises the maximum when it were smaller

    // Bounded before parsing: the file holds one short element.
    std::unique_ptr<juce::XmlElement> guiSize;
    const auto file = getGuiSizeFile();

    if (file.existsAsFile() && file.getSize() < 64 * 1024)
    {
        guiSize = juce::parseXML (file);

        if (guiSize != nullptr && ! guiSize->hasTagName ("GUISize"))
            guiSize.reset();
    }

    const int storedWidth = processor->editorWidth.load();
    const int storedHeight = processor->editorHeight.load();
    int width, height;

    // A design under 4 pixels wide has a quarter of 0, hence the separate test against 1.
    if (storedWidth >= 1 && isStoredSizeUsable (storedWidth, storedHeight))
    {
        // The size restored from the host state wins, applied as it is.
        width = storedWidth;
        height = storedHeight;
        // A stored width of 600 on a design of 800 gives 0.75.
        scale = (float) storedWidth / (float) w;
    }
    else
    {
        scale = scaleFromGuiSize (guiSize.get());
        width = (int) (w * scale);
        height = (int) (h * scale);
    }

    applyScale();
    setBounds (getX(), getY(), width, height);
}

void TymoAudioProcessorEditor::resized()
{
    // These are design pixels: the transform from applyScale does the scaling, so the window's
    // size plays no part here.
    if (content != nullptr)
        content->setBounds (0, 0, designWidth, designHeight);

    if (resizer != nullptr)
        resizer->setBounds (getWidth() - 20, getHeight() - 20, 20, 20);
}

void TymoAudioProcessorEditor::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Double clicks on the editor itself arrive here too and are ignored.
    if (resizer == nullptr || e.eventComponent != resizer.get())
        return;

    const auto bounds = resetToHalf ? juce::Rectangle<int> (0, 0, designWidth / 2, designHeight / 2)
                                    : juce::Rectangle<int> (0, 0, designWidth, designHeight);
    applyBoundsToComponent (*this, bounds);
    resizeEnd();
}

void TymoAudioProcessorEditor::applyBoundsToComponent (juce::Component&, juce::Rectangle<int> bounds)
{
    setBounds (bounds);
    scale = (float) getWidth() / (float) designWidth;
    applyScale();
}

void TymoAudioProcessorEditor::setGuiScale (double newScale)
{
    scale = newScale;
    applyScale();

    // A product that lands a hair below a half through binary fractions still rounds up.
    const int width = juce::roundToInt ((double) designWidth * newScale + 1.5e-8);
    // A design height of 101 at 0.5 gives 50.5 and becomes 51.
    const int height = juce::roundToInt ((double) designHeight * newScale + 1.5e-8);
    setBounds (getX(), getY(), width, height);
    resizeEnd();
}

void TymoAudioProcessorEditor::resizeEnd()
{
    // The processor gets the size in pixels, the file the scale alone.
    processor->editorWidth = getWidth();
    processor->editorHeight = getHeight();

    juce::XmlElement guiSize ("GUISize");
    guiSize.setAttribute ("scale", scale);

    // A failed write keeps the previous file.
    WholeFileWriter::writeXml (getGuiSizeFile(), guiSize, juce::XmlElement::TextFormat());
}

} // namespace veltrin
