#pragma once

#include <cstddef>

/** Keeps a shared file mapping that another program owns from killing this process.

    Another process can truncate a file we have mapped at any moment. The next access to a
    page past the new end of the file then raises SIGBUS, whose default action ends the program
    in the middle of a song. Display servers face the same with client shared memory and answer
    it the same way: a SIGBUS handler, installed once for the whole process, looks up the
    faulting address among the registered mappings; inside one, it maps anonymous zero pages
    over that whole mapping, marks it broken and returns, so the interrupted access reads zeros
    (or writes into private memory) and carries on. A SIGBUS anywhere else keeps the action it
    had before: the previous handler, or the default action that ends the process.

    The registry the handler reads is a fixed array of atomics with no locks, so the handler
    stays async-signal-safe whatever thread it interrupts.

    Threads: registerMapping and unregisterMapping from any ordinary thread (the engine uses the
    message thread); isBroken from any thread, the audio thread included. */
class SharedMappingGuard
{
public:
    /** How many mappings can be guarded at the same time. */
    static constexpr int capacity = 16;

    /** Installs the handler on first use and adds [address, address + length) to the registry.
        Returns the registration's index, or -1 when the registry is full or the handler
        cannot be installed (the caller must then not use the mapping). Register before the
        first access to the mapping. */
    static int registerMapping (void* address, size_t length) noexcept;

    /** Removes a registration. Call before the mapping is unmapped, once no thread can touch it
        any more. */
    static void unregisterMapping (int index) noexcept;

    /** True once the handler has replaced the registered mapping with zero pages. */
    static bool isBroken (int index) noexcept;

    SharedMappingGuard() = delete;
};
