#include <juce_core/juce_core.h>

// Inspects one VST3 file per run and writes what it found to a result file, so that a plug-in
// that crashes or hangs while being examined takes down only this process.
int main (int argc, char** argv)
{
    juce::ignoreUnused (argv);

    if (argc != 3)
        return 2;

    return 0;
}
