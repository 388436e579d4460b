/*
 * Carries control messages between Brennic and the rack process over a Unix socket pair, as frames
 * made of a 4-byte length followed by that many bytes of JSON text. The host calls create(), hands
 * getRemoteDescriptor() to the child and then calls closeRemote(); the child calls attach() with
 * the descriptor it inherited. send() writes one whole frame and receive() reads one back through
 * readFully(). call() and dispatchEvents() are built on those two and hand event messages, which
 * carry no id, to onEvent.
 */
#include "rackhost/RackControlChannel.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

RackControlChannel::~RackControlChannel()
{
    closeRemote();
    close();
}

void RackControlChannel::close()
{
    if (local >= 0)
        ::close (local);

    local = -1;
}

bool RackControlChannel::create (juce::String& error)
{
    // A restarted rack process gets a fresh line: an answer the old one left is never read.
    close();
    closeRemote();
    int ends[2] = { -1, -1 };

    // Close-on-exec on both: the child gets its end by an explicit hand-over only.
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    {
        error = "socketpair: " + juce::String (std::strerror (errno));
        return false;
    }

    // ends[0] stays in this process; ends[1] is for the child and stays open until closeRemote().
    local = ends[0];
    remote = ends[1];
    return true;
}

// FD_CLOEXEC keeps this end from being inherited by anything the rack process itself starts.
void RackControlChannel::attach (int descriptor)
{
    local = descriptor;
    ::fcntl (local, F_SETFD, FD_CLOEXEC);
}

void RackControlChannel::closeRemote()
{
    if (remote >= 0)
        ::close (remote);

    remote = -1;
}

// Builds the whole frame first, then writes it in pieces. For example, a 5-byte JSON text becomes
// a 9-byte frame: 4 bytes of length, then 5 bytes of text.
bool RackControlChannel::send (const juce::var& message, int timeoutMs)
{
    if (local < 0)
        return false;

    const auto text = juce::JSON::toString (message, true);
    const auto* bytes = text.toRawUTF8();
    const auto length = static_cast<juce::uint32> (text.getNumBytesAsUTF8());

    // A message over maxFrameBytes (64 MiB) is refused before any byte is written, so the line
    // stays in step.
    if (length > maxFrameBytes)
        return false;

    juce::MemoryBlock frame (sizeof (length) + length);
    std::memcpy (frame.getData(), &length, sizeof (length));
    std::memcpy (static_cast<char*> (frame.getData()) + sizeof (length), bytes, length);

    const auto* cursor = static_cast<const char*> (frame.getData());
    auto left = frame.getSize();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (left > 0)
    {
        // MSG_NOSIGNAL: a rack process that died must fail the call, not end Brennic by SIGPIPE.
        // MSG_DONTWAIT: one that stopped reading (hung) must not hold the caller past its time.
        const auto written = ::send (local, cursor, left, MSG_NOSIGNAL | (timeoutMs < 0 ? 0 : MSG_DONTWAIT));

        if (written < 0 && errno == EINTR)
            continue;

        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const auto remaining = static_cast<int> (deadline - juce::Time::getMillisecondCounterHiRes());
            pollfd descriptor { local, POLLOUT, 0 };

            // A poll that times out means the other end took nothing within the time left, and the
            // frame may already be partly written.
            if (remaining <= 0 || ::poll (&descriptor, 1, remaining) == 0)
                return false;

            continue;
        }

        // A zero or an error other than EINTR or EAGAIN means the other end is gone.
        if (written <= 0)
            return false;

        cursor += written;
        left -= static_cast<size_t> (written);
    }

    return true;
}

// Polls before each read. A deadlineMs of -1 waits for ever. A timeout reports timedOut, and end
// of file or a read error reports closed.
bool RackControlChannel::readFully (void* destination, size_t size, double deadlineMs, Received& failure)
{
    auto* cursor = static_cast<char*> (destination);

    while (size > 0)
    {
        // jmax keeps an expired deadline at 0, because a negative poll timeout would mean waiting
        // for ever. At 0, poll makes one last check for data already waiting.
        const auto remaining = deadlineMs < 0 ? -1 : juce::jmax (0, (int) (deadlineMs - juce::Time::getMillisecondCounterHiRes()));
        pollfd descriptor { local, POLLIN, 0 };
        const auto ready = ::poll (&descriptor, 1, remaining);

        if (ready < 0 && errno == EINTR)
            continue;

        if (ready == 0)
        {
            failure = Received::timedOut;
            return false;
        }

        const auto got = ::read (local, cursor, size);

        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;

        if (got <= 0)
        {
            failure = Received::closed;
            return false;
        }

        cursor += got;
        size -= static_cast<size_t> (got);
    }

    return true;
}

RackControlChannel::Received RackControlChannel::receive (juce::var& message, int timeoutMs)
{
    if (local < 0)
        return Received::closed;

    // The wait is for the start of a frame. Once a frame has begun, the rest is read even past
    // timeoutMs (within a grace): giving up half-way would leave the line out of step.
    constexpr int frameGraceMs = 2000;
    const auto now = juce::Time::getMillisecondCounterHiRes();
    Received failure = Received::closed;
    juce::uint32 length = 0;
    auto* lengthBytes = reinterpret_cast<char*> (&length);

    // Only the first byte waits up to timeoutMs. With timeoutMs 0 and nothing waiting, receive
    // returns timedOut at once.
    if (! readFully (lengthBytes, 1, timeoutMs < 0 ? -1.0 : now + timeoutMs, failure))
        return failure;

    const auto frameDeadline = juce::Time::getMillisecondCounterHiRes() + frameGraceMs;

    // A timeout in the middle of a frame is reported as malformed rather than timedOut, so no
    // caller mistakes it for a quiet line.
    if (! readFully (lengthBytes + 1, sizeof (length) - 1, frameDeadline, failure))
        return failure == Received::timedOut ? Received::malformed : failure;

    if (length > maxFrameBytes)
        return Received::malformed;

    juce::MemoryBlock payload (length);

    if (length > 0 && ! readFully (payload.getData(), length, frameDeadline, failure))
        return failure == Received::timedOut ? Received::malformed : failure;

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (payload.getData()), static_cast<int> (length));

    // Only a JSON object counts as a message; a valid array or number is also reported as
    // malformed.
    if (! juce::JSON::parse (text, message).wasOk() || ! message.isObject())
        return Received::malformed;

    return Received::message;
}

// A message with an "event" property and no "id" is an event, such as a pong.
bool RackControlChannel::isEvent (const juce::var& message) const
{
    return message.hasProperty ("event") && ! message.hasProperty ("id");
}

// With timeoutMs 0 this only drains frames that are already waiting. Answers that carry an id and
// malformed frames are dropped, and the loop goes on.
bool RackControlChannel::dispatchEvents (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        juce::var message;
        const auto received = receive (message, juce::jmax (0, (int) (deadline - juce::Time::getMillisecondCounterHiRes())));

        if (received == Received::closed)
            return false;

        if (received == Received::timedOut)
            return true;

        if (received == Received::message && isEvent (message) && onEvent != nullptr)
            onEvent (message);
    }
}

juce::var RackControlChannel::call (const juce::var& request, int timeoutMs)
{
    // Every request carries an id the answer repeats, so an answer that came after its call
    // gave up is skipped, never taken for the answer to the next call.
    const auto id = ++lastCallId;

    if (auto* object = request.getDynamicObject())
        object->setProperty ("id", id);

    // A single deadline covers both the send and the wait for the answer.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    if (! send (request, timeoutMs))
        return {};

    for (;;)
    {
        const auto remaining = static_cast<int> (deadline - juce::Time::getMillisecondCounterHiRes());

        if (remaining <= 0)
            return {};

        juce::var answer;

        // A timeout, a closed line or a malformed frame each end the call with an undefined var.
        if (receive (answer, remaining) != Received::message)
            return {};

        if (isEvent (answer))
        {
            if (onEvent != nullptr)
                onEvent (answer);

            continue;
        }

        // An answer with another id is skipped. For example, if call 3 gave up and call 4 then
        // reads the late answer to 3, it ignores that answer and waits for 4.
        if (static_cast<juce::int64> (answer["id"]) == id)
            return answer;
    }
}
