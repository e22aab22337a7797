#pragma once

#include <rubberband/RubberBandStretcher.h>

#include <cmath>

// How the kit's algorithm and quality numbers map onto Rubber Band. Kept apart from the kit's
// interface so that the benchmark can set up Rubber Band directly with the very same options.
//
// Quality (engine, mode):
//   300 real-time   R3 engine ("finer") with the short window, real-time mode, one thread
//   301 "Good"      R2 engine ("faster"), offline, one thread per channel
//   302 "Better"    R3 engine ("finer"), offline, short window
//   303 "Best"      R3 engine, offline, standard window
//
// Real time runs on R3 with the short window at a pitch factor of 1 (the kit shifts the pitch
// itself after the stretch, see ZtxKit.cpp): measured on this library version it costs less per
// voice than R2 with formant preservation, never allocates when its ratios change, keeps its
// output aligned, and can shift formants. R2 allocates in its ratio setters.
//
// Lambda (material) for the R2 engine:
//   200 general     crisp transients, compound onset detector, laminar phase, standard window
//   201 vocal/mono  smooth (no phase resets), laminar phase, standard window, channels processed
//                   together (mono compatible)
//   202 drums       crisp transients, percussive onset detector, independent phase, short window
//   203 melodic     crisp transients, soft onset detector, laminar phase, standard window
// ("Mixed" transients are not used: in this library version they cancel a steady tone down to
// a tenth of its level.)
// The R3 engine has no transient, detector or phase settings; there the window follows the
// quality, and 201 still processes the channels together.
//
// Formants (offline): formant correction selects Rubber Band's "formant preserved" mode. A
// formant factor other than 1 is a separate shift of the spectral envelope, which only the R3
// engine can do: an offline "Good" run with such a factor uses the R3 engine with the short
// window instead of R2. (Real time sets the envelope shift directly, see ZtxKit.cpp.)
namespace ztx
{
using RBOptions = RubberBand::RubberBandStretcher::Options;

constexpr double minTimeFactor  = 0.01, maxTimeFactor  = 100.0;
constexpr double minPitchFactor = 1.0 / 16.0, maxPitchFactor = 16.0;

inline bool isKnownLambda (int lambda)    { return lambda >= 200 && lambda <= 203; }
inline bool isKnownQuality (int quality)  { return quality >= 300 && quality <= 303; }

inline bool hasFormantShift (double formantFactor)
{
    return formantFactor < 1.0 - 1.0e-9 || formantFactor > 1.0 + 1.0e-9;
}

// Whether a run at these settings uses the R3 engine.
inline bool usesFinerEngine (int quality, double formantFactor)
{
    return quality != 301 || hasFormantShift (formantFactor);
}

inline RBOptions formantOption (bool formantCorrection)
{
    using RB = RubberBand::RubberBandStretcher;
    return formantCorrection ? RB::OptionFormantPreserved : RB::OptionFormantShifted;
}

inline RBOptions optionsFor (int lambda, int quality, double formantFactor, bool formantCorrection)
{
    using RB = RubberBand::RubberBandStretcher;
    // The R3 engine shifts the envelope by a formant scale only in its "preserved" mode, so a
    // formant shift asks for that mode as well (with the scale set explicitly).
    RBOptions o = formantOption (formantCorrection || (usesFinerEngine (quality, formantFactor)
                                                         && hasFormantShift (formantFactor)));

    if (lambda == 201)
        o |= RB::OptionChannelsTogether;

    // Every render already runs on a worker of its own; the library's extra threads would only
    // add threads inside the host and unsynchronised rings no race checker can follow.
    if (quality == 300)
        o |= RB::OptionProcessRealTime | RB::OptionEngineFiner | RB::OptionThreadingNever
           | RB::OptionWindowShort;
    else if (usesFinerEngine (quality, formantFactor))
        o |= RB::OptionProcessOffline | RB::OptionEngineFiner | RB::OptionPitchHighQuality
           | (quality == 303 ? RB::OptionWindowStandard : RB::OptionWindowShort);
    else
        o |= RB::OptionProcessOffline | RB::OptionEngineFaster | RB::OptionThreadingNever
           | RB::OptionPitchHighQuality;

    if (! usesFinerEngine (quality, formantFactor))
    {
        switch (lambda)
        {
            case 201: o |= RB::OptionTransientsSmooth | RB::OptionPhaseLaminar; break;
            case 202: o |= RB::OptionTransientsCrisp | RB::OptionDetectorPercussive
                         | RB::OptionPhaseIndependent | RB::OptionWindowShort; break;
            case 203: o |= RB::OptionTransientsCrisp | RB::OptionDetectorSoft | RB::OptionPhaseLaminar; break;
            default:  o |= RB::OptionTransientsCrisp | RB::OptionDetectorCompound | RB::OptionPhaseLaminar; break;
        }
    }

    return o;
}

// Rubber Band's formant scale is relative to the pitch-shifted signal (0 = automatic: follow
// the pitch, or undo it when formants are preserved). The kit's formant factor is a shift of
// the envelope relative to where formant correction leaves it.
inline double formantScaleFor (double pitchFactor, double formantFactor, bool formantCorrection)
{
    if (! hasFormantShift (formantFactor))
        return 0.0;

    return formantCorrection ? formantFactor / pitchFactor : formantFactor;
}

} // namespace ztx
