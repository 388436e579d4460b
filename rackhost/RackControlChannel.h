#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The rack process's non-real-time control line: one end of a socket pair, carrying messages
    framed as a 32-bit length (host byte order: both ends are on one machine) followed by that
    many bytes of UTF-8 JSON. Requests and answers are JSON objects; a plug-in state travels as
    base64 text in one.

    Messages (host → rack process; every answer carries "ok", and "error" when it is false):
      {"op":"load","path":…,"sampleRate":…,"blockSize":…}  loads the plug-in into both slots
                  → "name", "inputs", "outputs", "programs", "parameters", "latency", "tail"
      {"op":"describe","slot":s}  → "name", "parameters" (index, id, name, label, default,
                  value, steps, discrete, automatable), "programs" (names), "inputs", "outputs",
                  "acceptsMidi", "hasEditor", "currentProgram", "latency", "tail"
      {"op":"prepare","slot":s,"sampleRate":…,"blockSize":…}
      {"op":"getState","slot":s}                → "state"
      {"op":"setState","slot":s,"state":…}
      {"op":"getParameter","slot":s,"index":i}  → "value"
      {"op":"setParameter","slot":s,"index":i,"value":v}
      {"op":"getProgram","slot":s}              → "program"
      {"op":"setProgram","slot":s,"program":p}
      {"op":"setBusLayout","slot":s,"inputs":n,"outputs":n}  (1 mono, 2 stereo)
      {"op":"latency","slot":s}                 → "samples"
      {"op":"tail","slot":s}                    → "seconds"
      {"op":"reset","slot":s}
      {"op":"openEditor","slot":s,"scale":f,"parent":w}  makes the slot's editor (closing one
                  already open) in a window inside the X11 window w (0 or none: a top-level
                  window of the rack process) → "window" (its X11 id), "width", "height"
                  (the display's pixels)
      {"op":"editorScale","slot":s,"scale":f}   → "window", "width", "height"
      {"op":"closeEditor","slot":s}
      {"op":"ping","ping":n}   posted without an id; the rack process's message thread
                  answers it with the event {"event":"pong","ping":n} once it gets to it, so
                  a host that never waits for it learns that thread still runs (the slots'
                  threads answer the blocks on their own, whatever it does)
      {"op":"quit"}

    Events (rack process → host, unasked, without an id; RackSlotEvents lists the plug-in's)
    may come between any two frames; call() and dispatchEvents() hand them to onEvent. The
    editor's, so a host that posts its editor requests without waiting learns their outcome:
      {"event":"editorOpened","slot":s,"parent":w,"window":…,"width":…,"height":…}
      {"event":"editorFailed","slot":s,"parent":w,"error":…}
      {"event":"editorResized","slot":s,"width":…,"height":…}   the editor changed its size,
                  and after every editorScale
      {"event":"editorClosed","slot":s}   the rack process closed it (its top-level window's
                  close button), not asked to
    and the message thread's answer to a ping:
      {"event":"pong","ping":n}   carries the ping's number back; it has no slot and no id

    Thread contract: one thread sends and receives on each end at a time; onEvent is called on
    the thread that calls call() or dispatchEvents(). */
class RackControlChannel
{
public:
    enum class Received { message, timedOut, closed, malformed };

    /** The largest frame accepted (a plug-in state of tens of megabytes fits). */
    static constexpr juce::uint32 maxFrameBytes = 64u * 1024u * 1024u;

    RackControlChannel() = default;
    ~RackControlChannel();

    /** Host side: makes the socket pair (closing one made before); the rack process's end is
        getRemoteDescriptor(). */
    bool create (juce::String& error);

    /** Rack-process side: takes ownership of an inherited end. */
    void attach (int descriptor);

    int getRemoteDescriptor() const noexcept   { return remote; }

    /** Closes the rack process's end in this process, once the child has its copy. */
    void closeRemote();

    /** Closes this end: the rack process sees the line closed and ends. */
    void close();

    /** Writes one message; false when the other end is gone, or when it has not taken the
        whole message within timeoutMs (-1: wait as long as it takes). A message cut short
        leaves the line unusable: the rack process is then ended. */
    bool send (const juce::var& message, int timeoutMs = -1);

    /** Reads one message, waiting up to timeoutMs (-1: for ever). */
    Received receive (juce::var& message, int timeoutMs);

    /** send, then receive the answer within timeoutMs. An undefined var when none came.
        Events that come meanwhile go to onEvent. */
    juce::var call (const juce::var& request, int timeoutMs);

    /** Reads every message already waiting (and those that come within timeoutMs) and hands
        the events to onEvent. False once the line is closed. */
    bool dispatchEvents (int timeoutMs = 0);

    /** Receives the rack process's events. */
    std::function<void (const juce::var&)> onEvent;

private:
    bool readFully (void* destination, size_t size, double deadlineMs, Received& failure);
    bool isEvent (const juce::var& message) const;

    int local = -1;
    int remote = -1;
    juce::int64 lastCallId = 0;

    JUCE_DECLARE_NON_COPYABLE (RackControlChannel)
};
