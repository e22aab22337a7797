#pragma once

// Header-only: each test program compiles it with the definitions of the edition it links.

#include <JuceHeader.h>
#include "core/VeltrinCutwynAudioProcessor.h"
#include "support/TestSupport.h"

namespace testsupport
{
// A processor in plug-in mode whose content folder is a fresh temporary folder.
inline std::unique_ptr<VeltrinCutwynAudioProcessor> makeProcessor()
{
    auto p = std::make_unique<VeltrinCutwynAudioProcessor>();
    p->standaloneMode = false;
    p->getPluginState().setContentFolder (makeTempFolder ("content"));
    return p;
}
} // namespace testsupport
