// Usage: brennic_power_service_stand_in BUS-ADDRESS
// Owns org.freedesktop.login1 and org.freedesktop.ScreenSaver on the bus until SIGTERM or SIGINT,
// answering Brennic's inhibit requests the way a desktop does. Prints "ready" once it owns both.

#include "PowerServiceStandIn.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "Usage: %s BUS-ADDRESS\n", argv[0]);
        return 2;
    }

    // Blocked before the service's thread starts, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGTERM);
    sigaddset (&stopSignals, SIGINT);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    PowerServiceStandIn service (argv[1], {});

    for (int i = 0; i < 500 && ! service.isReady(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    if (! service.isReady())
    {
        std::fprintf (stderr, "The power services could not be registered on %s\n", argv[1]);
        return 1;
    }

    std::printf ("ready\n");
    std::fflush (stdout);

    int signal = 0;
    sigwait (&stopSignals, &signal);
    return 0;
}
