/*
 * Wraps a JACK client for tests. open connects without starting a server, registers one output and
 * two inputs, and installs the process and xrun callbacks with this as their context; activate
 * starts them, and close deactivates before closing. process runs on JACK's thread: it copies the
 * preset signal out and the inputs into recording buffers sized in advance, at the current frame
 * offset, then publishes the new frame count with release order, which framesDone reads with
 * acquire. xrun counts late cycles and stores the frames done for the first 16 of them.
 */
#include "e2e/JackTestClient.h"

#include <jack/jack.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

JackTestClient::~JackTestClient()
{
    // Stops the callbacks before the members they use are destroyed.
    close();
}

bool JackTestClient::open (const std::string& serverName, const std::string& clientName,
                           std::vector<float> signalToPlay, std::int64_t recordFrames, std::string& error)
{
    close();

    jack_status_t status {};
    // JackServerName is set only when a name is given, matching the call that passes the name as
    // an extra argument. JackUseExactName makes open fail instead of choosing another name when
    // the name is taken.
    const auto options = (jack_options_t) (JackNoStartServer | JackUseExactName | (serverName.empty() ? 0 : JackServerName));
    client = serverName.empty() ? jack_client_open (clientName.c_str(), options, &status)
                                : jack_client_open (clientName.c_str(), options, &status, serverName.c_str());

    if (client == nullptr)
    {
        error = "cannot open a JACK client on server '" + serverName + "' (status " + std::to_string ((int) status) + ")";
        return false;
    }

    // The name the server reports is kept so portsOfOtherClients can skip this client's own ports.
    ownName = jack_get_client_name (client);
    sampleRate = (double) jack_get_sample_rate (client);
    bufferSize = (int) jack_get_buffer_size (client);

    output = jack_port_register (client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    inputs[0] = jack_port_register (client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    inputs[1] = jack_port_register (client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

    // If any port fails to register, the client is closed so no half-set-up client stays open.
    if (output == nullptr || inputs[0] == nullptr || inputs[1] == nullptr)
    {
        error = "cannot register the test client's ports";
        close();
        return false;
    }

    signal = std::move (signalToPlay);
    // A negative recordFrames gives an empty recording. Sizing the buffers here means process
    // never allocates.
    recorded[0].assign ((size_t) std::max<std::int64_t> (recordFrames, 0), 0.0f);
    recorded[1].assign (recorded[0].size(), 0.0f);
    frames = 0;
    xruns = 0;

    // The callbacks must be installed before activate for the client to use them.
    jack_set_process_callback (client, process, this);
    jack_set_xrun_callback (client, xrun, this);
    return true;
}

bool JackTestClient::activate()
{
    return client != nullptr && jack_activate (client) == 0;
}

void JackTestClient::close()
{
    if (client != nullptr)
    {
        jack_deactivate (client);
        jack_client_close (client);
        client = nullptr;
        output = nullptr;
        inputs[0] = inputs[1] = nullptr;
    }
}

int JackTestClient::process (std::uint32_t numFrames, void* self)
{
    auto& c = *static_cast<JackTestClient*> (self);
    // Relaxed is enough here because only this callback writes frames.
    const auto start = c.frames.load (std::memory_order_relaxed);

    auto* out = static_cast<float*> (jack_port_get_buffer (c.output, numFrames));
    // Copies the frames of signal that remain, clamped to [0, numFrames]. With a signal of 1000,
    // start 900 and 256 frames, 100 are copied and 156 are zero. Past the end, nothing is copied,
    // and the min keeps the source pointer at the end of the vector.
    const auto available = std::clamp<std::int64_t> ((std::int64_t) c.signal.size() - start, 0, numFrames);
    std::memcpy (out, c.signal.data() + std::min<std::int64_t> (start, (std::int64_t) c.signal.size()), (size_t) available * sizeof (float));
    std::fill (out + available, out + numFrames, 0.0f);

    // Same clamp for the recording: once it is full nothing more is stored, but frames keeps
    // advancing.
    const auto room = std::clamp<std::int64_t> ((std::int64_t) c.recorded[0].size() - start, 0, numFrames);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (c.inputs[ch], numFrames));
        std::memcpy (c.recorded[ch].data() + std::min<std::int64_t> (start, (std::int64_t) c.recorded[ch].size()), in, (size_t) room * sizeof (float));
    }

    // Release order publishes the recorded samples before the count that recording() trusts.
    c.frames.store (start + numFrames, std::memory_order_release);
    return 0;
}

int JackTestClient::xrun (void* self)
{
    auto& c = *static_cast<JackTestClient*> (self);
    // Post-increment gives each report its own slot; after 16 reports only the count grows.
    const auto index = c.xruns++;

    if (index < (int) c.xrunFrames.size())
        c.xrunFrames[(size_t) index] = c.framesDone();

    return 0;
}

std::vector<std::int64_t> JackTestClient::xrunPositions() const
{
    std::vector<std::int64_t> positions;

    for (int i = 0; i < std::min (xrunCount(), (int) xrunFrames.size()); ++i)
        positions.push_back (xrunFrames[(size_t) i].load());

    return positions;
}

std::vector<std::string> JackTestClient::portsOfOtherClients (bool outputs) const
{
    std::vector<std::string> names;

    if (client == nullptr)
        return names;

    // jack_get_ports returns a null-terminated array that must be freed with jack_free, or null
    // when nothing matches.
    if (const char** ports = jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, outputs ? JackPortIsOutput : JackPortIsInput))
    {
        for (auto** p = ports; *p != nullptr; ++p)
        {
            const std::string name (*p);
            // The owner is the text before the first colon of a full name "client:port".
            const auto owner = name.substr (0, name.find (':'));

            if (owner != ownName && owner != "system")
                names.push_back (name);
        }

        jack_free (ports);
    }

    // Sorted so callers get the same order whatever order the server lists ports in.
    std::sort (names.begin(), names.end());
    return names;
}

bool JackTestClient::connectTo (const std::vector<std::string>& theirInputs, const std::vector<std::string>& theirOutputs,
                                std::string& error)
{
    if (client == nullptr)
    {
        error = "the test client is not open";
        return false;
    }

    for (const auto& port : theirInputs)
    {
        // EEXIST is accepted, so a pair that is already connected counts as success.
        if (const int r = jack_connect (client, jack_port_name (output), port.c_str()); r != 0 && r != EEXIST)
        {
            error = "cannot connect to " + port;
            return false;
        }
    }

    // Only the first two outputs are used, one for each input of this client.
    for (size_t i = 0; i < theirOutputs.size() && i < 2; ++i)
    {
        if (const int r = jack_connect (client, theirOutputs[i].c_str(), jack_port_name (inputs[i])); r != 0 && r != EEXIST)
        {
            error = "cannot connect " + theirOutputs[i];
            return false;
        }
    }

    return true;
}

std::vector<float> JackTestClient::recording (int channel) const
{
    // Only frames played so far are returned, capped at the buffer: with 48000 frames reserved and
    // 60000 done, 48000 come back.
    const auto done = std::min<std::int64_t> (framesDone(), (std::int64_t) recorded[channel].size());
    return { recorded[channel].begin(), recorded[channel].begin() + done };
}
