#pragma once

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace brennic::test
{
    /** A device configuration for the engine's building blocks: a sample rate and the block
        size a device would call with, fixed, or random from 1 to it when seed is not 0. */
    struct UnitDevice
    {
        double rate;
        int blockSize;
        unsigned seed;
    };

    inline std::string unitDeviceName (const testing::TestParamInfo<UnitDevice>& info)
    {
        return std::to_string ((int) info.param.rate) + "Hz_" + std::to_string (info.param.blockSize)
               + (info.param.seed != 0 ? "_random" + std::to_string (info.param.seed) : "");
    }

    /** The rates and block sizes of real interfaces, a one-sample block, an odd one and random
        block sequences. */
    inline const auto unitDevices = testing::Values (UnitDevice { 44100.0, 64, 0 }, UnitDevice { 44100.0, 512, 0 },
                                                     UnitDevice { 48000.0, 1, 0 }, UnitDevice { 48000.0, 256, 0 },
                                                     UnitDevice { 88200.0, 37, 0 }, UnitDevice { 96000.0, 128, 0 },
                                                     UnitDevice { 48000.0, 512, 20261213 }, UnitDevice { 96000.0, 300, 424242 });

    /** The sizes of the successive blocks of a device: always its block size, or random from 1
        to it. A random sequence prints its seed, so a failure can be replayed. */
    class BlockSequence
    {
    public:
        explicit BlockSequence (const UnitDevice& device)
            : maximum (device.blockSize), random (device.seed), randomSizes (device.seed != 0)
        {
            if (randomSizes)
                std::printf ("[ blocks   ] random sizes 1..%d, seed %u\n", maximum, device.seed);
        }

        int next()
        {
            return randomSizes ? std::uniform_int_distribution<int> (1, maximum) (random) : maximum;
        }

    private:
        int maximum;
        std::mt19937 random;
        bool randomSizes;
    };
}
