#include "rackhost/RackConnection.h"

// Placeholder so the host can be built against the connection while it is written; every call
// fails cleanly and nothing is started.
struct RackConnection::Impl
{
    Options options;
};

std::shared_ptr<RackConnection> RackConnection::create (Options options)
{
    return std::shared_ptr<RackConnection> (new RackConnection (std::move (options)));
}

RackConnection::RackConnection (Options options) : impl (std::make_unique<Impl>())
{
    impl->options = std::move (options);
}

RackConnection::~RackConnection() = default;

bool RackConnection::start (const juce::PluginDescription&, double, int, juce::String& error)
{
    error = "not available";
    return false;
}

std::unique_ptr<juce::AudioPluginInstance> RackConnection::createSlotInstance (int)   { return {}; }
juce::AudioPluginInstance* RackConnection::getSlotInstance (int) const                 { return nullptr; }
RackConnection::Failure RackConnection::poll()                                          { return Failure::none; }

bool RackConnection::restart (const std::array<SlotRestore, 2>&, juce::String& error)
{
    error = "not available";
    return false;
}

void RackConnection::stop() {}
RackConnection::Health RackConnection::getHealth() const noexcept                   { return Health::stopped; }
RackHostProcess::Ending RackConnection::getLastEnding() const                       { return {}; }
juce::String RackConnection::getPluginName() const                                   { return {}; }
std::uint64_t RackConnection::getMissedBlocks() const noexcept                       { return 0; }
int RackConnection::getProcessId() const noexcept                                    { return -1; }
