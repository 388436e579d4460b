#include "LoopbackLineServer.h"

#include <csignal>
#include <memory>

LoopbackLineServer::LoopbackLineServer (Responder r)
    : responder (std::move (r))
{
    // The client under test may hang up while an answer is being written; that must be a failed
    // write here, not SIGPIPE ending the whole test binary.
    std::signal (SIGPIPE, SIG_IGN);

    if (listener.createListener (0, "127.0.0.1"))
    {
        port = listener.getBoundPort();
        thread = std::thread ([this] { run(); });
    }
}

LoopbackLineServer::~LoopbackLineServer()
{
    stopping = true;

    if (thread.joinable())
        thread.join();

    listener.close();
}

std::vector<std::string> LoopbackLineServer::getRequests() const
{
    const std::lock_guard<std::mutex> guard (requestLock);
    return requests;
}

int LoopbackLineServer::findUnusedPort()
{
    juce::StreamingSocket probe;

    if (! probe.createListener (0, "127.0.0.1"))
        return -1;

    const auto found = probe.getBoundPort();
    probe.close();
    return found;
}

void LoopbackLineServer::run()
{
    // Short readiness waits rather than a blocking accept, so the destructor's stop request is
    // seen promptly whatever the client does.
    while (! stopping)
    {
        if (listener.waitUntilReady (true, 20) != 1)
            continue;

        if (std::unique_ptr<juce::StreamingSocket> client { listener.waitForNextConnection() })
        {
            ++connections;
            serve (*client);
        }
    }
}

void LoopbackLineServer::serve (juce::StreamingSocket& client)
{
    std::string buffer;

    while (! stopping)
    {
        const auto ready = client.waitUntilReady (true, 20);

        if (ready < 0)
            return;

        if (ready == 0)
            continue;

        char bytes[4096];
        const auto n = client.read (bytes, (int) sizeof (bytes), false);

        if (n <= 0)
            return;

        buffer.append (bytes, (size_t) n);

        for (auto end = buffer.find ('\n'); end != std::string::npos; end = buffer.find ('\n'))
        {
            const auto line = buffer.substr (0, end);
            buffer.erase (0, end + 1);

            {
                const std::lock_guard<std::mutex> guard (requestLock);
                requests.push_back (line);
            }

            const auto answer = responder (line);

            if (answer.kind == Answer::Kind::close)
                return;

            if (answer.kind == Answer::Kind::reply)
            {
                const auto text = answer.line + "\n";
                client.write (text.data(), (int) text.size());
            }
        }
    }
}
