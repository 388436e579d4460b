#include "bridge/KestrinServer.h"
#include "bridge/BridgeErrorLog.h"
#include "bridge/BridgePeerUser.h"
#include "bridge/BridgeProtocol.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <pthread.h>

namespace
{
    // Writing to a socket whose peer has gone raises SIGPIPE, which ends the whole program by
    // default. A client that closes before its reply is written must not take Brennic down, so
    // the server thread (and the preparation workers it starts) keep the signal blocked; the
    // write then just fails with EPIPE.
    void blockBrokenPipeSignalOnThisThread()
    {
        sigset_t signals;
        sigemptyset (&signals);
        sigaddset (&signals, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &signals, nullptr);
    }

    // A process Brennic starts (a plug-in's helper) must not inherit the bridge's sockets: an
    // orphan holding the listening socket would keep the port from the next Brennic.
    void closeOnExec (int fd)
    {
        if (fd >= 0)
            ::fcntl (fd, F_SETFD, ::fcntl (fd, F_GETFD) | FD_CLOEXEC);
    }
}

KestrinServer::KestrinServer (InvokeCallback invokeCallbackToUse, FinishCallback finishCallbackToUse, int idleTimeout,
                              std::function<double()> clockMs)
    : juce::Thread ("Velunor bridge"),
      idleTimeoutMs (idleTimeout),
      invokeCallback (std::move (invokeCallbackToUse)),
      finishCallback (std::move (finishCallbackToUse)),
      session ({ [this] (const juce::var& request) { return invoke (request); },
                 finishCallback,
                 [this] { return threadShouldExit(); },
                 std::move (clockMs) })
{
    startThread();
}

KestrinServer::~KestrinServer()
{
    signalThreadShouldExit();
    listener.close();   // releases a blocked accept
    stopThread (1500);
}

juce::var KestrinServer::errorResponse (const juce::String& message)
{
    return BridgeProtocol::errorResponse (message);
}

juce::var KestrinServer::invoke (const juce::var& request)
{
    // Gives up as soon as this thread is asked to exit, so shutdown never waits on the
    // message thread.
    const juce::MessageManagerLock lock (this);

    if (! lock.lockWasGained() || invokeCallback == nullptr)
        return errorResponse (BridgeProtocol::hostShuttingDown);

    return invokeCallback (request);
}

juce::var KestrinServer::finish (const juce::var& reply, const juce::String& kind, bool ready)
{
    return session.finish (reply, kind, ready);
}

void KestrinServer::run()
{
    blockBrokenPipeSignalOnThisThread();

    if (! listener.createListener (port, "127.0.0.1"))
        return;

    closeOnExec (listener.getRawSocketHandle());
    boundPort = listener.getBoundPort();
    listening = true;

    while (! threadShouldExit())
    {
        std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());

        if (threadShouldExit())
            break;

        if (client != nullptr)
            closeOnExec (client->getRawSocketHandle());

        if (client == nullptr)
        {
            // accept failed for a reason other than shutdown (e.g. out of descriptors): try again
            // shortly instead of spinning.
            wait (50);
            continue;
        }

        const auto peer = BridgePeerUser::find (client->getRawSocketHandle());

        if (! BridgePeerUser::isSameUser (peer))
        {
            // Another account on this machine: no reply at all, so it learns nothing about the
            // host, and one log line (bounded like the bridge's errors) for the performer.
            BridgeErrorLog::shared().write ("Bridge: refused a connection from "
                                            + (peer ? "user id " + juce::String ((juce::int64) *peer) : juce::String ("an unknown user")));
            client->close();
            continue;
        }

        handleConnection (*client);

        session.endConnection();
        client->close();
        client.reset();
        clientConnected = false;
    }

    listening = false;
}

void KestrinServer::handleConnection (juce::StreamingSocket& client)
{
    clientConnected = true;
    session.beginConnection();

    const auto send = [this, &client] (const juce::var& reply) { return sendResponse (client, reply); };
    char chunk[readChunkBytes];

    while (! threadShouldExit() && client.isConnected())
    {
        if (session.nowMs() - session.getLastRequestTime() > idleTimeoutMs)
            return;

        const auto readiness = client.waitUntilReady (true, readinessWaitMs);

        if (readiness < 0)
            return;

        if (readiness == 0)
            continue;

        const auto numRead = client.read (chunk, readChunkBytes, false);

        if (numRead <= 0)
            return;

        if (session.receive (chunk, static_cast<std::size_t> (numRead), send) == BridgeSession::Verdict::close)
            return;
    }
}

bool KestrinServer::sendResponse (juce::StreamingSocket& client, const juce::var& reply)
{
    if (! client.isConnected())
        return false;

    return writeAll (client, BridgeProtocol::serialiseReply (BridgeProtocol::normaliseReply (reply)));
}

bool KestrinServer::writeAll (juce::StreamingSocket& client, const std::string& bytes)
{
    std::size_t written = 0;
    auto lastProgress = session.nowMs();

    while (written < bytes.size())
    {
        const auto remaining = static_cast<int> (juce::jmin<std::size_t> (bytes.size() - written, 1 << 20));
        const auto numWritten = client.write (bytes.data() + written, remaining);

        if (numWritten > 0)
        {
            written += static_cast<std::size_t> (numWritten);
            lastProgress = session.nowMs();
            continue;
        }

        // The socket is non-blocking once reading has started: a full send buffer means
        // "try again when writable", anything else is a broken connection.
        if (numWritten < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;

        if (threadShouldExit() || session.nowMs() - lastProgress > idleTimeoutMs)
            return false;

        if (client.waitUntilReady (false, readinessWaitMs) < 0)
            return false;
    }

    return true;
}
