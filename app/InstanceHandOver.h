#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <thread>

/** Keeps Brennic to one instance per user and lets a second launch surface the first window.

    The first launch holds an advisory lock on a file in the user's own data folder and listens
    on a local socket; a later launch finds the lock taken, asks the first through the socket to
    bring its window forward, and ends. Both live in the user's own folders, so one user's
    Brennic never stands in the way of another user's.
*/
class InstanceHandOver
{
public:
    /** folder: where the lock lives (the user's Brennic data folder). */
    explicit InstanceHandOver (juce::File folder);
    ~InstanceHandOver();

    /** Takes the lock; false when another process of this user already holds it. */
    bool becomePrimary();

    /** As primary: calls onAnotherInstance (on the listener's thread) for every later launch. */
    void startListening (std::function<void()> onAnotherInstance);

    /** As a later launch: asks the primary to surface its window. Waits up to timeoutMs for a
        primary that is still starting; true once the primary acknowledged. */
    bool askPrimaryToSurface (int timeoutMs = 5000);

private:
    void listen();
    std::string socketName() const;

    juce::File folder;
    int lockFd = -1;
    int listenFd = -1;
    std::atomic<bool> stopping { false };
    std::function<void()> onAnotherInstance;
    std::thread listener;

    JUCE_DECLARE_NON_COPYABLE (InstanceHandOver)
};
