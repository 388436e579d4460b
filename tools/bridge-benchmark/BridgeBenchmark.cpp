// brennic_bridge_benchmark [round-trips] [pipelined-requests]
//
// What a bridge request costs, next to what the machine's loopback TCP costs on its own:
//
//   echo      a bare TCP server thread that writes every received line back: the floor for
//             any line protocol over loopback on this machine;
//   bridge    the real KestrinServer on 127.0.0.1:47621 answering "status" from the host double,
//             each request taking the message-manager lock (this program's main thread runs
//             the JUCE message loop, as Brennic's does);
//   direct    the same request handling (framing, parsing, host call, reply) called in-process,
//             with no socket and no lock.
//
// Round trip: one request, wait for its reply, repeat; p50 and p99 in microseconds.
// Throughput: a writer sends all requests on one connection without waiting while a reader
// takes the replies; requests per second. Figures are quoted against the echo baseline.
// Needs the bridge port free (no Brennic running).

#include "BridgeHostDouble.h"
#include "bridge/BridgeProtocol.h"
#include "bridge/BridgeSession.h"
#include "bridge/KestrinServer.h"

#include <juce_events/juce_events.h>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Ends with a line feed because both servers frame by line; the echo server sends the same
    // bytes back, so each request yields exactly one reply line on either port.
    const std::string statusRequest = "{\"command\":\"status\"}\n";

    double microsecondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double, std::micro> (Clock::now() - start).count();
    }

    //==============================================================================
    /** A blocking line client on a raw socket. */
    class LineClient
    {
    public:
        // When connect fails the socket is closed and fd set to -1, so isOpen reports false; every
        // measurement checks it before use.
        explicit LineClient (int port)
        {
            fd = ::socket (AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons ((uint16_t) port);
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);

            if (::connect (fd, (sockaddr*) &address, sizeof (address)) != 0)
            {
                ::close (fd);
                fd = -1;
                return;
            }

            // TCP_NODELAY sends each short request at once instead of holding it back to join
            // later data, which would inflate every round trip.
            int one = 1;
            ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
        }

        ~LineClient() { if (fd >= 0) ::close (fd); }

        bool isOpen() const { return fd >= 0; }

        bool sendAll (const std::string& bytes)
        {
            for (size_t written = 0; written < bytes.size();)
            {
                // MSG_NOSIGNAL turns a write to a closed peer into an error return rather than a
                // SIGPIPE that would end the program.
                const auto n = ::send (fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
                if (n <= 0) return false;
                written += (size_t) n;
            }
            return true;
        }

        /** Blocks until count more lines have arrived. */
        bool readLines (int count)
        {
            while (count > 0)
            {
                // Lines are only counted, never returned; bytes after the line feed stay in
                // pending, which matters when one recv brings several pipelined replies.
                auto lineFeed = pending.find ('\n');

                if (lineFeed != std::string::npos)
                {
                    pending.erase (0, lineFeed + 1);
                    --count;
                    continue;
                }

                char buffer[65536];
                const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
                // Zero means the peer closed the connection, so the expected lines will never
                // come.
                if (n <= 0) return false;
                pending.append (buffer, (size_t) n);
            }
            return true;
        }

    private:
        int fd = -1;
        std::string pending;
    };

    //==============================================================================
    /** Writes every line it receives straight back; one client at a time. */
    class EchoServer : public juce::Thread
    {
    public:
        EchoServer() : juce::Thread ("echo")
        {
            // Port 0 lets the system pick a free port; getBoundPort reads back which one it chose.
            listener.createListener (0, "127.0.0.1");
            port = listener.getBoundPort();
            startThread();
        }

        ~EchoServer() override
        {
            signalThreadShouldExit();
            // The exit flag is set before the listener is closed, so the thread does not go back
            // to waiting for a connection on it; stopThread then waits up to 2 s.
            listener.close();
            stopThread (2000);
        }

        int port = -1;

    private:
        void run() override
        {
            while (! threadShouldExit())
            {
                std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
                // A null client, such as after the listener is closed, sends the loop back to
                // check the exit flag.
                if (client == nullptr) continue;

                std::string buffer;
                char chunk[1024];

                // A 250 ms wait that times out returns 0 and keeps the loop going, so the exit
                // flag is checked at least that often while the client is idle; a negative result
                // ends this client.
                while (! threadShouldExit() && client->waitUntilReady (true, 250) >= 0)
                {
                    const auto n = client->read (chunk, sizeof (chunk), false);
                    if (n <= 0) break;
                    buffer.append (chunk, (size_t) n);

                    // Each complete line is written back with its line feed; a partial line waits
                    // in buffer for more bytes.
                    for (auto lineFeed = buffer.find ('\n'); lineFeed != std::string::npos; lineFeed = buffer.find ('\n'))
                    {
                        const auto line = buffer.substr (0, lineFeed + 1);
                        buffer.erase (0, lineFeed + 1);

                        for (size_t written = 0; written < line.size();)
                        {
                            const auto w = client->write (line.data() + written, (int) (line.size() - written));
                            // Short writes carry on from where they stopped; a failed write waits
                            // for the socket to become writable, and an error there ends the whole
                            // thread.
                            if (w > 0) written += (size_t) w;
                            else if (client->waitUntilReady (false, 250) < 0) return;
                        }
                    }
                }
            }
        }

        juce::StreamingSocket listener;
    };

    //==============================================================================
    struct RoundTrips { double p50 = 0, p99 = 0; };

    // Any failure returns zeros, which main counts as a failed bridge run.
    RoundTrips measureRoundTrips (int port, int count)
    {
        LineClient client (port);
        std::vector<double> samples;
        samples.reserve ((size_t) count);

        if (! client.isOpen())
            return {};

        // count / 10 untimed requests come first, e.g. 500 for 5000, so connection setup and cold
        // caches stay out of the samples.
        for (int i = 0; i < count / 10; ++i)   // warm-up
            if (! client.sendAll (statusRequest) || ! client.readLines (1))
                return {};

        for (int i = 0; i < count; ++i)
        {
            const auto start = Clock::now();
            if (! client.sendAll (statusRequest) || ! client.readLines (1))
                return {};
            samples.push_back (microsecondsSince (start));
        }

        std::sort (samples.begin(), samples.end());
        // With 5000 samples, p50 is samples[2500] and p99 is samples[4950]; main keeps count at
        // 100 or more, so the vector is never empty.
        return { samples[samples.size() / 2], samples[(samples.size() * 99) / 100] };
    }

    double measureThroughput (int port, int count)
    {
        LineClient client (port);

        if (! client.isOpen())
            return 0;

        std::string all;
        for (int i = 0; i < count; ++i)
            all += statusRequest;

        const auto start = Clock::now();
        // The writer sends while this thread reads, so replies are drained as requests go out; a
        // single thread sending everything first could stall once the reply buffers fill.
        std::thread writer ([&] { client.sendAll (all); });
        const bool ok = client.readLines (count);
        writer.join();
        const auto seconds = microsecondsSince (start) / 1e6;
        // The time runs from before the writer starts to the last reply, so the rate covers
        // sending, serving and reading all of it.
        return ok ? count / seconds : 0;
    }

    double measureDirect (int count)
    {
        BridgeHostDouble host;
        BridgeSession session ({ host.makeInvokeCallback(), host.makeFinishCallback(), [] { return false; } });
        session.beginConnection();
        size_t bytesOut = 0;

        // Replies are serialised and measured instead of written, so the formatting cost still
        // counts, and a nonzero bytesOut shows the session answered at all.
        const BridgeSession::SendFunction send = [&bytesOut] (const juce::var& reply)
        {
            bytesOut += BridgeProtocol::serialiseReply (BridgeProtocol::normaliseReply (reply)).size();
            return true;
        };

        const auto start = Clock::now();
        for (int i = 0; i < count; ++i)
            session.receive (statusRequest.data(), statusRequest.size(), send);
        const auto seconds = microsecondsSince (start) / 1e6;

        return bytesOut > 0 ? count / seconds : 0;
    }
}

int main (int argc, char** argv)
{
    // Both counts are at least 100; an argument atoi cannot read gives 0 and so becomes 100.
    const int roundTrips = argc > 1 ? std::max (100, std::atoi (argv[1])) : 5000;
    const int pipelined = argc > 2 ? std::max (100, std::atoi (argv[2])) : 50000;

    // The main thread runs the message loop, so the bridge's message-manager lock is taken as it
    // would be in Brennic, while the measurements run on their own thread.
    juce::ScopedJuceInitialiser_GUI juce;
    int exitCode = 0;

    BridgeHostDouble host;
    KestrinServer server (host.makeInvokeCallback(), host.makeFinishCallback());
    EchoServer echo;

    std::thread measurements ([&]
    {
        // Waits up to 500 × 10 ms, 5 s, for the bridge to be listening.
        for (int i = 0; i < 500 && ! server.listening; ++i)
            juce::Thread::sleep (10);

        if (! server.listening || echo.port <= 0)
        {
            std::fprintf (stderr, "the bridge port %d is taken or the echo server did not start\n", KestrinServer::bridgePort);
            // Written on the measurement thread and read only after join, which orders the two.
            exitCode = 1;
        }
        else
        {
            const auto echoTrips = measureRoundTrips (echo.port, roundTrips);
            const auto bridgeTrips = measureRoundTrips (KestrinServer::bridgePort, roundTrips);
            const auto echoRate = measureThroughput (echo.port, pipelined);
            const auto bridgeRate = measureThroughput (KestrinServer::bridgePort, pipelined);
            const auto directRate = measureDirect (pipelined);

            std::printf ("status round trip over loopback, %d requests (microseconds)\n", roundTrips);
            std::printf ("  %-8s p50 %8.1f   p99 %8.1f\n", "echo", echoTrips.p50, echoTrips.p99);
            std::printf ("  %-8s p50 %8.1f   p99 %8.1f   (%.1fx / %.1fx echo)\n", "bridge",
                         bridgeTrips.p50, bridgeTrips.p99, bridgeTrips.p50 / echoTrips.p50, bridgeTrips.p99 / echoTrips.p99);
            std::printf ("requests per second, %d pipelined on one connection\n", pipelined);
            std::printf ("  %-8s %10.0f\n", "echo", echoRate);
            std::printf ("  %-8s %10.0f   (%.2fx echo)\n", "bridge", bridgeRate, bridgeRate / echoRate);
            std::printf ("  %-8s %10.0f   (%.2fx echo; no socket, no lock)\n", "direct", directRate, directRate / echoRate);

            // Failed bridge measurements come back as zeros, so zeros mark the run as failed.
            if (bridgeTrips.p50 <= 0 || bridgeRate <= 0)
                exitCode = 1;
        }

        // Both branches reach this, so runDispatchLoop always returns and join does not wait
        // forever.
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    // Blocks the main thread until the measurement thread stops the loop.
    juce::MessageManager::getInstance()->runDispatchLoop();
    measurements.join();
    return exitCode;
}
