/*
 * Checks how the editor base picks its opening size, scales its content and remembers a resize.
 * The content keeps a fixed design size of 2776 x 1768, and the window's size becomes one scale
 * factor, applied as a transform and published as the state's "uiRatio". A size stored in the
 * processor goes before the scale in GUISize.txt, and half size is the fallback when neither is
 * usable. The file and the stored size must therefore be in place before the editor is built,
 * while a later resize reaches them through resizeEnd or a double click on the corner.
 */
#include "EditorTestSupport.h"
#include "widgets/TymoAudioProcessorEditor.h"

using veltrin::TymoAudioProcessorEditor;

namespace
{
constexpr int designW = 2776, designH = 1768;

// The order is part of the setup: content is sized and handed over first, then initSize works out
// the opening size from the design size. The editor takes ownership of the content, hence the bare
// new.
struct BaseEditor
{
    explicit BaseEditor (VeltrinCutwynAudioProcessor& p) : editor (p)
    {
        auto* c = new juce::Component ("content");
        c->setSize (designW, designH);
        editor.setContent (c);
        editor.initSize (designW, designH);
    }

    TymoAudioProcessorEditor editor;
};

// Call this before building the editor, which reads the file as it opens.
void writeGuiSize (VeltrinCutwynAudioProcessor& p, const juce::String& text)
{
    p.getPluginState().getContentFolder().getChildFile ("GUISize.txt").replaceWithText (text);
}
} // namespace

TEST (EditorBase, OpeningSizeComesFromStateFileOrDefault)
{
    struct Case
    {
        const char* what;
        // Zero means that the processor has no stored size.
        int storedW, storedH;
        const char* file; // nullptr: no file
        int w, h;
        double scale;
    };

    // Usable scales run from 0.25 to 1, both included; 0.75 gives 2776 * 0.75 = 2082 by 1768 *
    // 0.75 = 1326. A stored size is taken as it is, even off the design ratio (1000 x 500), but is
    // dropped as a whole if one side is out of limits: 1000 x 100 fails on its height. The file is
    // then consulted, as the "stored width 1" case shows.
    const Case cases[] = {
        { "no file", 0, 0, nullptr, 1388, 884, 0.5 },
        { "scale 0.75", 0, 0, "<GUISize scale=\"0.75\"/>", 2082, 1326, 0.75 },
        { "full size", 0, 0, "<GUISize scale=\"1\"/>", 2776, 1768, 1.0 },
        { "quarter", 0, 0, "<GUISize scale=\"0.25\"/>", 694, 442, 0.25 },
        { "stored size wins", 1000, 500, "<GUISize scale=\"0.75\"/>", 1000, 500, 1000.0 / 2776.0 },
        { "element without scale", 0, 0, "<GUISize/>", 1388, 884, 0.5 },
        { "not xml", 0, 0, "scale=0.75", 1388, 884, 0.5 },
        { "other element", 0, 0, "<Settings scale=\"0.75\"/>", 1388, 884, 0.5 },
        // Values that would give an empty or a gigantic window fall back.
        { "scale not a number", 0, 0, "<GUISize scale=\"abc\"/>", 1388, 884, 0.5 },
        { "scale too big", 0, 0, "<GUISize scale=\"100\"/>", 1388, 884, 0.5 },
        { "scale too small", 0, 0, "<GUISize scale=\"0.1\"/>", 1388, 884, 0.5 },
        { "scale negative", 0, 0, "<GUISize scale=\"-0.75\"/>", 1388, 884, 0.5 },
        { "scale infinite", 0, 0, "<GUISize scale=\"1e999\"/>", 1388, 884, 0.5 },
        { "stored width 1", 1, 1, "<GUISize scale=\"0.75\"/>", 2082, 1326, 0.75 },
        { "stored size too large", 5000, 3000, nullptr, 1388, 884, 0.5 },
        { "stored height too small", 1000, 100, nullptr, 1388, 884, 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new processor for each case, so a stored size or "uiRatio" can't carry over to the
        // next.
        auto p = editortest::makeProcessor();
        p->editorWidth = c.storedW;
        p->editorHeight = c.storedH;

        if (c.file != nullptr)
            writeGuiSize (*p, c.file);

        BaseEditor e (*p);

        EXPECT_EQ (e.editor.getWidth(), c.w);
        EXPECT_EQ (e.editor.getHeight(), c.h);
        EXPECT_NEAR (e.editor.getScale(), c.scale, 1.0e-6);
        EXPECT_NEAR ((double) p->getPluginState().getProperty ("uiRatio"), c.scale, 1.0e-6);

        // The content keeps its design size and is shown through one scale transform.
        auto* content = e.editor.getContent();
        ASSERT_NE (content, nullptr);
        // getBounds leaves the transform out, so the content reports its design size at whatever
        // scale.
        EXPECT_EQ (content->getBounds(), juce::Rectangle<int> (0, 0, designW, designH));
        // Zero off the diagonal means no rotation or shear.
        EXPECT_EQ (content->getTransform().mat01, 0.0f);
        EXPECT_EQ (content->getTransform().mat10, 0.0f);
        // Width alone sets the scale, and both axes use it: at 1000 x 500 the factor is 1000 /
        // 2776 = 0.360 in y too, although 500 / 1768 would be 0.283.
        EXPECT_NEAR (content->getTransform().mat00, (float) c.scale, 1.0e-6f);
        EXPECT_NEAR (content->getTransform().mat11, (float) c.scale, 1.0e-6f);
    }
}

TEST (EditorBase, LimitsKeepTheDesignAspectRatio)
{
    auto p = editortest::makeProcessor();
    BaseEditor e (*p);
    auto& ed = e.editor;

    EXPECT_TRUE (ed.isInScaleMode());
    // The limits are a quarter of the design size (2776 / 4 = 694, 1768 / 4 = 442) and the full
    // design size, the same range that the scale file is held to.
    EXPECT_EQ (ed.getMinimumWidth(), 694);
    EXPECT_EQ (ed.getMinimumHeight(), 442);
    EXPECT_EQ (ed.getMaximumWidth(), 2776);
    EXPECT_EQ (ed.getMaximumHeight(), 1768);
    EXPECT_NEAR (ed.getFixedAspectRatio(), 2776.0 / 1768.0, 1.0e-6);

    // The editor is not offered to the host as resizable.
    EXPECT_FALSE (ed.isResizable());
}

TEST (EditorBase, ContentAndHiddenResizeCorner)
{
    auto p = editortest::makeProcessor();
    BaseEditor e (*p);
    auto& ed = e.editor;

    EXPECT_EQ (ed.getContent()->getComponentID(), "mainUI");
    EXPECT_EQ (ed.getContent()->getParentComponent(), &ed);

    auto* resizer = ed.getResizer();
    ASSERT_NE (resizer, nullptr);
    EXPECT_FALSE (resizer->isVisible());
    EXPECT_FALSE (resizer->isOpaque());
    // The corner is placed in window coordinates, at the bottom right of the half-size window, and
    // not in the content's design coordinates.
    EXPECT_EQ (resizer->getBounds(), juce::Rectangle<int> (1388 - 20, 884 - 20, 20, 20));

    // A replaced content is deleted.
    juce::Component::SafePointer<juce::Component> old (ed.getContent());
    // The SafePointer above turns null when its component is deleted, which is how the test sees
    // that the old content is gone and not merely detached.
    auto* replacement = new juce::Component();
    replacement->setSize (designW, designH);
    ed.setContent (replacement);
    EXPECT_EQ (old.getComponent(), nullptr);
    EXPECT_EQ (ed.getContent(), replacement);
}

TEST (EditorBase, ResizeEndStoresTheSizeAndTheScaleFile)
{
    auto p = editortest::makeProcessor();
    const auto file = p->getPluginState().getContentFolder().getChildFile ("GUISize.txt");

    {
        BaseEditor e (*p);

        // Opening alone records nothing.
        EXPECT_EQ (p->editorWidth.load(), 0);
        EXPECT_FALSE (file.exists());

        // Sets the bounds through the constrainer's own hook, so no mouse drag is needed. Scale,
        // "uiRatio" and transform follow at once; the stored size and the file wait for resizeEnd.
        e.editor.applyBoundsToComponent (e.editor, { 0, 0, 2082, 1326 });
        EXPECT_NEAR (e.editor.getScale(), 0.75, 1.0e-6);
        EXPECT_NEAR ((double) p->getPluginState().getProperty ("uiRatio"), 0.75, 1.0e-6);
        EXPECT_NEAR (e.editor.getContent()->getTransform().mat00, 0.75f, 1.0e-6f);

        e.editor.resizeEnd();
    }

    // Read after the editor is destroyed: the size belongs to the processor and has to outlast the
    // window.
    EXPECT_EQ (p->editorWidth.load(), 2082);
    EXPECT_EQ (p->editorHeight.load(), 1326);

    // Compares the full text, so the XML header, the CRLF line ends and the short form "0.75" are
    // all fixed by this check.
    EXPECT_EQ (file.loadFileAsString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<GUISize scale=\"0.75\"/>\r\n");

    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("GUISize"));
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("scale"), 0.75);

    // A later editor of a processor without a stored size opens at the saved scale.
    auto q = editortest::makeProcessor();
    // The second processor shares the folder but has no stored size, so 2082 x 1326 can only come
    // from the file.
    q->getPluginState().setContentFolder (p->getPluginState().getContentFolder());
    BaseEditor reopened (*q);
    EXPECT_EQ (reopened.editor.getWidth(), 2082);
    EXPECT_EQ (reopened.editor.getHeight(), 1326);
}

TEST (EditorBase, DoubleClickOnTheCornerResetsToHalfSize)
{
    auto p = editortest::makeProcessor();
    writeGuiSize (*p, "<GUISize scale=\"0.75\"/>");
    BaseEditor e (*p);
    auto& ed = e.editor;
    ASSERT_EQ (ed.getWidth(), 2082);

    // A double click anywhere else does nothing.
    const auto now = juce::Time::getCurrentTime();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // The click count is 2, and both component arguments are the editor itself, so the handler can
    // tell it from a click on the corner.
    const juce::MouseEvent onEditor (source, {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &ed, &ed, now, {}, now, 2, false);
    ed.mouseDoubleClick (onEditor);
    EXPECT_EQ (ed.getWidth(), 2082);

    auto* corner = ed.getResizer();
    const juce::MouseEvent onCorner (source, {}, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, corner, corner, now, {}, now, 2, false);
    // The corner is hidden, so the event is handed to the editor's handler directly.
    ed.mouseDoubleClick (onCorner);

    EXPECT_EQ (ed.getWidth(), 1388);
    EXPECT_EQ (ed.getHeight(), 884);
    // The reset also stores the size and rewrites the file, with no resizeEnd call from the test.
    EXPECT_EQ (p->editorWidth.load(), 1388);
    EXPECT_DOUBLE_EQ (juce::parseXML (p->getPluginState().getContentFolder().getChildFile ("GUISize.txt"))
                          ->getDoubleAttribute ("scale"), 0.5);
}

TEST (EditorBase, ScaleFromGuiSizeTable)
{
    struct Case { const char* xml; double expected; };

    // Probes the edges of the accepted range: 0.25 and 1.0 pass, 1.0001 is just outside.
    // Not-a-number has to be refused as well, although it compares false with both limits.
    for (const auto& c : { Case { "<GUISize scale=\"0.625\"/>", 0.625 }, Case { "<GUISize scale=\"0.25\"/>", 0.25 },
                           Case { "<GUISize scale=\"1.0\"/>", 1.0 }, Case { "<GUISize scale=\"1.0001\"/>", 0.5 },
                           Case { "<GUISize scale=\"nan\"/>", 0.5 }, Case { "<GUISize scale=\"\"/>", 0.5 },
                           Case { "<GUISize scale=\"0\"/>", 0.5 } })
    {
        auto xml = juce::parseXML (c.xml);
        EXPECT_DOUBLE_EQ (TymoAudioProcessorEditor::scaleFromGuiSize (xml.get()), c.expected) << c.xml;
    }

    // juce::parseXML returns null for text it can't parse, so a null element has to give the
    // default too.
    EXPECT_DOUBLE_EQ (TymoAudioProcessorEditor::scaleFromGuiSize (nullptr), 0.5);
}
