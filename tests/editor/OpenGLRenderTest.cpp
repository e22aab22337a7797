#include "EditorTestSupport.h"
#include "editor/VeltrinCutwynAudioProcessorEditor.h"
#include "support/TestSupport.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
 #include <dlfcn.h>
 #include <sanitizer/lsan_interface.h>

// The software GL driver is unloaded at exit before the leak check runs, which turns what
// its globals still hold into reported leaks; kept loaded, they stay reachable.
[[maybe_unused]] static void* const keepGlDriver =
    dlopen ("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
#endif

#include <dlfcn.h>

using veltrin::OpenGLRender;

//==============================================================================
// A driver whose error flag never clears, for the version test only: this program's own
// glGetError and glGetIntegerv stand in front of the driver's. Once the version test of
// `stuckErrorTarget` has read the minor version, every error read while its check is still
// pending reports an error, up to a limit that stands for "forever".
namespace
{
std::atomic<OpenGLRender*> stuckErrorTarget { nullptr };
std::atomic<bool> stuckErrorArmed { false };
std::atomic<int> stuckErrorReads { 0 };
constexpr int stuckErrorLimit = 100000;

template <typename Fn>
Fn driverFunction (const char* name)
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C" unsigned int glGetError()
{
    static const auto driver = driverFunction<unsigned int (*)()> ("glGetError");
    auto* target = stuckErrorTarget.load();

    if (target != nullptr && stuckErrorArmed.load() && target->isCheckPending()
        && stuckErrorReads.fetch_add (1) < stuckErrorLimit)
        return 0x0502; // GL_INVALID_OPERATION

    return driver != nullptr ? driver() : 0;
}

extern "C" void glGetIntegerv (unsigned int name, int* data)
{
    static const auto driver = driverFunction<void (*) (unsigned int, int*)> ("glGetIntegerv");

    if (driver != nullptr)
        driver (name, data);

    if (name == 0x821C /* GL_MINOR_VERSION */ && stuckErrorTarget.load() != nullptr)
        stuckErrorArmed = true;
}

namespace
{
struct GpuEditor
{
    GpuEditor()
    {
        processor = editortest::makeProcessor();
        processor->showGpuRenderer = true;
        editor = std::make_unique<VeltrinCutwynAudioProcessorEditor> (*processor);
    }

    // A small window in the screen's bottom right corner, clear of other tests' windows.
    void show()
    {
        editor->setBounds (1700, 1050, 200, 120);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);

       #if defined(__SANITIZE_ADDRESS__)
        // Creating the native context, JUCE keeps the visual information that X hands it
        // and never frees it; that is not this program's leak.
        __lsan_disable();
       #endif

        editor->setVisible (true);

       #if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
       #endif
    }

    ~GpuEditor()
    {
        editor->removeFromDesktop();
        editor.reset();
    }

    std::unique_ptr<VeltrinCutwynAudioProcessor> processor;
    std::unique_ptr<VeltrinCutwynAudioProcessorEditor> editor;
};
} // namespace

TEST (OpenGLRender, VersionRule)
{
    struct Case { bool hasString; int major, minor; bool usable; };

    for (const auto& c : { Case { true, 3, 2, true }, Case { true, 4, 0, true }, Case { true, 4, 6, true },
                           Case { true, 3, 1, false }, Case { true, 3, 0, false }, Case { true, 2, 1, false },
                           Case { true, 0, 0, false }, Case { false, 4, 5, false } })
        EXPECT_EQ (OpenGLRender::isVersionUsable (c.hasString, c.major, c.minor), c.usable)
            << c.hasString << " " << c.major << "." << c.minor;
}

TEST (OpenGLRender, StaysOffWhenTheOptionIsOff)
{
    auto p = editortest::makeProcessor();
    VeltrinCutwynAudioProcessorEditor editor (*p);

    EXPECT_FALSE (editor.getOpenGLRender().isAttached());
    EXPECT_FALSE (editor.getOpenGLRender().isCheckPending());
    EXPECT_FALSE (editor.getOpenGLRender().isCheckRunning());
}

TEST (OpenGLRender, ModernContextAttachesAndStays)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "no X display";

    GpuEditor e;
    auto& gl = e.editor->getOpenGLRender();
    EXPECT_TRUE (gl.isAttached());
    EXPECT_TRUE (gl.isCheckPending());
    EXPECT_TRUE (gl.isCheckRunning());

    e.show();
    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! gl.isCheckPending(); }, 20000))
        << "the editor never painted through the context";

    auto* main = e.editor->getMainUI();
    const bool modern = OpenGLRender::isVersionUsable (true, main->glMajor, main->glMinor);
    ASSERT_TRUE (modern) << "this machine offers OpenGL " << main->glMajor << "." << main->glMinor;

    // The check ran once and stopped; the context stays.
    testsupport::runMessageLoop (300);
    EXPECT_TRUE (gl.isAttached());
    EXPECT_FALSE (gl.isCheckRunning());
    EXPECT_FALSE (gl.isDropRequested());
}

TEST (OpenGLRender, AnErrorThatNeverClearsDoesNotHoldTheVersionTest)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "no X display";

    GpuEditor e;
    auto& gl = e.editor->getOpenGLRender();
    stuckErrorReads = 0;
    stuckErrorArmed = false;
    stuckErrorTarget = &gl;

    e.show();
    const bool tested = testsupport::runMessageLoopUntil ([&] { return ! gl.isCheckPending(); }, 20000);
    stuckErrorTarget = nullptr;
    ASSERT_TRUE (tested) << "the editor never painted through the context";

    EXPECT_TRUE (stuckErrorArmed.load()) << "the version test read the version";
    EXPECT_GT (stuckErrorReads.load(), 0);
    EXPECT_LE (stuckErrorReads.load(), OpenGLRender::maxErrorReads) << "error reads before the version test ended";

    // The version it read still decides.
    auto* main = e.editor->getMainUI();
    EXPECT_TRUE (OpenGLRender::isVersionUsable (true, main->glMajor, main->glMinor));
    testsupport::runMessageLoop (300);
    EXPECT_TRUE (gl.isAttached());
}

TEST (OpenGLRender, OldContextIsDroppedWithinOneTick)
{
    if (! editortest::hasDisplay())
        GTEST_SKIP() << "no X display";

    // The driver reads its version override once per process: the check runs in a child
    // process of this test program that starts with the override.
    if (std::getenv ("VELTRIN_GL_OVERRIDE_CHILD") == nullptr)
    {
        setenv ("MESA_GL_VERSION_OVERRIDE", "3.1", 1);
        setenv ("VELTRIN_GL_OVERRIDE_CHILD", "1", 1);

        juce::ChildProcess child;
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        const bool started = child.start (juce::StringArray { self, "--gtest_filter=OpenGLRender.OldContextIsDroppedWithinOneTick" });

        unsetenv ("MESA_GL_VERSION_OVERRIDE");
        unsetenv ("VELTRIN_GL_OVERRIDE_CHILD");
        ASSERT_TRUE (started);

        const auto output = child.readAllProcessOutput();
        EXPECT_EQ (child.getExitCode(), 0u) << output;
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
        return;
    }

    GpuEditor e;
    auto& gl = e.editor->getOpenGLRender();
    e.show();

    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! gl.isCheckPending(); }, 20000));

    // The version test ran in the context's paint and asked for the drop.
    EXPECT_EQ (e.editor->getMainUI()->glMajor, 3);
    EXPECT_EQ (e.editor->getMainUI()->glMinor, 1);

    // The next tick of the check drops the context, whichever comes first: the check's own
    // timer (its ticks run on this thread, so nothing changes between these lines) or the
    // tick given here.
    if (gl.isAttached())
    {
        EXPECT_TRUE (gl.isDropRequested());
        EXPECT_TRUE (gl.isCheckRunning());
        gl.timerCallback();
    }

    EXPECT_FALSE (gl.isAttached());
    EXPECT_FALSE (gl.isCheckRunning());
    EXPECT_FALSE (gl.isDropRequested());

    // Software painting from then on: the editor still draws.
    testsupport::runMessageLoop (50);
    const auto image = editortest::paint (*e.editor);
    // Plain background at half scale: left of the preset browser's "Create Bank" button.
    EXPECT_TRUE (editortest::colourNear (image.getPixelAt (70, 100), juce::Colour (0xff141414), 2));
}

TEST (OpenGLRender, ContextThatNeverPaintsIsGivenUp)
{
    // The editor is never shown, so no paint runs through the context.
    const auto start = juce::Time::getMillisecondCounter();
    GpuEditor e;
    auto& gl = e.editor->getOpenGLRender();
    ASSERT_TRUE (gl.isCheckRunning());

    ASSERT_TRUE (testsupport::runMessageLoopUntil ([&] { return ! gl.isCheckRunning(); }, 20000));
    const auto waited = juce::Time::getMillisecondCounter() - start;

    EXPECT_GE (waited, (juce::uint32) OpenGLRender::maxWaitForFirstPaintMs);
    EXPECT_FALSE (gl.isAttached());
    EXPECT_FALSE (gl.isCheckPending());

    // A paint in software meanwhile is no version test.
    const auto image = editortest::paint (*e.editor);
    EXPECT_EQ (e.editor->getMainUI()->glMajor, 0);
    EXPECT_EQ (image.getWidth(), 1388);
}
