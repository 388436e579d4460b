#pragma once

#if defined (__APPLE__)

#include "power/StagePowerBackend.h"

/** Stage power protection on macOS: IOKit power assertions against idle system sleep
    ("PreventUserIdleSystemSleep") and idle display sleep ("PreventUserIdleDisplaySleep"), and a
    user-initiated process activity against App Nap. Built on macOS only. */
class MacStagePowerBackend final : public StagePowerBackend
{
public:
    bool provides (Measure measure) const override;
    std::unique_ptr<Hold> hold (Measure measure, const char* reason) override;
};

#endif
