#pragma once

#include <atomic>
#include <mutex>

/** Hands a resource (a plug-in instance, the audio bridge reader) between writers on ordinary
    threads and the audio thread without ever making the audio thread wait.

    Writers queue behind each other on a mutex and then wait, for at most the rest of one audio
    block, until the audio thread is out; while a writer waits the audio thread is refused at the
    door, so a writer can never be starved by back-to-back blocks. The audio thread only tries:
    when it is refused it treats the resource as absent for that block. */
class RealtimeGate
{
public:
    RealtimeGate() = default;
    RealtimeGate (const RealtimeGate&) = delete;
    RealtimeGate& operator= (const RealtimeGate&) = delete;

    /** Any thread except the audio thread. Blocks until the audio thread has left the resource
        and keeps it out for the lifetime of this object. */
    class ExclusiveAccess
    {
    public:
        explicit ExclusiveAccess (RealtimeGate& gateToEnter);
        ~ExclusiveAccess();
        ExclusiveAccess (const ExclusiveAccess&) = delete;
        ExclusiveAccess& operator= (const ExclusiveAccess&) = delete;

    private:
        RealtimeGate& gate;
    };

    /** Audio thread. Never blocks: isGranted() tells whether the resource may be used until this
        object ends. Refused while a writer holds the gate or waits for it. */
    class TryAccess
    {
    public:
        explicit TryAccess (RealtimeGate& gateToTry) noexcept;
        ~TryAccess();
        TryAccess (const TryAccess&) = delete;
        TryAccess& operator= (const TryAccess&) = delete;

        bool isGranted() const noexcept { return granted; }
        explicit operator bool() const noexcept { return granted; }

    private:
        RealtimeGate& gate;
        bool granted = false;
    };

    /** True while a writer holds the gate or is waiting for it. */
    bool isWriterWaiting() const noexcept { return writerWaiting.load(); }

private:
    std::mutex mutex;
    std::atomic<bool> writerWaiting { false };
    std::atomic<bool> busy { false };
};
