/*
 * Copies the input into a preallocated ring through a juce::AbstractFifo. write claims at most the
 * free room and read at most what is ready, and each copy is split into the fifo's two blocks
 * where the ring wraps. setListening gates write and discards leftover samples when listening
 * starts.
 */
#include "engine/TunerTap.h"

#include <algorithm>

TunerTap::TunerTap() : ring ((size_t) capacity, 0.0f)
{
}

void TunerTap::setListening (bool shouldListen)
{
    if (shouldListen && ! listening.load())
    {
        // The reader empties what is left from the last time; the writer is not writing now.
        const auto stale = fifo.read (fifo.getNumReady());
        juce::ignoreUnused (stale);
    }

    listening.store (shouldListen);
}

void TunerTap::write (const float* samples, int numSamples) noexcept
{
    if (! listening.load (std::memory_order_relaxed) || samples == nullptr || numSamples <= 0)
        return;

    // Samples beyond the free space are dropped rather than overwriting unread ones: with 100 free
    // and 256 offered, only the first 100 are stored.
    const auto scope = fifo.write (std::min (numSamples, fifo.getFreeSpace()));

    if (scope.blockSize1 > 0)
        std::copy (samples, samples + scope.blockSize1, ring.data() + scope.startIndex1);

    if (scope.blockSize2 > 0)
        std::copy (samples + scope.blockSize1, samples + scope.blockSize1 + scope.blockSize2, ring.data() + scope.startIndex2);
}

int TunerTap::read (float* destination, int maximum) noexcept
{
    const auto scope = fifo.read (std::min (maximum, fifo.getNumReady()));

    if (scope.blockSize1 > 0)
        std::copy (ring.data() + scope.startIndex1, ring.data() + scope.startIndex1 + scope.blockSize1, destination);

    if (scope.blockSize2 > 0)
        std::copy (ring.data() + scope.startIndex2, ring.data() + scope.startIndex2 + scope.blockSize2, destination + scope.blockSize1);

    return scope.blockSize1 + scope.blockSize2;
}
