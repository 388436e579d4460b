#pragma once

#include <atomic>
#include <mutex>

/** Keeps the audio thread out of a rack process's shared region while the message thread
    replaces it (a restarted process gets a fresh region: the old one is unmapped).

    The idea of the engine's RealtimeGate, for a layer below the engine and with one difference:
    the audio thread may hold the gate more than once at a time (it posts both slots of a rack
    before it collects either), so it counts its entries instead of taking a flag.

    Thread contract: tryEnter and leave on the audio thread (any thread that posts blocks), in
    pairs; never blocks. Exclusive on any other thread: waits until every entry has left, and
    refuses new ones from the moment it starts waiting, so back-to-back blocks cannot starve it. */
class RackAccessGate
{
public:
    RackAccessGate() = default;

    /** True when the region may be used until the matching leave(). */
    bool tryEnter() noexcept;
    void leave() noexcept;

    /** Holds every audio-thread entry off while it lives. */
    class Exclusive
    {
    public:
        explicit Exclusive (RackAccessGate& gate);
        ~Exclusive();

    private:
        RackAccessGate& gate;

        Exclusive (const Exclusive&) = delete;
        Exclusive& operator= (const Exclusive&) = delete;
    };

    /** True while a writer holds the gate or waits for it. */
    bool isClosed() const noexcept          { return writerWaiting.load(); }

private:
    std::mutex writers;
    std::atomic<bool> writerWaiting { false };
    std::atomic<int> entries { 0 };

    RackAccessGate (const RackAccessGate&) = delete;
    RackAccessGate& operator= (const RackAccessGate&) = delete;
};
