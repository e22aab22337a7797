#include "WholeFileSet.h"

#include <cerrno>
#include <cstdio>

namespace veltrin
{

namespace
{
    bool moveOver (const juce::File& from, const juce::File& to)
    {
        return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
    }
}

WholeFileWriter& WholeFileSet::write (const juce::File& target)
{
    writers.push_back (std::make_unique<WholeFileWriter> (target));
    return *writers.back();
}

void WholeFileSet::remove (const juce::File& target)
{
    removals.addIfNotAlreadyThere (target);
}

juce::Result WholeFileSet::commit()
{
    for (auto& w : writers)
    {
        if (auto r = w->finish(); r.failed())
            return r;

        if (w->getTarget().isDirectory())
            return juce::Result::fail ("A folder named " + w->getTarget().getFileName() + " is in the way");
    }

    struct Move
    {
        juce::File target, fresh, aside;
        bool freshIn = false;
    };

    std::vector<Move> moves;

    for (auto& w : writers)
        moves.push_back ({ w->getTarget(), w->releaseFinishedFile(), {} });

    for (auto& r : removals)
        if (r.existsAsFile())
            moves.push_back ({ r, {}, {} });

    const auto undo = [&moves] (const juce::String& reason)
    {
        for (auto m = moves.rbegin(); m != moves.rend(); ++m)
        {
            // The old file comes back over the new one.
            if (m->aside != juce::File())
            {
                if (! moveOver (m->aside, m->target))
                    m->aside.deleteFile();
            }
            else if (m->freshIn)
            {
                m->target.deleteFile();
            }

            if (m->fresh != juce::File() && ! m->freshIn)
                m->fresh.deleteFile();
        }

        return juce::Result::fail (reason);
    };

    for (auto& m : moves)
    {
        if (m.target.existsAsFile())
        {
            const auto aside = WholeFileWriter::createScratchFile (m.target.getParentDirectory());

            if (aside == juce::File())
                return undo ("No file can be made beside " + m.target.getFullPathName());

            if (! moveOver (m.target, aside))
            {
                aside.deleteFile();
                return undo ("Could not move " + m.target.getFullPathName() + " aside");
            }

            m.aside = aside;
        }

        if (m.fresh != juce::File())
        {
            if (! moveOver (m.fresh, m.target))
                return undo ("Could not replace " + m.target.getFullPathName());

            m.freshIn = true;
        }
    }

    juce::Array<juce::File> folders;

    for (auto& m : moves)
    {
        if (m.aside != juce::File())
            m.aside.deleteFile();

        folders.addIfNotAlreadyThere (m.target.getParentDirectory());
    }

    for (auto& f : folders)
        WholeFileWriter::syncFolder (f);

    return juce::Result::ok();
}

} // namespace veltrin
