/*
    The VST2 interface as JUCE's VST2 wrapper and host include it, taken from Debian's FST
    headers (fst-dev, GPL-3.0-or-later). JUCE includes this file inside a namespace, so it
    includes nothing but FST.

    Two changes, each a struct given the size the interface has, with FST's field offsets:

    - FST declares VstSpeakerArrangement with an open array of speakers, while JUCE sizes
      its arrangements as sizeof (VstSpeakerArrangement) plus the speakers beyond eight, so
      it would write up to eight speakers past every block it allocates. Here the struct has
      room for eight.
    - FST's VstPinProperties ends with shortLabel[8], where the interface has 48 reserved
      bytes after it. JUCE's wrapper writes a short label of up to nine bytes (eight and the
      terminating zero), one past a struct of FST's size, into the host's memory. Here the
      reserved bytes are back.
*/
#pragma once

// FST marks codes it has not identified as deprecated; JUCE's switches name them all.
#ifndef FST_DONT_DEPRECATE_UNKNOWN
 #define FST_DONT_DEPRECATE_UNKNOWN 1
#endif

// FST's own declarations of the two are kept under other names.
#define VstSpeakerArrangement VeltrinFstOpenSpeakerArrangement
#define VstPinProperties VeltrinFstShortPinProperties
#include <pluginterfaces/fst/aeffect.h>
#undef VstSpeakerArrangement
#undef VstPinProperties

typedef struct VeltrinFstSpeakerArrangement_
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
} VstSpeakerArrangement;

#ifdef __cplusplus
static_assert (__builtin_offsetof (VstSpeakerArrangement, type) == __builtin_offsetof (t_fstSpeakerArrangement, type), "");
static_assert (__builtin_offsetof (VstSpeakerArrangement, numChannels) == __builtin_offsetof (t_fstSpeakerArrangement, numChannels), "");
static_assert (__builtin_offsetof (VstSpeakerArrangement, speakers) == __builtin_offsetof (t_fstSpeakerArrangement, speakers), "");
static_assert (sizeof (VstSpeakerArrangement) == __builtin_offsetof (t_fstSpeakerArrangement, speakers) + 8 * sizeof (VstSpeakerProperties), "");
#endif

typedef struct VeltrinFstPinProperties_
{
    char label[64];
    int flags;
    int arrangementType;
    char shortLabel[8];
    char future[48];
} VstPinProperties;

#ifdef __cplusplus
static_assert (__builtin_offsetof (VstPinProperties, label) == __builtin_offsetof (t_fstPinProperties, label), "");
static_assert (__builtin_offsetof (VstPinProperties, flags) == __builtin_offsetof (t_fstPinProperties, flags), "");
static_assert (__builtin_offsetof (VstPinProperties, arrangementType) == __builtin_offsetof (t_fstPinProperties, arrangementType), "");
static_assert (__builtin_offsetof (VstPinProperties, shortLabel) == __builtin_offsetof (t_fstPinProperties, shortLabel), "");
static_assert (sizeof (VstPinProperties) == __builtin_offsetof (t_fstPinProperties, shortLabel) + 8 + 48, "");
#endif
