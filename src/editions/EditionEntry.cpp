// The entry point of each deliverable: the one place that reads the edition switch, which the
// build sets per plug-in target (everything else is compiled once for both editions and asks
// the processor which edition it is).
#include "core/VeltrinCutwynAudioProcessor.h"

#ifndef VELTRIN_MULTI_OUTPUT
 #error "VELTRIN_MULTI_OUTPUT must be set by the edition's build target"
#endif

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
   #if VELTRIN_MULTI_OUTPUT
    return new VeltrinCutwynAudioProcessor (Edition::multiOutput);
   #else
    return new VeltrinCutwynAudioProcessor (Edition::singleOutput);
   #endif
}
