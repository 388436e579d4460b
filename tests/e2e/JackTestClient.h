#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

/** A JACK client of the test: the guitar that plays into Brennic and the ears that hear it.

    It has one output port that plays a signal given in advance, and two input ports whose
    audio it records into memory given in advance, so its process callback only copies. Frame k
    of the recording was captured in the same cycle in which frame k of the signal was played,
    so the recording and the signal share one time line (Brennic's round trip shows as a fixed
    offset).

    Everything but the process callback runs on the test's thread. */
class JackTestClient
{
public:
    JackTestClient() = default;
    ~JackTestClient();
    JackTestClient (const JackTestClient&) = delete;
    JackTestClient& operator= (const JackTestClient&) = delete;

    /** Opens a client on the named JACK server (the default server for an empty name) without
        ever starting one, and registers the ports "out", "in_1" and "in_2". The signal to play
        and the length of the recording are fixed here; nothing runs until activate(). */
    bool open (const std::string& serverName, const std::string& clientName,
               std::vector<float> signal, std::int64_t recordFrames, std::string& error);

    bool activate();
    void close();

    /** Full names of the audio ports of other clients than this one and the server's own
        "system" ports, with the given direction (true: their outputs), sorted. */
    std::vector<std::string> portsOfOtherClients (bool outputs) const;

    /** Connects this client's output to each of those inputs, and each of those outputs in
        order to this client's inputs (the first to "in_1", the second to "in_2"). */
    bool connectTo (const std::vector<std::string>& theirInputs, const std::vector<std::string>& theirOutputs,
                    std::string& error);

    /** Frames played (and recorded) so far. */
    std::int64_t framesDone() const noexcept   { return frames.load (std::memory_order_acquire); }

    /** Cycles the server reported as late (xruns) since activation. */
    int xrunCount() const noexcept   { return xruns.load(); }

    /** Where the first xruns were reported: frames done at each report (up to 16). */
    std::vector<std::int64_t> xrunPositions() const;

    double getSampleRate() const noexcept   { return sampleRate; }
    int getBufferSize() const noexcept      { return bufferSize; }

    /** What input 0 or 1 recorded, frames [0, framesDone()). Call while the client runs or
        after close(). */
    std::vector<float> recording (int channel) const;

private:
    static int process (std::uint32_t numFrames, void* self);
    static int xrun (void* self);

    jack_client_t* client = nullptr;
    jack_port_t* output = nullptr;
    jack_port_t* inputs[2] {};
    std::string ownName;

    std::vector<float> signal;
    std::vector<float> recorded[2];
    std::atomic<std::int64_t> frames { 0 };
    std::atomic<int> xruns { 0 };
    std::array<std::atomic<std::int64_t>, 16> xrunFrames {};
    double sampleRate = 0.0;
    int bufferSize = 0;
};
