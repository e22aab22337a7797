#pragma once

#include "engine/sample/Sample.h"
#include <mutex>
#include "engine/stretch/StretchEngine.h"
#include "engine/RealtimeAsyncUpdater.h"

// Renders the whole loop at the project tempo, speed, pitch and formant on a worker and
// publishes the result as the loop's stretched audio, so voices need not stretch in real
// time. Every start asks a running render to stop; only the newest render's result is
// published and only its finish is announced: a render that a newer start or a newer
// restart request has superseded publishes nothing. A start and a publication never
// overlap (one lock), so a render cannot announce itself after a newer start was told.
//
// Restart requests (setting changes, from any thread, the audio thread included) are
// coalesced: at most one restart per minRestartIntervalMs, and the newest settings always
// get one, so a moving control or tempo does not restart the render for every step.
//
// A start needs no message thread (a state load on a host's thread starts the render of its
// loop there). Where the starting thread must not start it (the host's audio thread: a start
// may make the worker's thread and allocates), startElsewhere hands the start to the stretch's
// own starter thread, which waits for such starts from its construction to its end. New audio
// that finds the render in flight or in place made of the same audio at the same settings
// leaves it as it is: a change that is told twice (at once by the thread of a load, later on
// the message thread) renders once, and the notes started meanwhile keep their path.
//
// Whether the stretched audio in place is the one to play is a question of state, not of
// notices: isCurrent() compares what the newest render was made of with the loop's audio and
// settings as they are now, and waitForCurrentRender() has the render for them made (or waits
// for the one in flight), whoever started it or is about to, whatever came before.
class OfflineZTXStretch : public Sample::Listener,
                          public ZTXStretcherCallback,
                          private juce::AsyncUpdater
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        // On the worker, once the stretched audio is in the sample.
        virtual void stretchFinished (Sample*, OfflineZTXStretch*) {}
        // The same, later, on the message thread.
        virtual void stretchFinishedAsync (Sample*, OfflineZTXStretch*) {}
        // A render was queued; told on the thread that started it, before it is queued.
        virtual void stretchStarted (Sample*, OfflineZTXStretch*) {}
    };

    explicit OfflineZTXStretch (Sample& loopSample);
    ~OfflineZTXStretch() override;

    void addListener (Listener* l)    { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }
    int getNumListeners() const       { return listeners.size(); }

    void setQuality (int quality) noexcept  { settings.quality = quality; }
    int getQuality() const noexcept         { return settings.quality.load(); }
    void setLambda (int lambda) noexcept    { settings.lambda = lambda; }
    int getLambda() const noexcept          { return settings.lambda.load(); }
    bool isArmed() const noexcept           { return armed.load(); }
    // How far the running render is (0..1), for the editor's progress bar; any thread.
    float getProgress() const noexcept      { return progress.load(); }

    // Any thread but the audio thread: queues a render of the loop as it now is.
    void start();
    // Any thread but the audio thread: the sample's audio is new (or newly told): arms the
    // stretcher and renders it, unless a render of that audio at these settings is in flight
    // or in place (sampleChanged does the same).
    void startForNewAudio();
    // Any thread, the audio thread included (no lock, no allocation, no message): the starter
    // thread renders the loop at the settings it has then, unless the render in flight or in
    // place stands for them already; forNewAudio arms the stretcher first, as startForNewAudio
    // does. A wait (waitWhileRendering) counts the start as in flight until it is made.
    void startElsewhere (bool forNewAudio) noexcept;
    // Any thread (parameter callbacks may run on the audio thread; no lock, no allocation,
    // no message): the render restarts on the message thread, coalesced as above.
    void requestStart() noexcept;
    bool isRestartPending() const noexcept { return restarter.isRealtimeUpdatePending(); }

    static constexpr double minRestartIntervalMs = 100.0;

    // Whether the newest render started, or a start handed to the starter thread, has not
    // ended yet (any thread).
    bool isRendering() const noexcept { return inFlight.load() != 0 || handOffsMade.load() != handOffs.load(); }
    // Sleeps until the newest render started, and every start handed to the starter thread, have
    // ended (published, superseded, failed or stopped); true when they have. It gives up once
    // the render has not advanced for stallMs: a render advances at every pull of the stretch
    // kit, so a long loop is waited for as long as its render goes on. Before its first pull
    // the kit reads and studies the whole loop, which the bound allows for in proportion to the
    // loop's length (studyMsPerLoopSecond). Any thread: no lock, no allocation, so an offline
    // block may wait here.
    bool waitWhileRendering (int stallMs = renderStallMs) noexcept;
    // A render's pulls take milliseconds; a wait allows half a minute between two of them (a
    // worker held off its core on a loaded machine) before it counts the render as stalled.
    static constexpr int renderStallMs = 30000;
    // The study before the first pull took up to 8.4 ms per second of loop alone (a 25-minute
    // loop, the longest a render gives, at the "Good" quality: 12.6 s; "Best": 3.4 s), on a
    // machine that builds beside it; the bound allows twelve times that.
    static constexpr int studyMsPerLoopSecond = 100;

    // Whether the stretched audio in place stands for the loop's audio at the settings it has now:
    // it is their finished render (rendered), or they render nothing (no audio, not armed, factors
    // that give no result; the last result stays: nothingToRender), or neither (no). The thread
    // that renders a block, inside it (the loop's audio does not change meanwhile). No allocation;
    // where a start or a finish holds the lock just then, the answer is no, unless mayWaitForLock
    // (they hold it briefly: an offline block may wait for it).
    enum class Current { no, rendered, nothingToRender };
    Current current (bool mayWaitForLock = false) noexcept;
    // Whether nothing is left to render for the loop as it is now (current() is not `no`).
    bool isCurrent() noexcept { return current() != Current::no; }
    // The thread that renders an offline block, inside it: until the stretch is current, hands
    // the start of the render for the loop as it is now to the starter thread (which leaves a
    // render in flight or in place for the same audio and settings as it is) and waits for it as
    // waitWhileRendering does. A render that a newer request superseded is followed by the next;
    // a render given up on as stalled is not waited for again. Returns current() then.
    Current waitForCurrentRender (int stallMs = renderStallMs) noexcept;

    // Stops a running render and waits for it; nothing is announced afterwards.
    void stopAndWait();

    // The factors a render would use now, from the sample's values.
    StretchEngine::Settings currentSettings() const;

    void sampleLoadStarted (Sample&) override;
    void sampleChanged (Sample&) override;

    void stretchComplete() override;
    void triggerUpdate() override;

private:
    class StretchJob;
    class Starter;
    struct Restarter : veltrin::RealtimeAsyncUpdater
    {
        explicit Restarter (OfflineZTXStretch& o) : owner (o) {}
        void handleRealtimeUpdate() override { owner.restartWhenDue(); }
        OfflineZTXStretch& owner;
    };

    void handleAsyncUpdate() override;
    void restartWhenDue();
    // The worker's end of a render: publishes and announces it when it is still the newest
    // (true when it did).
    bool finishRender (juce::AudioBuffer<float>&& result, double rate, int jobGeneration);
    // Starts a render, where unlessCurrent is set only when none stands for the sample's audio
    // and settings already; false when there is nothing to render (no audio, not armed, absurd
    // factors).
    bool startRender (bool unlessCurrent);
    // The worker's job ended, whatever became of it; a render that published nothing is
    // no render in place.
    void renderEnded (int jobGeneration, bool published);
    // The starter thread's loop: makes the starts handed to it until it is asked to end.
    void runStarter();
    // Something a wait looks at changed: wakes the waits.
    void tellWaiters() noexcept;

    Sample& sample;
    std::atomic<bool> armed { false };
    std::atomic<int> generation { 0 };
    // Restart requests so far; the newest render covers those made before a start read its
    // settings (under startLock).
    std::atomic<int> requests { 0 };
    int coveredRequests = 0;
    // What the newest render is made of, while it stands for them (under startLock): null
    // once it was stopped or ended without a result.
    SampleAudio::Ptr renderedAudio;
    StretchEngine::Settings renderedSettings;
    // The audio and settings of the newest start that found nothing to render, since the last
    // render started (under startLock).
    SampleAudio::Ptr refusedAudio;
    StretchEngine::Settings refusedSettings;
    // The generation of a render that a wait gave up on as stalled (-1: none).
    std::atomic<int> abandonedGeneration { -1 };
    // 1 from a start until the newest render's job ends.
    std::atomic<int> inFlight { 0 };
    // Counts the ends of renders and of handed starts (a futex word the waits sleep on), and the
    // steps of the renders (each pull of the kit).
    std::atomic<int> changes { 0 }, advances { 0 };
    // Starts handed to the starter thread and those it made (handOffs is the futex word it
    // sleeps on); the kinds asked for since it last looked.
    std::atomic<int> handOffs { 0 }, handOffsMade { 0 }, handOffKinds { 0 };
    enum HandOffKind { unlessCurrentKind = 1, newAudioKind = 2 };
    std::atomic<double> lastStartMs { -1.0e9 };
    // What a wait allows the newest render for its study (studyMsPerLoopSecond).
    std::atomic<int> studyAllowanceMs { 0 };
    // Starts one at a time, from whichever thread; taken before startLock.
    std::mutex startCallLock;
    std::mutex startLock;
    std::atomic<float> progress { 1.0f };
    struct { std::atomic<int> lambda { ZtxLambdaMelodic }, quality { ZtxQualityGood }; } settings;
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;
    std::unique_ptr<juce::ThreadPool> pool;
    Restarter restarter { *this };
    std::unique_ptr<Starter> starter;

    JUCE_DECLARE_NON_COPYABLE (OfflineZTXStretch)
};
