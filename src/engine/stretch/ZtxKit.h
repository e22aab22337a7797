#pragma once

// The time-stretch kit: eight calls that stretch, pitch-shift and formant-shift audio held as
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

// Real-time instances only: moves the run on by up to `frames` output frames without handing
// them out, exactly as ZtxProcess would produce them (a later ZtxProcess continues where the
// skip stopped), while feeding the stretcher at most `maxSteps` times; each feed is one block
// of input (or of a settled reset's silence) and is what costs. Returns how many frames it
// skipped: fewer when the budget ran out (call again to go on) or the run ended. Lets a caller
// spread the expensive start of a run over several calls. Offline instances skip nothing (0).
// `stepsTaken` (where given) receives the feeds the call made: a call that only settles skips
// no frame but takes steps.
int ZtxSkip (int frames, int maxSteps, ZtxInstance* instance, int* stepsTaken = nullptr);

// Real-time instances only: moves the run on by `frames` output frames without making them. The
// stretcher starts again (as after a full reset, a new run's start costs the next ZtxProcess)
// from the input frame that the first frame after the jump belongs to: the input up to it is read
// and dropped, or, where the stretcher held it in flight already, fed again from the last input
// it read (the last 8192 frames). So the output stays in time, but what follows the jump is not
// the exact continuation of what came before it. Returns `frames` (the run ends where its input
// ends within the jump), or 0 where the jump goes back further than the input kept, or lands in
// the run's last frames after its input ended (making those frames costs no more than the
// stretcher's delay). Offline instances jump nothing (0).
int ZtxJump (int frames, ZtxInstance* instance);

// Clears the instance's history; the next ZtxProcess starts a new run from the read callback's
// next frame. `flags` is ZtxResetFull (1) or, for real-time instances, ZtxResetSettled (2).
//
// A full reset is cheap, but Rubber Band keeps some state across it: a real-time run after it
// differs with the runs before (measured: up to 0.4 on a 0.8 peak and about 1 dB in the level
// of a short window near a transient; nothing after a run at the same values). A settled reset
// also feeds a few thousand frames of silence through the stretcher at the run's values (its
// output dropped) and resets again, at the start of the next ZtxProcess or spread over ZtxSkip
// calls (a block of silence counts as one step there). A run after it is the run that a full
// reset gives after a run at the same values, whatever came before.
enum ZtxResetFlags
{
    ZtxResetFull    = 1,
    ZtxResetSettled = 2
};

int ZtxReset (int flags, ZtxInstance* instance);

// Destroys an instance (nullptr is ignored).
void ZtxDestroy (ZtxInstance* instance);

// How many frames a scratch buffer needs to hold `frames` frames scaled by `factor`:
// (int) (frames x factor + 1). A factor or frame count that is negative or not finite gives 0.
int ZtxInputSize (double factor, int frames);
