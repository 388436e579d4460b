/*
 * Thin wrappers over IsolatedChildProcess that start the scanner and read the child's recorded
 * ending as either an exit code or a signalled flag.
 */
#include "scanning/ScannerProcess.h"

bool ScannerProcess::start (const juce::StringArray& arguments)
{
    juce::String error;
    return child.start (arguments, {}, error);
}

std::optional<int> ScannerProcess::getExitCode() const noexcept
{
    const auto ending = child.getEnding();

    // A negative status gives no code, just as a child still running does.
    if (ending.kind == IsolatedChildProcess::Ending::Kind::exited && ending.exitStatus >= 0)
        return ending.exitStatus;

    return {};
}

bool ScannerProcess::wasSignalled() const noexcept
{
    const auto kind = child.getEnding().kind;
    return kind == IsolatedChildProcess::Ending::Kind::signalled || kind == IsolatedChildProcess::Ending::Kind::killed;
}
