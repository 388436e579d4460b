#pragma once

#include <optional>
#include <sys/types.h>

/** Who is on the other end of an accepted loopback TCP connection.

    Loopback TCP is open to every account on the machine, and the bridge can load plug-ins and map
    files, so Brennic serves only its own user. TCP carries no credentials; on Linux the kernel's
    socket tables know the owner of the peer's socket (the connection's four addresses and ports,
    reversed). They are asked through sock_diag (NETLINK_SOCK_DIAG, an exact lookup by those four
    values), and when that is unavailable (the diagnostics module missing in a container) through
    /proc/net/tcp. */
class BridgePeerUser
{
public:
    /** The user id owning the peer's socket of the connected IPv4 TCP socket; empty when it
        cannot be told (not IPv4 TCP, the peer already gone, no socket table reachable). */
    static std::optional<uid_t> find (int connectedSocket);

    /** True when find() named the user running this process; an unknown peer is refused. On
        systems without socket tables to ask (not Linux), every loopback peer is accepted as
        before. */
    static bool isSameUser (std::optional<uid_t> peer);

    /** The two lookups, public so that each can be checked on its own. */
    static std::optional<uid_t> findThroughSockDiag (int connectedSocket);
    static std::optional<uid_t> findThroughProcNetTcp (int connectedSocket);
};
