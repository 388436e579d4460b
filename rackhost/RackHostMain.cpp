#include "rackhost/RackChannel.h"
#include "rackhost/RackControlChannel.h"
#include "rackhost/RackHostService.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <mutex>
#include <thread>

// One rack's plug-in, held twice (slots A and B), in a process of its own, so that a plug-in
// that crashes or hangs takes down only this process.
//
//   BrennicRackHost --channel <descriptor> --control <descriptor>
//
// Both descriptors are inherited from Brennic (RackHostProcess): the shared region the blocks
// travel through and this end of the control line. The main thread is the message thread the
// plug-ins live on; a second thread reads the control line and hands each message to it; each
// slot's blocks run on a real-time thread of their own (RackSlotServer). The process ends on
// "quit", when Brennic closes the control line, and when Brennic dies (parent-death signal).
//
// Exit codes: 0 after "quit" or a closed control line, 2 wrong arguments, 3 the shared region
// does not fit (another build of Brennic).

namespace
{
    constexpr int exitUsage = 2;
    constexpr int exitBadRegion = 3;

    int descriptorArgument (const juce::StringArray& arguments, const juce::String& name)
    {
        const auto index = arguments.indexOf (name);

        if (index < 0 || index + 1 >= arguments.size() || ! arguments[index + 1].containsOnly ("0123456789"))
            return -1;

        return arguments[index + 1].getIntValue();
    }

    struct Job
    {
        RackHostService* service;
        const juce::var* request;
        juce::var answer;
    };

    void* handleOnMessageThread (void* context)
    {
        auto& job = *static_cast<Job*> (context);
        job.answer = job.service->handle (*job.request);
        return nullptr;
    }

    // The editors' windows live inside windows of Brennic's, which may go at any moment (an
    // editor window closed while this process was busy): the X server then answers a request
    // about them with an error. JUCE ignores those only in a program that is a JUCE
    // application; here Xlib's own handler would end the process, and every plug-in with it.
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }

    void* stopOnMessageThread (void* context)
    {
        // The editors go first, each after the messages its window still has queued; the
        // plug-ins and the loop after them, from a message queued behind those.
        auto* service = static_cast<RackHostService*> (context);
        service->closeEditors();

        juce::MessageManager::callAsync ([service]
        {
            service->shutDown();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });

        return nullptr;
    }
}

int main (int argc, char** argv)
{
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto channelDescriptor = descriptorArgument (arguments, "--channel");
    const auto controlDescriptor = descriptorArgument (arguments, "--control");

    if (channelDescriptor < 0 || controlDescriptor < 0)
        return exitUsage;

    RackChannel channel;
    RackControlChannel control;
    control.attach (controlDescriptor);
    juce::String error;

    if (! channel.attach (channelDescriptor, error))
        return exitBadRegion;

    XSetErrorHandler (ignoreXError);

    // VST3 hosting needs a message manager; this thread runs its loop.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    // Answers (control thread) and events (message thread) share the line: one frame at a time.
    std::mutex sending;
    const auto send = [&] (const juce::var& message)
    {
        const std::lock_guard<std::mutex> lock (sending);
        control.send (message);
    };

    RackHostService service (channel, send);

    std::thread controlThread ([&]
    {
        for (;;)
        {
            juce::var request;
            const auto received = control.receive (request, -1);

            if (received == RackControlChannel::Received::closed)
                break;

            if (received != RackControlChannel::Received::message)
                continue;

            Job job { &service, &request, {} };
            juce::MessageManager::getInstance()->callFunctionOnMessageThread (handleOnMessageThread, &job);
            send (job.answer);

            if (service.isQuitRequested())
                break;
        }

        juce::MessageManager::getInstance()->callFunctionOnMessageThread (stopOnMessageThread, &service);
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    controlThread.join();
    return 0;
}
