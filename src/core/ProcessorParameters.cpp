// The processor's parameter set. The identifiers, ranges and the order of
// registration are part of every saved state and of the host's parameter list.
#include "VeltrinCutwynAudioProcessor.h"
#include "Identifiers.h"

using namespace veltrin;

namespace
{
    using T = TymoAudioParameter;
}

// Registration order is the only sequence here that other code depends on: a parameter must exist
// before anything looks it up by identifier. Several methods use the result of getParameter
// without a null check, such as stateLoaded with "samplerSemitone" and tempoChanged with "folBPM",
// so removing or renaming one of those breaks them at run time, not at compile time.
void VeltrinCutwynAudioProcessor::registerParameters()
{
    auto& s = pluginState;
    // Hands back the pointer it registered, so value strings or a listener can be chained onto the
    // same statement. The two flags are passed on in the order quiet, hidden.
    auto add = [&s] (TymoAudioParameter* p, bool quiet = false, bool hidden = false) { s.addParameter (p, quiet, hidden); return p; };

    // Slice and playback settings.
    add (new PercentParameter ("sAtt", "Fade In", 0.001f, 0.001f, 0.5f, 0.0f, 1.0f));
    add (new PercentParameter ("sDec", "Fade Out", 0.001f, 0.001f, 0.5f, 0.0f, 1.0f));
    add (new StringListParameter ("stretchAlgo", "Stretch Mode", 3.0f, lists.stretchAlgorithms, 10));
    add (new StringListParameter (ids::sliceMode, "Slice Mode", 4.0f, lists.sliceModes, 14), true);
    add (new OnOffParameter ("folBPM", "Sync to Project BPM", true));
    add (new T ("speed", "Stretch", 1.0f, 0.0f, 2.0f, 1.0f, 1.0f))->setValueStrings (lists.stretchSpeeds);
    // A plain parameter with value strings counts from 0: the range 0 to 3 covers four choices,
    // and the default 1 is the second.
    add (new T ("gloFXRack", "Effect Rack", 1.0f, 0.0f, 3.0f, 1.0f, 1.0f))->setValueStrings (lists.rackRouting);
    // The same routing list as above, but a list parameter counts from 1: the default 3 is the
    // third choice, which "gloFXRack" would hold as 2. A value copied between the two kinds needs
    // that offset of one.
    add (new StringListParameter ("drumFXRack", "Drum FX Rack", 3.0f, lists.rackRouting, 4));
    add (new StringListParameter ("sampFXRack", "Bass FX Rack", 4.0f, lists.rackRouting, 4));
    // Listening here drives the pitch link. With the link on, controlValueChanged adds the
    // distance dragged to the bass semitone held at the start: pitch from 0 to 3 with the bass at
    // 5 gives 8, and with the bass at 11 it stops at 12. That limit is written out there as -12 to
    // 12, so a change of either range has to be made there too.
    add (new T ("pitch", "Pitch Shift Semitones", 0.0f, -12.0f, 12.0f, 1.0f, 1.0f))->addListener (this);
    add (new T ("formantShift", "Formant Shift Semitones", 0.0f, -12.0f, 12.0f, 1.0f, 1.0f));
    add (new T (ids::sliceThresh, "Threshold", 0.3f, 0.001f, 1.0f, 0.001f, 0.5f), true);
    // Registered both quiet and hidden, like "slicePitch" below. Neither has the processor as a
    // listener here, so the pitch link does not follow them.
    add (new T ("sliceDetune", "Pitch Shift Cents", 0.0f, -100.0f, 100.0f, 1.0f, 1.0f), true, true);
    add (new T ("slicePitch", "Pitch Shift Semitones", 0.0f, -12.0f, 12.0f, 1.0f, 1.0f), true, true);
    add (new T ("numVoices", "Voices", 2.0f, 1.0f, 8.0f, 0.0f, 1.0f));
    add (new SecondsParameter ("att", "Attack", 0.001f, 0.0f, 4.0f, 0.0f, 0.5f));
    add (new SecondsParameter ("rel", "Release", 0.01f, 0.01f, 8.0f, 0.0f, 0.5f));
    add (new PercentParameter ("gate", "Gate", 0.0f, 0.0f, 1.0f, 0.0f, 1.0f));
    add (new OnOffParameter ("loop", "Loop", false));
    add (new OnOffParameter ("reverse", "Reverse", false));
    add (new OnOffParameter ("perserveForm", "Formant", true));
    add (new OnOffParameter ("playToEnd", "PlayToEnd", true));
    add (new DecibelsParameter ("gain", "Sample Gain", -3.0f, -36.0f, 6.0f, 0.0f));

    // Pattern lengths.
    add (new T ("drumNumBeats", "Drum Seq Beats", 8.0f, 1.0f, 16.0f, 1.0f, 1.0f));
    add (new T ("sampleSeqNumBeats", "Bass Seq Beats", 8.0f, 1.0f, 32.0f, 1.0f, 1.0f));
    add (new T ("sliceSeqNumBeats", "Slice Seq Beats", 8.0f, 1.0f, 32.0f, 1.0f, 1.0f));
    add (new T ("playlistNumBeats", "Playlist Bars", 16.0f, 4.0f, 128.0f, 1.0f, 1.0f));

    // Drum pads.
    for (int i = 1; i <= 10; ++i)
        add (new DecibelsParameter (ids::drumPad (i) + "level", "Drum" + juce::String (i) + " Gain", -6.0f, -36.0f, 3.0f, 0.0f));
    // Each property has its own loop over the pads, so the list runs through ten gains, then ten
    // pans, and so on. Merging the loops would put Drum1 Pan straight after Drum1 Gain and move
    // nearly all the pad parameters.
    for (int i = 1; i <= 10; ++i)
        add (new MixParameter (ids::drumPad (i) + "panVal", "Drum" + juce::String (i) + " Pan", 0.5f, 0.0f));
    for (int i = 1; i <= 10; ++i)
        add (new T (ids::drumPad (i) + "pitch", "Drum" + juce::String (i) + " Pitch", 0.0f, -12.0f, 12.0f, 1.0f, 1.0f));
    for (int i = 1; i <= 10; ++i)
        add (new OnOffParameter (ids::drumPad (i) + "Side", "D" + juce::String (i) + " Side", false));

    // Bass samplers, master and modes.
    add (new DecibelsParameter ("samplerLevel", "Bass Seq Gain", -6.0f, -36.0f, 3.0f, 0.0f));
    add (new MixParameter ("samplerPan", "Bass Pan", 0.5f, 0.0f));
    // The listener keeps the link's origin current: a bass semitone set by other means becomes the
    // new starting point, while a value equal to the one the link last wrote is ignored.
    add (new T ("samplerSemitone", "Bass Semitone", 0.0f, -12.0f, 12.0f, 1.0f, 1.0f))->addListener (this);
    add (new T ("samplerFine", "Bass cents", 0.0f, -100.0f, 100.0f, 1.0f, 1.0f));
    add (new DecibelsParameter ("sideThresh", "Bass SideChain Thresh", -3.0f, -36.0f, 0.0f, 0.0f));
    add (new MilliSecondsParameter ("sideRel", "Bass SideChain Release", 20.0f, 4.0f, 1500.0f, 0.0f, 0.5f));
    add (new OnOffParameter ("sideOnOff", "Bass SideChain", false));
    add (new DecibelsParameter (ids::masterGain, "Master Gain", -0.3f, -24.0f, 3.0f, 0.0f));
    add (new DecibelsParameter ("drumSeqGain", "Drum Seq Gain", -3.0f, -24.0f, 3.0f, 0.0f));
    // Its value is the mode as a list item counted from 1: the default is the pattern mode
    // the instrument starts in, which a host shows before any state is loaded.
    add (new StringListParameter (ids::playMode, "Play Mode", 1.0f, lists.playModes, 2));

    // The standalone program's tempo, then the four racks' parameter sets, so that the
    // host lists the processor's first parameters, the racks, then the rest.
    s.addStringParameter (ids::appBpm, "120");
    // A change of this text reaches stringValueChanged, which parses it and calls setAppTempo in
    // standalone mode only.
    s.addStringParameterListener (ids::appBpm, this);
    addEffectRackParameters();

    add (new DecibelsParameter ("previewLevel", "Preview Gain", -6.0f, -36.0f, 3.0f, 0.0f), true, true);

    // Drum reverb, rack ping-pong switches and the rest.
    for (int i = 1; i <= 10; ++i)
        add (new T (ids::drumPad (i) + "VerbVal", "Drum" + juce::String (i) + " Verb Amount", 0.0f, 0.0f, 1.0f, 0.0f, 1.0f));
    add (new MilliSecondsParameter ("drumVerbPre", "Drum Verb PreDelay", 10.0f, 0.0f, 300.0f, 1.0f, 0.5f));
    add (new PercentParameter ("drumVerbSize", "Drum Verb Size", 0.6f, 0.1f, 1.0f, 0.0f, 1.0f));
    // The inversion is set through a local pointer before the parameter is registered.
    auto* damping = new FrequencyParameter ("drumVerbDamp", "Drum Verb Damping", 7000.0f, 1200.0f, 12000.0f, 0.0f);
    damping->setInverted (true);
    add (damping);
    add (new PercentParameter ("drumVerbWidth", "Drum Verb Width", 0.5f, 0.0f, 1.0f, 0.0f, 1.0f));
    for (auto& prefix : ids::rackPrefixes)
        add (new OnOffParameter (prefix + ids::pingPong, prefix + " PingPong", false));
    add (new StringListParameter ("key", "Key", 1.0f, lists.keys, 13));
    add (new StringListParameter ("scale", "Scale", 1.0f, lists.scales, 50));
    // Comes after the rack sets and the ping-pong switches, so the racks find all of their
    // parameters registered. The ones added below do not exist yet at this point.
    racks.bindToParameters (s);
    add (new StringListParameter ("drumPlayback", "Drum Playback", 2.0f, lists.drumPlayback, 3));
    add (new PercentParameter ("drumSwing", "Drum Swing", 0.0f, 0.0f, 1.0f, 0.0f, 1.0f));
    add (new OnOffParameter ("playListLoop", "Playlist Loop", true));
    // Off matches the 0 that keepModeParametersInStep shows for an open latch; from the host, any
    // value other than 0 counts as on.
    add (new OnOffParameter (ids::latch, "Latch", false));
}

// Each rack gets its complete set before the next one starts. A set holds 75 numeric parameters
// (20 for the slots, 39 settings, 16 spares), so a given setting sits 75 places further on in the
// next rack.
void VeltrinCutwynAudioProcessor::addEffectRackParameters()
{
    for (auto& prefix : ids::rackPrefixes)
        addRackParameters (prefix);
}

// The prefix starts both the identifier and the displayed name, which keeps the four sets apart.
// The ping-pong switches belong to the racks too but are registered later by registerParameters;
// moving them in here would shift what follows.
void VeltrinCutwynAudioProcessor::addRackParameters (const juce::String& prefix)
{
    auto& s = pluginState;
    // Unlike the helper in registerParameters, this one takes no flags: rack parameters are
    // neither quiet nor hidden.
    auto add = [&s] (TymoAudioParameter* p) { s.addParameter (p, false, false); return p; };
    const auto& P = prefix;

    // Ten effect selectors come first, then ten switches, so slot 1's switch is ten places after
    // its selector. Slots start on the first list item and switched off.
    for (int n = 1; n <= 10; ++n)
        add (new StringListParameter (P + "fxS" + juce::String (n) + "fx", P + " S" + juce::String (n) + " Effect",
                                      1.0f, lists.effectTypes, 30));
    for (int n = 1; n <= 10; ++n)
        add (new OnOffParameter (P + "fxS" + juce::String (n) + "On", P + " S" + juce::String (n) + " On", false));

    add (new PercentParameter (P + "distAmt", P + " Boost", 0.0f, 0.0f, 1.0f));
    add (new T (P + "compRatio", P + " Comp Ratio", 0.0f, 0.0f, 2.0f, 1.0f, 1.0f));
    // The value is a position in this list, not the ratio: 0 shows "2", 1 shows "4" and 2 shows
    // "10". Adding a ratio means widening the range above as well.
    s.getParameter (P + "compRatio")->setValueStrings ({ "2", "4", "10" });
    add (new DecibelsParameter (P + "compThresh", P + " Comp Thresh", 0.0f, -45.0f, 0.0f));
    add (new DecibelsParameter (P + "compMakeUp", P + " Comp Makeup", 0.0f, 0.0f, 24.0f));
    add (new T (P + "dspe", P + " Delay Rate", 10.0f, 0.0f, 18.0f, 1.0f, 1.0f));
    // The value is one of 19 whole steps from 0 to 18, not a time. The type gets the state's tempo
    // along with it, and is set by identifier, so the parameter has to be registered first.
    s.getParameter (P + "dspe")->setType (new BeatFractionParameterType (s.getTempo()));
    add (new PercentParameter (P + "dfee", P + " Delay Feedback", 0.5f, 0.0f, 0.8f));
    add (new DecibelsParameter (P + "dmix", P + " Delay Gain", -3.0f, -24.0f, 3.0f));
    add (new FrequencyParameter (P + "dDamp", P + " Delay Damping", 8000.0f, 1500.0f, 18000.0f));
    add (new PercentParameter (P + "dMod", P + " Delay Detune", 0.0f, 0.0f, 0.5f));
    add (new FrequencyParameter (P + "dLcut", P + " Delay Lowcut", 20.0f, 20.0f, 5000.0f));
    add (new MilliSecondsParameter (P + "verbPreDelay", P + " Verb PreDelay", 10.0f, 0.0f, 300.0f, 1.0f, 0.5f));
    add (new PercentParameter (P + "verbSize", P + " Verb Size", 0.6f, 0.1f, 1.0f));
    add (new FrequencyParameter (P + "verbHighcut", P + " Verb Highcut", 12000.0f, 1000.0f, 21000.0f));
    add (new FrequencyParameter (P + "verbDamp", P + " Verb Damping", 7000.0f, 1200.0f, 12000.0f));
    add (new PercentParameter (P + "verbWidth", P + " Verb Width", 0.5f, 0.0f, 1.0f));
    add (new MixParameter (P + "verbMix", P + " Verb Mix", 0.3f));
    add (new FrequencyParameter (P + "chorRate", P + " Chorus Rate", 0.14f, 0.01f, 4.0f));
    add (new MilliSecondsParameter (P + "chorDepth", P + " Chorus Depth", 5.0f, 0.0001f, 20.0f, 0.1f, 0.5f));
    add (new PercentParameter (P + "chorMix", P + " Chorus Mix", 0.5f, 0.0f, 0.5f));
    add (new FrequencyParameter (P + "chorLowpass", P + " Chorus Lowpass", 200.0f, 20.0f, 5000.0f));
    // "---" stands for no recording. stringValueChanged recognises this name by joining prefix and
    // suffix in the same way, then has setNoiseSample load or clear the rack's recording.
    s.addStringParameter (P + ids::analogNoise, "---");
    add (new DecibelsParameter (P + "anaNoiseGain", P + " Noise Gain", -46.0f, -46.0f, -6.0f));
    add (new PercentParameter (P + "flutDepth", P + " Flutter Depth", 0.0f, 0.0f, 1.0f));
    add (new FrequencyParameter (P + "flutRate", P + " Flutter Rate", 1.0f, 1.0f, 8.0f));
    add (new PercentParameter (P + "wowDepth", P + " Wow Depth", 0.0f, 0.0f, 1.0f));
    add (new FrequencyParameter (P + "wowRate", P + " Wow Rate", 1.0f, 0.5f, 8.0f));
    // Identifier and label differ: "lowcut" is shown as Highcut and "highcut" below as Lowcut.
    // Saved states go by the identifier, users by the label. Each default sits at an end of its
    // range, 20000 here and 50 there.
    add (new FrequencyParameter (P + "lowcut", P + " Highcut Cutoff", 20000.0f, 50.0f, 20000.0f));
    add (new PercentParameter (P + "lowRes", P + " Highcut Res", 0.0f, 0.0f, 0.95f));
    add (new FrequencyParameter (P + "highcut", P + " Lowcut Cutoff", 50.0f, 50.0f, 20000.0f));
    add (new PercentParameter (P + "highRes", P + " Lowcut Res", 0.0f, 0.0f, 0.95f));
    add (new DecibelsParameter (P + "clipThresh", P + " Clip Thresh", -1.0f, -6.0f, 0.0f));
    add (new DecibelsParameter (P + "clipGain", P + " Clip Gain", 1.0f, -6.0f, 6.0f));
    add (new T (P + "inflaPos", P + " Saturate Pos", 0.5f, 0.25f, 2.0f, 0.0f, 1.0f));
    add (new T (P + "inflaNeg", P + " Saturate Neg", 0.5f, 0.25f, 2.0f, 0.0f, 1.0f));
    add (new DecibelsParameter (P + "lowGain", P + " Low Gain", 0.0f, -24.0f, 24.0f));
    add (new DecibelsParameter (P + "lowThresh", P + " Low Threshold", 0.0f, -24.0f, 0.0f));
    add (new DecibelsParameter (P + "midGain", P + " Mid Gain", 0.0f, -24.0f, 24.0f));
    add (new DecibelsParameter (P + "midThresh", P + " Mid Threshold", 0.0f, -24.0f, 0.0f));
    add (new DecibelsParameter (P + "highGain", P + " High Gain", 0.0f, -24.0f, 24.0f));
    add (new DecibelsParameter (P + "highThresh", P + " High Threshold", 0.0f, -24.0f, 0.0f));

    // These spares share one label and differ only in identifier, "sp1" to "sp16". They still take
    // up places: dropping them would move the next rack's parameters up by 16, and those after the
    // last rack by 64.
    for (int n = 1; n <= 16; ++n)
        add (new T (P + "sp" + juce::String (n), P + " Not Used", 0.0f, 0.0f, 1.0f, 0.0f, 1.0f));
}
