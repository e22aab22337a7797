#include "OpenGLRender.h"

namespace veltrin
{

OpenGLRender::OpenGLRender() = default;

OpenGLRender::~OpenGLRender()
{
    stopTimer();
    detach();
}

void OpenGLRender::attach (juce::Component& editorToRender)
{
    editor = &editorToRender;
    topLevel = editorToRender.getTopLevelComponent();

    dropRequested = false;
    checkPending = true;
    attachTime = juce::Time::getMillisecondCounter();
    startTimer (100);

    if (topLevel != nullptr)
        context.attachTo (*topLevel);
}

void OpenGLRender::detach()
{
    if (context.getTargetComponent() != nullptr)
        context.detach();
}

bool OpenGLRender::isVersionUsable (bool hasVersionString, int major, int minor) noexcept
{
    return hasVersionString && (major > 3 || (major == 3 && minor >= 2));
}

bool OpenGLRender::runVersionTest (int& major, int& minor)
{
    if (! checkPending.load() || juce::OpenGLContext::getCurrentContext() != &context)
        return false;

    using namespace juce::gl;

    const auto* version = glGetString (GL_VERSION);
    GLint glMajor = 0, glMinor = 0;
    glGetIntegerv (GL_MAJOR_VERSION, &glMajor);
    glGetIntegerv (GL_MINOR_VERSION, &glMinor);

    // A driver below 3.0 does not know these queries and leaves an error behind. The reads
    // are bounded: a lost context reports an error on every read and would hold the paint.
    for (int i = 0; i < maxErrorReads && glGetError() != GL_NO_ERROR; ++i) {}

    major = (int) glMajor;
    minor = (int) glMinor;

    // Timers may be stopped from any thread; the paint runs on the render thread.
    if (isVersionUsable (version != nullptr, major, minor))
        stopTimer();
    else
        dropRequested = true;

    checkPending = false;
    return true;
}

void OpenGLRender::timerCallback()
{
    // A context that never painted the editor is given up as well.
    if (checkPending.load() && juce::Time::getMillisecondCounter() - attachTime > (juce::uint32) maxWaitForFirstPaintMs)
    {
        checkPending = false;
        dropRequested = true;
    }

    if (! dropRequested.load())
        return;

    detach();
    dropRequested = false;
    stopTimer();

    if (editor != nullptr)
        editor->repaint (0, 0, editor->getWidth(), editor->getHeight());
}

} // namespace veltrin
