/*
 * Synthesises drum one-shots, bass notes, two-bar loops and noise recordings as stereo buffers.
 * One-shots are computed frame by frame through render(), then levelled and faded by
 * finishOneShot(). Drum loops mix those same one-shots onto a sixteenth grid, and the keys loop
 * mixes FM notes; both use addWrapped(), which carries tails past the end back to the start so the
 * loop repeats without a break. Noise comes from generators with fixed seeds, so the number and
 * order of the draws are part of the result.
 */
#include "FactorySounds.h"
#include <cmath>

namespace factorysounds
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// The length is rounded to the nearest frame, and the buffer is cleared because a new AudioBuffer
// has undefined contents.
juce::AudioBuffer<float> makeBuffer (double seconds)
{
    juce::AudioBuffer<float> b (2, (int) std::lround (seconds * sampleRate));
    b.clear();
    return b;
}

// A mono voice written into both channels: voice (t in seconds, frame) gives each frame.
template <typename Voice>
juce::AudioBuffer<float> render (double seconds, Voice&& voice)
{
    auto b = makeBuffer (seconds);

    // The voice is called once per frame, in order. Voices that carry state, such as a noise
    // generator or a running phase, depend on that.
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const auto v = (float) voice ((double) i / sampleRate, i);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }

    return b;
}

// White noise from a fixed seed.
struct WhiteNoise
{
    explicit WhiteNoise (juce::int64 seed) : random (seed) {}
    // nextDouble() lies in 0 to 1, so this gives values from -1 up to, but not including, 1.
    double next() { return random.nextDouble() * 2.0 - 1.0; }
    juce::Random random;
};

// Scales both channels by the same gain, so the louder one reaches the peak and the stereo balance
// is kept.
void normalise (juce::AudioBuffer<float>& b, float peak)
{
    const float m = b.getMagnitude (0, b.getNumSamples());

    // A silent buffer is left alone, which avoids a division by zero.
    if (m > 0.0f)
        b.applyGain (peak / m);
}

// The last milliseconds ramp down, so a one-shot never ends in a click.
void fadeOut (juce::AudioBuffer<float>& b, double milliseconds)
{
    // A buffer shorter than the ramp is faded over its whole length, so the start index cannot
    // fall below zero.
    const int n = juce::jmin (b.getNumSamples(), (int) (milliseconds * 0.001 * sampleRate));
    b.applyGainRamp (b.getNumSamples() - n, n, 1.0f, 0.0f);
}

// Takes the buffer by value so that a rendered temporary can be passed straight in. The fade comes
// after the level is set, so the ramp ends at exactly zero.
juce::AudioBuffer<float> finishOneShot (juce::AudioBuffer<float> b, float peak)
{
    normalise (b, peak);
    fadeOut (b, 5.0);
    return b;
}

// Runs an IIR filter over a mono signal held in channel 0, into both channels.
void filterMono (juce::AudioBuffer<float>& b, const juce::IIRCoefficients& c)
{
    juce::IIRFilter f;
    f.setCoefficients (c);
    f.processSamples (b.getWritePointer (0), b.getNumSamples());
    b.copyFrom (1, 0, b, 0, 0, b.getNumSamples());
}

// Six detuned square waves: the metallic part of a hi-hat.
double metal (double t)
{
    // These are scaled by 2.7 below: 263 Hz becomes about 710 Hz and 845 Hz about 2282 Hz. Being
    // unrelated, they do not merge into one pitch.
    static const double freqs[] = { 263.0, 400.0, 421.0, 474.0, 587.0, 845.0 };
    double s = 0.0;

    for (int k = 0; k < 6; ++k)
        s += std::sin (twoPi * freqs[k] * 2.7 * t + 0.3 * k) >= 0.0 ? 1.0 : -1.0;

    // Six values of plus or minus 1 divided by 6 stay within -1 to 1.
    return s / 6.0;
}

// Both hats are this sound with another decay: 0.022 s for the closed one, 0.16 s for the open
// one. The 7 kHz high-pass keeps mainly the upper harmonics of the squares and the top of the
// noise.
juce::AudioBuffer<float> hat (double seconds, double decay, juce::int64 seed)
{
    WhiteNoise n (seed);
    auto b = render (seconds, [&] (double t, int) { return (0.6 * metal (t) + 0.5 * n.next()) * std::exp (-t / decay); });
    filterMono (b, juce::IIRCoefficients::makeHighPass (sampleRate, 7000.0, 0.9));
    return b;
}

// An electric-piano note: a two-operator FM tone with a bell-like attack, held for
// `held` seconds and then released.
double pianoNote (double t, double frequency, double held)
{
    // The modulation depth falls from 1.85 at the strike to 0.25, so the tone starts bright and
    // mellows.
    const double index = 1.6 * std::exp (-t / 0.3) + 0.25;
    const double tone = std::sin (twoPi * frequency * t + index * std::sin (twoPi * frequency * t));
    const double tine = 0.12 * std::sin (twoPi * 7.0 * frequency * t) * std::exp (-t / 0.03);
    // After the key is let go the note falls with a 60 ms time constant. keysGroove() renders 0.4
    // s beyond that point, by which time only about 0.1 % is left.
    const double release = t < held ? 1.0 : std::exp (-(t - held) / 0.06);
    return (tone + tine) * std::exp (-t / 1.4) * release;
}

// Equal temperament from note 69 at 440 Hz; note 57, an octave lower, gives 220 Hz.
double midiToHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

// Adds a sound into a loop at a frame, wrapping what runs past the end around to the start.
void addWrapped (juce::AudioBuffer<float>& loop, const juce::AudioBuffer<float>& sound, int start, float gain, float pan)
{
    const int n = loop.getNumSamples();
    // An equal-power pan from 0 (left) to 1 (right). With the factor sqrt2 below, the centre gives
    // sqrt(0.5) * sqrt(2) = 1 in both channels, so a centred sound keeps its gain.
    const float gains[2] = { gain * std::sqrt (1.0f - pan), gain * std::sqrt (pan) };

    for (int ch = 0; ch < 2; ++ch)
    {
        // A mono sound feeds both channels from its only one.
        const auto* src = sound.getReadPointer (juce::jmin (ch, sound.getNumChannels() - 1));
        auto* dst = loop.getWritePointer (ch);

        // The modulo wraps any overrun, even one longer than the loop. The start must not be
        // negative.
        for (int i = 0; i < sound.getNumSamples(); ++i)
            dst[(start + i) % n] += gains[ch] * src[i] * juce::MathConstants<float>::sqrt2;
    }
}

// One stroke of a drum loop. The pan runs from 0 (left) to 1 (right), as addWrapped() expects.
struct Hit
{
    Drum drum;
    int step;       // sixteenth of the two bars, 0..31
    float gain, pan;
};

juce::AudioBuffer<float> drumLoop (double bpm, const std::vector<Hit>& hits, float swing)
{
    // Indexed by the enum value, so the values of Drum must stay within 0 to 5. Each sound is
    // rendered once and reused for all its hits.
    juce::AudioBuffer<float> kit[6];
    for (auto d : allDrums)
        kit[(int) d] = drum (d);

    juce::AudioBuffer<float> loop (2, loopFrames (bpm));
    loop.clear();
    // A sixteenth lasts a quarter of 60 / bpm seconds: at 96 BPM that is 15 / 96 = 0.15625 s.
    const double sixteenth = 15.0 / bpm * sampleRate;

    for (const auto& h : hits)
    {
        // Swing delays the odd sixteenths by a fraction of a step. At 96 BPM a swing of 0.16 makes
        // them 0.025 s late.
        const double late = (h.step % 2 == 1) ? swing * sixteenth : 0.0;
        addWrapped (loop, kit[(int) h.drum], (int) std::lround (h.step * sixteenth + late), h.gain, h.pan);
    }

    // Overlapping hits add up beyond the level of a single one, so the level is set only after the
    // whole mix.
    normalise (loop, 0.89f);
    return loop;
}

juce::AudioBuffer<float> breakGroove()
{
    std::vector<Hit> hits;

    for (int bar = 0; bar < 2; ++bar)
    {
        const int o = bar * 16;

        // Steps count within the bar and o moves them to the second one, where step 13 becomes 29.
        for (int s : { 0, 6, 10 })
            hits.push_back ({ Drum::kick, o + s, 1.0f, 0.5f });
        if (bar == 1)
            hits.push_back ({ Drum::kick, o + 13, 0.7f, 0.5f });

        hits.push_back ({ Drum::snare, o + 4, 0.9f, 0.5f });
        hits.push_back ({ Drum::snare, o + 12, 0.95f, 0.5f });
        // Soft ghost strokes between the main snare hits on steps 4 and 12.
        for (int s : { 7, 15 })
            hits.push_back ({ Drum::snare, o + s, 0.22f, 0.45f });

        // The closed hat plays eighths, louder on the beat, and leaves step 14 to the open hat.
        for (int s = 0; s < 16; s += 2)
            if (s != 14)
                hits.push_back ({ Drum::closedHat, o + s, s % 4 == 0 ? 0.45f : 0.3f, 0.62f });
        hits.push_back ({ Drum::openHat, o + 14, 0.35f, 0.62f });

        hits.push_back ({ Drum::perc, o + 9, 0.3f, 0.35f });
    }

    return drumLoop (breakLoop.bpm, hits, 0.16f);
}

juce::AudioBuffer<float> houseGroove()
{
    std::vector<Hit> hits;

    for (int beat = 0; beat < 8; ++beat)
    {
        const int s = beat * 4;
        hits.push_back ({ Drum::kick, s, 1.0f, 0.5f });
        hits.push_back ({ Drum::openHat, s + 2, 0.4f, 0.58f });
        hits.push_back ({ Drum::closedHat, s + 1, 0.18f, 0.4f });
        hits.push_back ({ Drum::closedHat, s + 3, 0.22f, 0.6f });

        // Beats count from 0, so the odd ones are the second and fourth of each bar.
        if (beat % 2 == 1)
            hits.push_back ({ Drum::clap, s, 0.75f, 0.5f });
    }

    // Odd steps go to the right and even steps to the left.
    for (int s : { 3, 11, 14, 19, 27, 30 })
        hits.push_back ({ Drum::perc, s, 0.32f, s % 2 == 0 ? 0.3f : 0.7f });

    return drumLoop (houseLoop.bpm, hits, 0.0f);
}

// Four chords of A minor, two beats each, every one struck again just before its end.
juce::AudioBuffer<float> keysGroove()
{
    const double beat = 60.0 / keysLoop.bpm;
    const std::vector<std::vector<int>> chords { { 57, 60, 64, 67 }, { 53, 57, 60, 64 },
                                                 { 48, 55, 60, 64 }, { 55, 59, 62, 67 } };
    juce::AudioBuffer<float> loop (2, loopFrames (keysLoop.bpm));
    loop.clear();

    // Renders each note of a chord separately and mixes it in. Positions are in beats and are
    // turned into frames only at the end.
    const auto strike = [&] (const std::vector<int>& chord, double startBeat, double heldBeats, float gain)
    {
        const double held = heldBeats * beat;
        int k = 0;

        for (int note : chord)
        {
            const double f = midiToHz (note);
            // Each note a little later than the one below, and the chord spread across.
            auto voice = render (held + 0.4, [&] (double t, int) { return pianoNote (t, f, held); });
            // The fourth note comes 3 * 4 = 12 ms after the first, and the pans run from 0.35 to
            // 0.65.
            addWrapped (loop, voice, (int) std::lround ((startBeat * beat + 0.004 * k) * sampleRate),
                        gain, 0.35f + 0.1f * (float) k);
            ++k;
        }
    };

    for (int c = 0; c < 4; ++c)
    {
        // The two strikes fill the chord's two beats, 1.5 + 0.5, so four chords fill the eight
        // beats of the loop. The release of the last one wraps around to the start.
        strike (chords[(size_t) c], 2.0 * c, 1.5, 0.5f);
        strike (chords[(size_t) c], 2.0 * c + 1.5, 0.5, 0.3f);
    }

    normalise (loop, 0.85f);
    return loop;
}

// A one-pole low-pass run twice around a periodic signal: the second pass starts from the
// state the first ended in, so the result is periodic as well.
void circularLowPass (float* x, int n, double cutoff)
{
    const double a = std::exp (-twoPi * cutoff / sampleRate);
    // The second pass needs the unfiltered signal again, but the first has already overwritten x,
    // hence the copy.
    std::vector<float> input (x, x + n);
    double y = 0.0;

    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < n; ++i)
        {
            y = a * y + (1.0 - a) * input[(size_t) i];
            x[i] = (float) y;
        }
}

juce::AudioBuffer<float> hissNoise()
{
    auto b = makeBuffer (2.0);
    const int n = b.getNumSamples();

    for (int ch = 0; ch < 2; ++ch)
    {
        // A seed for each channel makes left and right independent, which gives the hiss its
        // width.
        WhiteNoise white (4001 + ch);
        std::vector<float> x ((size_t) n);
        for (auto& v : x)
            v = (float) white.next();

        // Mostly highs: the noise less a soft low-passed copy of itself.
        std::vector<float> low (x);
        circularLowPass (low.data(), n, 2500.0);
        auto* out = b.getWritePointer (ch);
        // Low frequencies pass through the copy almost unchanged, so about 1 - 0.7 = 0.3 of them
        // remains, while the highs stay nearly whole.
        for (int i = 0; i < n; ++i)
            out[i] = x[(size_t) i] - 0.7f * low[(size_t) i];

        circularLowPass (out, n, 12000.0);
    }

    normalise (b, 0.8f);
    return b;
}

juce::AudioBuffer<float> crackleNoise()
{
    auto b = makeBuffer (3.0);
    const int n = b.getNumSamples();
    // Both generators run on through the whole function: the right channel's bed continues where
    // the left one's ended. Adding, removing or reordering a draw changes everything after it.
    WhiteNoise bed (5003), events (5009);

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* out = b.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
            out[i] = (float) (0.01 * bed.next());
        circularLowPass (out, n, 3000.0);
    }

    // Short clicks of random size and sign, wrapped around the end like everything else.
    for (int e = 0; e < 180; ++e)
    {
        const int at = (int) ((events.next() * 0.5 + 0.5) * (n - 1));
        // Cubing r makes small clicks far more common than large ones: r = 0.5 gives a size of
        // 0.08 + 0.9 * 0.125 = 0.19, while the largest come near 0.98.
        const double r = events.next() * 0.5 + 0.5;
        const double size = (0.08 + 0.9 * r * r * r) * (events.next() < 0.0 ? -1.0 : 1.0);
        // A time constant of 0.15 to 0.75 ms, in frames. Each click runs for six of them, where
        // about 0.25 % of it is left.
        const double decay = (0.15 + 0.6 * (events.next() * 0.5 + 0.5)) * 0.001 * sampleRate;
        const float balance = (float) (0.5 + 0.3 * events.next());
        const int length = (int) (decay * 6.0);

        for (int k = 0; k < length; ++k)
        {
            // The first frame has the full size; the later ones are roughened by a random factor
            // between 0.2 and 1.
            const double v = size * std::exp (-k / decay) * (k == 0 ? 1.0 : 0.6 + 0.4 * events.next());
            b.addSample (0, (at + k) % n, (float) v * (1.0f - balance) * 2.0f);
            b.addSample (1, (at + k) % n, (float) v * balance * 2.0f);
        }
    }

    normalise (b, 0.8f);
    return b;
}

// Mains hum at 50 Hz with its harmonics: two seconds hold exactly 100 periods.
juce::AudioBuffer<float> humNoise()
{
    static const double amplitudes[] = { 1.0, 0.55, 0.4, 0.22, 0.16, 0.1, 0.07, 0.05 };
    auto b = render (2.0, [] (double, int i)
    {
        // Every partial is a whole multiple of 50 Hz, so all of them also end on a full period and
        // the recording repeats without a jump.
        const double phase = twoPi * 50.0 * i / sampleRate;
        double s = 0.0;
        for (int k = 0; k < 8; ++k)
            s += amplitudes[k] * std::sin ((k + 1) * phase + 0.7 * k);
        return s;
    });

    normalise (b, 0.8f);
    return b;
}
} // namespace

//==============================================================================
juce::String drumName (Drum d)
{
    // The names double as file names in the content folder, so changing one renames the WAV file.
    switch (d)
    {
        case Drum::kick:      return "Kick";
        case Drum::snare:     return "Snare";
        case Drum::clap:      return "Clap";
        case Drum::closedHat: return "Closed Hat";
        case Drum::openHat:   return "Open Hat";
        case Drum::perc:      return "Perc";
    }

    return {};
}

// Each call starts its generators from the same seeds, so a drum is the same whether it is written
// as a one-shot or mixed into a loop.
juce::AudioBuffer<float> drum (Drum d)
{
    switch (d)
    {
        case Drum::kick:
        {
            WhiteNoise click (1001);
            return finishOneShot (render (0.5, [&] (double t, int)
            {
                // 150 Hz falling to 48 Hz, with a click on top.
                const double phase = twoPi * (48.0 * t + 102.0 * 0.03 * (1.0 - std::exp (-t / 0.03)));
                // The phase above is the integral of the falling frequency 48 + 102 * exp(-t /
                // 0.03), which keeps the sweep smooth. The fall adds 102 * 0.03 = 3.06 cycles in
                // all.
                const double body = std::sin (phase) * std::exp (-t / 0.22);
                // The click is gone within a few milliseconds; tanh rounds off the peaks of the
                // sum.
                return std::tanh (1.6 * (body + 0.5 * click.next() * std::exp (-t / 0.0015)));
            }), 0.95f);
        }

        case Drum::snare:
        {
            WhiteNoise n (1002);
            double previous = 0.0;
            return finishOneShot (render (0.35, [&] (double t, int)
            {
                const double tone = (0.6 * std::sin (twoPi * 185.0 * t) + 0.35 * std::sin (twoPi * 330.0 * t)) * std::exp (-t / 0.05);
                const double white = n.next();
                // The difference from the previous frame favours the highs. It relies on frames
                // arriving in order and on previous being updated after it is read.
                const double bright = white - previous;
                previous = white;
                return 0.7 * tone + 0.8 * (0.5 * white + 0.5 * bright) * std::exp (-t / 0.11);
            }), 0.9f);
        }

        case Drum::clap:
        {
            WhiteNoise n (1003);
            auto b = render (0.45, [&] (double t, int)
            {
                // Three quick claps, then the room.
                static const double starts[] = { 0.0, 0.011, 0.022, 0.031 };
                // Finds the last start that is not after t: at 0.015 s this is k = 1, the clap
                // that began at 0.011 s.
                int k = 3;
                while (k > 0 && t < starts[k])
                    --k;
                const double since = t - starts[k];
                // The first three die within milliseconds; the fourth has a 0.12 s decay and forms
                // the tail.
                const double env = k < 3 ? std::exp (-since / 0.004) : std::exp (-since / 0.12);
                return n.next() * env;
            });
            // Filtering changes the level, so it comes before finishOneShot() sets the peak.
            filterMono (b, juce::IIRCoefficients::makeBandPass (sampleRate, 1300.0, 1.1));
            return finishOneShot (std::move (b), 0.9f);
        }

        case Drum::closedHat: return finishOneShot (hat (0.15, 0.022, 1004), 0.8f);
        case Drum::openHat:   return finishOneShot (hat (0.6, 0.16, 1005), 0.8f);

        case Drum::perc:
        {
            WhiteNoise click (1006);
            // Summed frame by frame because the pitch moves: it starts near 380 * 1.25 = 475 Hz
            // and settles at 380 Hz.
            double phase = 0.0;
            return finishOneShot (render (0.3, [&] (double t, int)
            {
                // A tuned wooden hit: its pitch settles quickly after the strike.
                phase += twoPi * 380.0 * (1.0 + 0.25 * std::exp (-t / 0.01)) / sampleRate;
                return std::sin (phase) * std::exp (-t / 0.07)
                     + 0.3 * std::sin (twoPi * 874.0 * t) * std::exp (-t / 0.03)
                     + 0.4 * click.next() * std::exp (-t / 0.001);
            }), 0.9f);
        }
    }

    return {};
}

juce::String bassName (Bass b)
{
    return b == Bass::sub ? "Sub Bass" : "Pluck Bass";
}

juce::AudioBuffer<float> bass (Bass kind)
{
    // Both basses are recorded at note 36, about 65.4 Hz.
    const double f = midiToHz (36);

    if (kind == Bass::sub)
        return finishOneShot (render (1.6, [f] (double t, int)
        {
            const double phase = twoPi * f * t;
            // A 4 ms rise avoids a click at the start. The sound is still at about 26 % of its
            // envelope when it ends, so it also needs the fade in finishOneShot().
            const double attack = juce::jmin (1.0, t / 0.004);
            return std::tanh (1.3 * (std::sin (phase) + 0.15 * std::sin (2.0 * phase))) * attack * std::exp (-t / 1.2);
        }), 0.9f);

    return finishOneShot (render (1.2, [f] (double t, int)
    {
        // A band-limited sawtooth whose upper harmonics die away first.
        const double phase = twoPi * f * t;
        double s = 0.0;
        // 24 harmonics reach about 1570 Hz. Harmonic k fades at a rate of 1.5 * k, so the 24th
        // dies 24 times as fast as the first.
        for (int k = 1; k <= 24; ++k)
            s += std::sin (k * phase) / k * std::exp (-t * k * 1.5);
        const double attack = juce::jmin (1.0, t / 0.003);
        return s * attack * std::exp (-t / 0.6);
    }), 0.9f);
}

// The length of eight beats, 5 seconds at 96 BPM. The renderers and the check in
// PresetBuilder::begin() both use it, so they agree to the frame.
int loopFrames (double bpm)
{
    return (int) std::lround (8.0 * 60.0 / bpm * sampleRate);
}

// Chooses the groove by name; a loop with any other name gets the keys.
juce::AudioBuffer<float> loop (const Loop& l)
{
    if (l.name == breakLoop.name)
        return breakGroove();

    if (l.name == houseLoop.name)
        return houseGroove();

    return keysGroove();
}

// Names both the WAV file and the choice stored in a preset, so the two must stay equal.
juce::String noiseName (Noise n)
{
    switch (n)
    {
        case Noise::hiss:    return "Tape Hiss";
        case Noise::crackle: return "Vinyl Crackle";
        case Noise::hum:     return "Mains Hum";
    }

    return {};
}

juce::AudioBuffer<float> noise (Noise n)
{
    switch (n)
    {
        case Noise::hiss:    return hissNoise();
        case Noise::crackle: return crackleNoise();
        case Noise::hum:     return humNoise();
    }

    return {};
}
} // namespace factorysounds
