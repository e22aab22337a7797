#pragma once

// The time-stretch kit: six calls that stretch, pitch-shift and formant-shift audio held as
// separate channel arrays. The offline render and every voice's real-time stretcher use it.
//
// Numbers that callers pass:
//   lambda (algorithm)  200 general, 201 "Vocal/Mono", 202 "Drums", 203 "Melodic"
//   quality             300 real-time; 301 "Good", 302 "Better (Slower)", 303 "Best (Slow)" (offline)
//   properties          100 pitch factor   (2^(semitones/12))
//                       101 time factor    (output length / input length)
//                       102 formant factor (2^(semitones/12))
//                       500 formant correction (1.0 on, 0.0 off)
//
// Input is pulled, never pushed: the kit calls the read callback whenever it needs input, and
// only from inside ZtxProcess, on the thread that called ZtxProcess. One instance serves one
// caller at a time; separate instances may run on separate threads.
//
// Every run (from a reset until ZtxProcess gives 0) delivers round(input frames x time factor)
// frames, the end of the input included. Real-time instances (quality 300) never allocate
// inside ZtxProcess or ZtxReset, and the first output frame after a reset belongs to the first
// input frame, whatever the block size. Offline instances (301-303) read their whole input at
// the first ZtxProcess after a reset.

struct ZtxInstance;

// Writes up to `frames` frames into channels[0..channels-1] and returns how many it wrote
// (fewer is fine: the kit asks again); 0 (or less) means that the input has ended.
using ZtxReadCallback = int (*) (float* const* channels, int frames, void* userData);

enum ZtxLambda
{
    ZtxLambdaGeneral = 200,
    ZtxLambdaVocal   = 201,
    ZtxLambdaDrums   = 202,
    ZtxLambdaMelodic = 203
};

enum ZtxQuality
{
    ZtxQualityRealTime = 300,
    ZtxQualityGood     = 301,
    ZtxQualityBetter   = 302,
    ZtxQualityBest     = 303
};

enum ZtxProperty
{
    ZtxPropertyPitchFactor       = 100,
    ZtxPropertyTimeFactor        = 101,
    ZtxPropertyFormantFactor     = 102,
    ZtxPropertyFormantCorrection = 500
};

// Results of the calls that report a status.
enum ZtxStatus
{
    ZtxOk              = 0,
    ZtxNoInstance      = -1,
    ZtxUnknownProperty = -2,
    ZtxBadValue        = -3
};

// Gives a new instance, or nullptr when an argument is not one the kit knows: lambda outside
// 200-203, quality outside 300-303, channels other than 1 or 2, a sample rate that is not a
// whole number of hertz from 8000 to 384000, or no read callback.
ZtxInstance* ZtxCreate (int lambda, int quality, int channels, float sampleRate,
                        ZtxReadCallback readCallback, void* userData);

// Sets one property (see above). A value that is not finite or lies outside the kit's range
// (time factor 0.01-100, pitch and formant factors 1/16-16) is refused with ZtxBadValue and the
// previous value stays. Real-time instances apply new values at the next ZtxProcess; offline
// instances take the values in force at the first ZtxProcess after a reset for the whole run.
int ZtxSetProperty (int property, double value, ZtxInstance* instance);

// Writes up to `frames` output frames into the instance's channel arrays and returns how many;
// 0 or less means the instance has nothing more to give (its input has ended and its output
// has been delivered whole).
int ZtxProcess (float* const* channels, int frames, ZtxInstance* instance);

// Clears the instance's history; the next ZtxProcess starts a new run from the read callback's
// next frame. `flags` is 1 for a full reset (the only kind there is).
int ZtxReset (int flags, ZtxInstance* instance);

// Destroys an instance (nullptr is ignored).
void ZtxDestroy (ZtxInstance* instance);

// How many frames a scratch buffer needs to hold `frames` frames scaled by `factor`:
// (int) (frames x factor + 1). A factor or frame count that is negative or not finite gives 0.
int ZtxInputSize (double factor, int frames);
