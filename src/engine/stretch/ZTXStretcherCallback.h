#pragma once

// What an offline render reports to its owner when it has finished and its result is in place:
// first the finished notice on the rendering thread, then a request for the asynchronous notice
// on the message thread.
class ZTXStretcherCallback
{
public:
    virtual ~ZTXStretcherCallback() = default;

    virtual void stretchComplete() = 0;
    virtual void triggerUpdate() = 0;
};
