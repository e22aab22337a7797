/*
    The VST2 interface as JUCE's VST2 wrapper and host include it, taken from Debian's FST
    headers (fst-dev, GPL-3.0-or-later). JUCE includes this file inside a namespace, so it
    includes nothing but FST.

    One change: FST declares VstSpeakerArrangement with an open array of speakers, while
    JUCE sizes its arrangements as sizeof (VstSpeakerArrangement) plus the speakers beyond
    eight, so it would write up to eight speakers past every block it allocates. Here the
    struct has room for eight, with FST's field offsets.
*/
#pragma once

// FST marks codes it has not identified as deprecated; JUCE's switches name them all.
#ifndef FST_DONT_DEPRECATE_UNKNOWN
 #define FST_DONT_DEPRECATE_UNKNOWN 1
#endif

// FST's own declaration of the arrangement is kept under another name.
#define VstSpeakerArrangement VeltrinFstOpenSpeakerArrangement
#include <pluginterfaces/fst/aeffect.h>
#undef VstSpeakerArrangement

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
