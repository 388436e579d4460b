#include "bridge/BridgePeerUser.h"

#include <juce_core/juce_core.h>

#if JUCE_LINUX
 #include <arpa/inet.h>
 #include <linux/inet_diag.h>
 #include <linux/netlink.h>
 #include <linux/sock_diag.h>
 #include <netinet/in.h>
 #include <sys/socket.h>
 #include <sys/time.h>
 #include <unistd.h>

 #include <cstdio>
 #include <cstring>
 #include <fstream>
 #include <sstream>
 #include <string>
#endif

#if JUCE_LINUX
namespace
{
    /** This end (local) and the peer's end (remote) of a connected IPv4 socket. */
    struct Ends
    {
        sockaddr_in local {};
        sockaddr_in remote {};
    };

    std::optional<Ends> endsOf (int socket)
    {
        Ends ends;
        auto length = static_cast<socklen_t> (sizeof (ends.local));

        if (getsockname (socket, reinterpret_cast<sockaddr*> (&ends.local), &length) != 0 || ends.local.sin_family != AF_INET)
            return std::nullopt;

        length = static_cast<socklen_t> (sizeof (ends.remote));

        if (getpeername (socket, reinterpret_cast<sockaddr*> (&ends.remote), &length) != 0 || ends.remote.sin_family != AF_INET)
            return std::nullopt;

        return ends;
    }

    /** Closes the descriptor when it goes out of scope. */
    struct Descriptor
    {
        int fd;
        ~Descriptor() { if (fd >= 0) ::close (fd); }
    };
}
#endif

std::optional<uid_t> BridgePeerUser::findThroughSockDiag (int connectedSocket)
{
   #if JUCE_LINUX
    const auto ends = endsOf (connectedSocket);

    if (! ends)
        return std::nullopt;

    const Descriptor netlink { ::socket (AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG) };

    if (netlink.fd < 0)
        return std::nullopt;

    // The kernel answers at once; the timeout only guards against a reply that never comes.
    timeval timeout { 1, 0 };
    setsockopt (netlink.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message {};

    message.header.nlmsg_len = sizeof (message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The peer's socket: its own address is our remote end, its remote end is us. Addresses and
    // ports stay in network order, as the kernel reads them.
    message.request.id.idiag_sport = ends->remote.sin_port;
    message.request.id.idiag_dport = ends->local.sin_port;
    message.request.id.idiag_src[0] = ends->remote.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = ends->local.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel {};
    kernel.nl_family = AF_NETLINK;

    if (::sendto (netlink.fd, &message, sizeof (message), 0, reinterpret_cast<sockaddr*> (&kernel), sizeof (kernel)) < 0)
        return std::nullopt;

    alignas (nlmsghdr) char reply[8192];
    const auto received = ::recv (netlink.fd, reply, sizeof (reply), 0);

    if (received <= 0)
        return std::nullopt;

    // An exact lookup answers with one message: the socket's entry, or an error.
    const auto* header = reinterpret_cast<const nlmsghdr*> (reply);

    if (static_cast<std::size_t> (received) < NLMSG_LENGTH (sizeof (inet_diag_msg))
         || header->nlmsg_type != SOCK_DIAG_BY_FAMILY
         || header->nlmsg_len < NLMSG_LENGTH (sizeof (inet_diag_msg))
         || header->nlmsg_len > static_cast<std::size_t> (received))
        return std::nullopt;   // NLMSG_ERROR: no such socket, or sock_diag unavailable

    const auto* entry = static_cast<const inet_diag_msg*> (NLMSG_DATA (header));

    if (entry->idiag_family == AF_INET
         && entry->id.idiag_sport == ends->remote.sin_port
         && entry->id.idiag_dport == ends->local.sin_port
         && entry->id.idiag_src[0] == ends->remote.sin_addr.s_addr
         && entry->id.idiag_dst[0] == ends->local.sin_addr.s_addr)
        return static_cast<uid_t> (entry->idiag_uid);
   #else
    juce::ignoreUnused (connectedSocket);
   #endif

    return std::nullopt;
}

std::optional<uid_t> BridgePeerUser::findThroughProcNetTcp (int connectedSocket)
{
   #if JUCE_LINUX
    const auto ends = endsOf (connectedSocket);

    if (! ends)
        return std::nullopt;

    // The table prints each address as the 32-bit value in memory order and each port in host
    // order, both in upper-case hexadecimal.
    const auto spell = [] (const sockaddr_in& address)
    {
        char text[16];
        std::snprintf (text, sizeof (text), "%08X:%04X", static_cast<unsigned> (address.sin_addr.s_addr),
                       static_cast<unsigned> (ntohs (address.sin_port)));
        return std::string (text);
    };

    const auto peerEnd = spell (ends->remote);
    const auto ourEnd = spell (ends->local);

    std::ifstream table ("/proc/net/tcp");
    std::string line;
    std::getline (table, line);   // the column titles

    while (std::getline (table, line))
    {
        std::istringstream fields (line);
        std::string slot, localAddress, remoteAddress, state, queues, timer, retransmits;
        long long uid = -1;

        if (! (fields >> slot >> localAddress >> remoteAddress >> state >> queues >> timer >> retransmits >> uid))
            continue;

        if (localAddress == peerEnd && remoteAddress == ourEnd && uid >= 0)
            return static_cast<uid_t> (uid);
    }
   #else
    juce::ignoreUnused (connectedSocket);
   #endif

    return std::nullopt;
}

std::optional<uid_t> BridgePeerUser::find (int connectedSocket)
{
    if (auto uid = findThroughSockDiag (connectedSocket))
        return uid;

    return findThroughProcNetTcp (connectedSocket);
}

bool BridgePeerUser::isSameUser (std::optional<uid_t> peer)
{
   #if JUCE_LINUX
    return peer.has_value() && *peer == ::geteuid();
   #else
    juce::ignoreUnused (peer);
    return true;
   #endif
}
