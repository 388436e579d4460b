#include "rackhost/RackAccessGate.h"

#include <chrono>
#include <thread>

bool RackAccessGate::tryEnter() noexcept
{
    if (writerWaiting.load())
        return false;

    entries.fetch_add (1);

    // A writer that announced itself between the two looks may already have seen no entries:
    // back out, so it never shares the region with this thread.
    if (writerWaiting.load())
    {
        entries.fetch_sub (1);
        return false;
    }

    return true;
}

void RackAccessGate::leave() noexcept
{
    entries.fetch_sub (1, std::memory_order_release);
}

RackAccessGate::Exclusive::Exclusive (RackAccessGate& gateToClose)
    : gate (gateToClose)
{
    gate.writers.lock();
    gate.writerWaiting.store (true);

    // The audio thread holds an entry for at most one block's deadline.
    while (gate.entries.load() != 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

RackAccessGate::Exclusive::~Exclusive()
{
    gate.writerWaiting.store (false);
    gate.writers.unlock();
}
