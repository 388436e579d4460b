#include "rackhost/RackHostProcess.h"

RackHostProcess::~RackHostProcess()
{
    child.kill();
}

bool RackHostProcess::start (const juce::File& executable, juce::String& error)
{
    if (child.getProcessId() > 0)
    {
        error = "already running";
        return false;
    }

    if (! executable.existsAsFile())
    {
        error = "no rack host at " + executable.getFullPathName();
        return false;
    }

    if (! channel.create (error) || ! control.create (error))
        return false;

    const juce::StringArray arguments { executable.getFullPathName(),
                                        "--channel", juce::String (childChannelDescriptor),
                                        "--control", juce::String (childControlDescriptor) };

    const bool started = child.start (arguments,
                                      { { channel.getDescriptor(), childChannelDescriptor },
                                        { control.getRemoteDescriptor(), childControlDescriptor } },
                                      error);

    // The child has its own copy (or never will): this process keeps only its end.
    control.closeRemote();
    return started;
}

void RackHostProcess::quit (int timeoutMs)
{
    if (child.getProcessId() <= 0)
        return;

    juce::DynamicObject::Ptr request (new juce::DynamicObject());
    request->setProperty ("op", "quit");
    control.send (juce::var (request.get()), timeoutMs);

    if (! child.waitForExit (timeoutMs))
        child.kill();
}
