#include "app/InstanceHandOver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    constexpr char request[] = "surface\n";
    constexpr char reply[] = "ok\n";

    // A later launch sends its request at once; a caller slower than this is not one.
    constexpr int requestTimeoutMs = 1000;

    // An abstract socket address: no file to leave behind after a crash. The name is derived
    // from the per-user folder; the listener still checks that each caller is the same user.
    bool makeAddress (const std::string& name, sockaddr_un& address, socklen_t& length)
    {
        std::memset (&address, 0, sizeof (address));
        address.sun_family = AF_UNIX;

        if (name.size() + 1 > sizeof (address.sun_path))
            return false;

        std::memcpy (address.sun_path + 1, name.data(), name.size());
        length = static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + 1 + name.size());
        return true;
    }

    // Reads exactly size bytes within timeoutMs, in short waits so that stop() is noticed: a
    // caller that sends part of a request and then nothing must not hold the listener (and with
    // it the program's exit) for longer than that.
    bool receiveExactly (int fd, char* buffer, size_t size, int timeoutMs, const std::atomic<bool>& stopping)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        size_t received = 0;

        while (received < size)
        {
            const auto remaining = deadline - juce::Time::getMillisecondCounterHiRes();

            if (remaining <= 0 || stopping)
                return false;

            pollfd p { fd, POLLIN, 0 };
            const int ready = ::poll (&p, 1, juce::jmin (100, (int) remaining + 1));

            if (ready < 0 && errno != EINTR)
                return false;

            if (ready <= 0)
                continue;

            const auto n = ::recv (fd, buffer + received, size - received, MSG_DONTWAIT);

            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return false;

            if (n > 0)
                received += static_cast<size_t> (n);
        }

        return true;
    }
}

InstanceHandOver::InstanceHandOver (juce::File f) : folder (std::move (f)) {}

InstanceHandOver::~InstanceHandOver()
{
    stopping = true;

    if (listener.joinable())
        listener.join();

    if (listenFd >= 0)
        ::close (listenFd);

    if (lockFd >= 0)
        ::close (lockFd); // releases the lock
}

std::string InstanceHandOver::socketName() const
{
    return "velunor-brennic-" + juce::String::toHexString (folder.getFullPathName().hashCode64()).toStdString()
           + "-" + std::to_string (::getuid());
}

bool InstanceHandOver::becomePrimary()
{
    folder.createDirectory();
    const auto lockPath = folder.getChildFile (".instance.lock").getFullPathName();

    lockFd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

    // Without a lock file (read-only folder) there is nothing to coordinate with: run alone.
    if (lockFd < 0)
        return true;

    if (::flock (lockFd, LOCK_EX | LOCK_NB) == 0)
        return true;

    ::close (lockFd);
    lockFd = -1;
    return false;
}

void InstanceHandOver::startListening (std::function<void()> callback)
{
    onAnotherInstance = std::move (callback);

    sockaddr_un address;
    socklen_t length;

    if (! makeAddress (socketName(), address, length))
        return;

    listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (listenFd < 0)
        return;

    if (::bind (listenFd, reinterpret_cast<sockaddr*> (&address), length) != 0 || ::listen (listenFd, 4) != 0)
    {
        ::close (listenFd);
        listenFd = -1;
        return;
    }

    listener = std::thread ([this] { listen(); });
}

void InstanceHandOver::listen()
{
    juce::Thread::setCurrentThreadName ("Brennic instance hand-over");

    while (! stopping)
    {
        pollfd p { listenFd, POLLIN, 0 };

        if (::poll (&p, 1, 200) <= 0)
            continue;

        const int client = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);

        if (client < 0)
            continue;

        ucred credentials {};
        socklen_t credentialsLength = sizeof (credentials);
        const bool sameUser = ::getsockopt (client, SOL_SOCKET, SO_PEERCRED, &credentials, &credentialsLength) == 0
                              && credentials.uid == ::getuid();

        char buffer[sizeof (request)] = {};

        if (sameUser && receiveExactly (client, buffer, sizeof (request) - 1, requestTimeoutMs, stopping)
            && std::strcmp (buffer, request) == 0)
        {
            if (onAnotherInstance != nullptr)
                onAnotherInstance();

            ::send (client, reply, sizeof (reply) - 1, MSG_NOSIGNAL);
        }

        ::close (client);
    }
}

bool InstanceHandOver::askPrimaryToSurface (int timeoutMs)
{
    sockaddr_un address;
    socklen_t length;

    if (! makeAddress (socketName(), address, length))
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

    // The primary may hold the lock but not listen yet (it is still starting): keep trying.
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return false;

        if (::connect (fd, reinterpret_cast<sockaddr*> (&address), length) == 0)
        {
            char buffer[sizeof (reply)] = {};
            const std::atomic<bool> neverStopped { false };
            const bool ok = ::send (fd, request, sizeof (request) - 1, MSG_NOSIGNAL) == static_cast<ssize_t> (sizeof (request) - 1)
                            && receiveExactly (fd, buffer, sizeof (reply) - 1, timeoutMs, neverStopped);
            ::close (fd);
            return ok && std::strcmp (buffer, reply) == 0;
        }

        ::close (fd);
        juce::Thread::sleep (50);
    }

    return false;
}
