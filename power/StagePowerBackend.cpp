/*
 * Picks the backend the power functions use. A replacement stored by use() wins; otherwise one
 * platform backend, chosen at compile time, is built on first need.
 */
#include "power/StagePowerBackend.h"

#include <atomic>

#if defined (__APPLE__)
 #include "power/MacStagePowerBackend.h"
using PlatformStagePowerBackend = MacStagePowerBackend;
#elif defined (__linux__)
 #include "power/DBusStagePowerBackend.h"
using PlatformStagePowerBackend = DBusStagePowerBackend;
#else
 #error "Stage power protection has no backend for this platform"
#endif

namespace
{
    std::atomic<StagePowerBackend*> replacement { nullptr };
}

StagePowerBackend& StagePowerBackend::current()
{
    if (auto* backend = replacement.load())
        return *backend;

    // Constructed on the first call that finds no replacement set, and only once.
    static PlatformStagePowerBackend platformBackend;
    return platformBackend;
}

void StagePowerBackend::use (StagePowerBackend* backend)
{
    replacement.store (backend);
}
