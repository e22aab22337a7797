#pragma once

#include <JuceHeader.h>

namespace veltrin
{

// Switches GPU rendering of an editor on and off. The context is attached to the
// editor's outermost component; the editor's first painting through the context reads
// the driver's OpenGL version, and a driver below 3.2 (or one that never paints through
// the context) has the context dropped again by the next 100 ms tick.
class OpenGLRender : private juce::Timer
{
public:
    OpenGLRender();
    ~OpenGLRender() override;

    // Remembers the editor and its outermost component, starts the 100 ms check and
    // attaches the context there.
    void attach (juce::Component& editorToRender);

    // Detaches the context when attached; it then holds no native context.
    void detach();

    // Called from the editor's paint while the check is pending. Reads the version only
    // when this renderer's context is the current one (a paint in software is not a test):
    // sets the drop request for a missing string or a version below 3.2, else stops the
    // check, and clears the pending flag. Returns true when it ran.
    bool runVersionTest (int& major, int& minor);

    static bool isVersionUsable (bool hasVersionString, int major, int minor) noexcept;

    bool isCheckPending() const noexcept  { return checkPending.load(); }
    bool isDropRequested() const noexcept { return dropRequested.load(); }
    // Attached to a component (the native context itself appears once that is shown).
    bool isAttached() const noexcept      { return context.getTargetComponent() != nullptr; }
    bool isCheckRunning() const noexcept  { return isTimerRunning(); }
    juce::OpenGLContext& getContext() noexcept { return context; }

    // How long the check waits for a paint through the context before it gives up.
    static constexpr int maxWaitForFirstPaintMs = 2000;
    // How many errors the version test clears at most after its queries.
    static constexpr int maxErrorReads = 16;

    void timerCallback() override;

private:
    juce::OpenGLContext context;
    std::atomic<bool> checkPending { false };
    std::atomic<bool> dropRequested { false };
    juce::Component::SafePointer<juce::Component> topLevel;
    juce::Component::SafePointer<juce::Component> editor;
    juce::uint32 attachTime = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OpenGLRender)
};

} // namespace veltrin
