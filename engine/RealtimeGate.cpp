#include "engine/RealtimeGate.h"

#include <chrono>
#include <thread>

RealtimeGate::ExclusiveAccess::ExclusiveAccess (RealtimeGate& gateToEnter)
    : gate (gateToEnter)
{
    gate.mutex.lock();
    // Announce the writer first, so the audio thread stops coming in while we wait for it to go.
    gate.writerWaiting.store (true);

    while (gate.busy.exchange (true))
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

RealtimeGate::ExclusiveAccess::~ExclusiveAccess()
{
    gate.busy.store (false);
    gate.writerWaiting.store (false);
    gate.mutex.unlock();
}

RealtimeGate::TryAccess::TryAccess (RealtimeGate& gateToTry) noexcept
    : gate (gateToTry)
{
    if (gate.writerWaiting.load())
        return;

    granted = ! gate.busy.exchange (true);
}

RealtimeGate::TryAccess::~TryAccess()
{
    // Release order is all leaving needs (a writer's exchange then sees everything done inside),
    // and on the audio thread it is a plain store rather than a locked instruction.
    if (granted)
        gate.busy.store (false, std::memory_order_release);
}
