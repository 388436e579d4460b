#include "power/MacStagePowerBackend.h"

#if defined (__APPLE__)

#import <Foundation/Foundation.h>
#include <IOKit/pwr_mgt/IOPMLib.h>

#include <new>

// The activity token is retained and released by hand.
#if __has_feature (objc_arc)
 #error "MacStagePowerBackend.mm is written for manual reference counting"
#endif

namespace
{
    class PowerAssertion final : public StagePowerBackend::Hold
    {
    public:
        explicit PowerAssertion (IOPMAssertionID assertionId) : assertion (assertionId) {}
        ~PowerAssertion() override { IOPMAssertionRelease (assertion); }

    private:
        IOPMAssertionID assertion;
    };

    class ProcessActivity final : public StagePowerBackend::Hold
    {
    public:
        explicit ProcessActivity (id<NSObject> token) : activity ([token retain]) {}

        ~ProcessActivity() override
        {
            @autoreleasepool
            {
                [[NSProcessInfo processInfo] endActivity: activity];
                [activity release];
            }
        }

    private:
        id<NSObject> activity;
    };

    std::unique_ptr<StagePowerBackend::Hold> createAssertion (CFStringRef type, NSString* reason)
    {
        IOPMAssertionID assertionId = 0;

        if (IOPMAssertionCreateWithName (type, kIOPMAssertionLevelOn, (CFStringRef) reason, &assertionId) != kIOReturnSuccess
            || assertionId == 0)
            return {};

        std::unique_ptr<StagePowerBackend::Hold> hold (new (std::nothrow) PowerAssertion (assertionId));

        if (hold == nullptr)
            IOPMAssertionRelease (assertionId);

        return hold;
    }
}

bool MacStagePowerBackend::provides (Measure) const
{
    return true;
}

std::unique_ptr<StagePowerBackend::Hold> MacStagePowerBackend::hold (Measure measure, const char* reason)
{
    @autoreleasepool
    {
        NSString* text = [NSString stringWithUTF8String: reason];

        if (text == nil)
            return {};

        switch (measure)
        {
            case Measure::systemSleep:  return createAssertion (CFSTR ("PreventUserIdleSystemSleep"), text);
            case Measure::displaySleep: return createAssertion (CFSTR ("PreventUserIdleDisplaySleep"), text);

            case Measure::appNap:
            {
                // NSActivityUserInitiatedAllowingIdleSystemSleep: system sleep is the IOKit
                // assertion's business, this one only keeps App Nap away.
                id<NSObject> token = [[NSProcessInfo processInfo] beginActivityWithOptions: (NSActivityOptions) 0x00EFFFFFULL
                                                                                    reason: text];
                if (token == nil)
                    return {};

                std::unique_ptr<StagePowerBackend::Hold> hold (new (std::nothrow) ProcessActivity (token));

                if (hold == nullptr)
                    [[NSProcessInfo processInfo] endActivity: token];

                return hold;
            }
        }
    }

    return {};
}

#endif
