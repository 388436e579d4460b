// The guard that turns a channel file truncated under its mapping into zero pages.

#include "engine/SharedMappingGuard.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace
{
    // The handler answers for the registered mappings only: any other bus error still ends the
    // process as it always did, so real faults are not swallowed.
    TEST (SharedMappingGuardDeathTest, OnlyRegisteredMappingsSurviveATruncatedFile)
    {
        GTEST_FLAG_SET (death_test_style, "threadsafe");

        const auto touchAfterTruncation = [] (bool registered)
        {
            char path[] = "/tmp/brennic-guard-XXXXXX";
            const int fd = mkstemp (path);
            unlink (path);

            if (fd < 0 || ftruncate (fd, 8192) != 0)
                _exit (2);

            auto* guarded = static_cast<volatile char*> (mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            auto* other = static_cast<volatile char*> (mmap (nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 4096));
            const int index = SharedMappingGuard::registerMapping (const_cast<char*> (guarded), 4096);

            if (index < 0 || ftruncate (fd, 0) != 0)
                _exit (2);

            guarded[1] = 7;   // zero pages now, and the write goes into them

            if (! SharedMappingGuard::isBroken (index) || guarded[0] != 0)
                _exit (3);

            if (! registered)
                (void) other[0];   // not ours: the default action

            _exit (0);
        };

        EXPECT_EXIT (touchAfterTruncation (true), testing::ExitedWithCode (0), "");
        EXPECT_EXIT (touchAfterTruncation (false), testing::KilledBySignal (SIGBUS), "");
    }
}
