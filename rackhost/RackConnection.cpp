#include "rackhost/RackConnection.h"
#include "rackhost/RackProxyInstance.h"

#include "base/Utf8Text.h"

#include <optional>
#include <vector>

namespace
{
    // How long a process that is ended on purpose may take to quit before it is killed.
    constexpr int quitTimeoutMs = 1000;

    juce::var controlRequest (const juce::String& op, std::initializer_list<std::pair<const char*, juce::var>> fields = {})
    {
        juce::DynamicObject::Ptr object (new juce::DynamicObject());
        object->setProperty ("op", op);

        for (const auto& field : fields)
            object->setProperty (field.first, field.second);

        return juce::var (object.get());
    }

    bool succeeded (const juce::var& answer)
    {
        return answer.isObject() && (bool) answer["ok"];
    }

    juce::String reasonOf (const juce::var& answer)
    {
        if (answer.isVoid())
            return brennic::text (u8"процесс плагина не ответил");

        const auto error = answer["error"].toString();
        return error.isNotEmpty() ? error : brennic::text (u8"причина неизвестна");
    }
}

struct RackConnection::Impl
{
    Options options;
    RackHostProcess process;
    RackAccessGate gate;
    juce::PluginDescription plugin;
    juce::String pluginName;
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::array<juce::var, 2> descriptions;
    std::array<RackProxyInstance*, 2> proxies {};
    std::atomic<int> health { (int) Health::stopped };
    std::atomic<bool> lineFailed { false };
    std::atomic<std::uint64_t> missedBlocks { 0 };
    std::vector<juce::var> queuedEvents;

    // The hang watch: per slot, since when a block has been outstanding with no answer at all.
    std::array<std::optional<juce::int64>, 2> stalledSince;
    std::array<std::uint32_t, 2> answeredWhenStalled {};

    // The message thread's watch: the last ping posted and the last one answered (numbers
    // going up from 1 with each process), since when the one posted has waited, and when the
    // last answer came.
    juce::int64 pingSent = 0;
    juce::int64 pingAnswered = 0;
    std::optional<juce::int64> pingWaitingSince;
    juce::int64 lastPongAt = 0;

    juce::int64 now() const
    {
        return options.nowMs != nullptr ? options.nowMs() : (juce::int64) juce::Time::getMillisecondCounterHiRes();
    }

    Health getHealth() const noexcept     { return (Health) health.load(); }
    void setHealth (Health newHealth)
    {
        health.store ((int) newHealth);

        // The editors ran in the process that is gone or going.
        if (newHealth != Health::playing)
            for (auto* proxy : proxies)
                if (proxy != nullptr)
                    proxy->rackStopped();
    }

    juce::var rawCall (const juce::var& request)
    {
        auto answer = process.getControl().call (request, options.controlTimeoutMs);

        if (answer.isVoid())
            lineFailed = true;

        return answer;
    }

    juce::String describePlugin() const
    {
        return "\"" + (pluginName.isNotEmpty() ? pluginName : plugin.name) + "\" (" + plugin.fileOrIdentifier + ")";
    }

    void log (const juce::String& message) const
    {
        juce::Logger::writeToLog ("Rack process of " + describePlugin() + ": " + message);
    }

    /** Starts the process and loads the plug-in into both slots at the rate and block size
        last given; the descriptions of both slots are then fresh. */
    bool startProcess (juce::String& error)
    {
        juce::String reason;

        if (! process.start (options.executable, reason))
        {
            error = brennic::text (u8"Процесс плагина не запустился: ") + reason;
            return false;
        }

        lineFailed = false;
        queuedEvents.clear();
        stalledSince = {};
        resetPingWatch();

        // Events may come in the middle of any request: they wait here for poll(), so a listener
        // never runs (and never asks the process anything) inside another request. A pong is
        // the watch's alone and goes no further.
        process.getControl().onEvent = [this] (const juce::var& event)
        {
            if (event["event"].toString() == "pong")
                pingAnswered = juce::jmax (pingAnswered, (juce::int64) event["ping"]);
            else
                queuedEvents.push_back (event);
        };

        const auto loaded = rawCall (controlRequest ("load", { { "path", plugin.fileOrIdentifier },
                                                               { "sampleRate", sampleRate },
                                                               { "blockSize", blockSize } }));

        if (! succeeded (loaded))
        {
            error = brennic::text (u8"Плагин не загрузился в своём процессе: ") + reasonOf (loaded);
            process.kill();
            return false;
        }

        pluginName = loaded["name"].toString();

        for (int slot = 0; slot < 2; ++slot)
        {
            const auto description = rawCall (controlRequest ("describe", { { "slot", slot } }));

            if (! succeeded (description))
            {
                error = brennic::text (u8"Плагин не описал себя: ") + reasonOf (description);
                process.kill();
                return false;
            }

            descriptions[(size_t) slot] = description;
        }

        return true;
    }

    /** Ends the process: asked to quit when it still answers, killed otherwise. */
    void endProcess()
    {
        if (process.getProcessId() <= 0)
            return;

        if (lineFailed.load())
            process.kill();
        else
            process.quit (quitTimeoutMs);
    }

    /** Hands the queued events to the proxies; what a handler causes is handed on too. */
    void deliverQueuedEvents()
    {
        while (! queuedEvents.empty())
        {
            auto events = std::move (queuedEvents);
            queuedEvents.clear();

            for (const auto& event : events)
            {
                const int slot = event["slot"];

                if (juce::isPositiveAndBelow (slot, 2) && proxies[(size_t) slot] != nullptr)
                    proxies[(size_t) slot]->handleEvent (event);
            }
        }
    }

    /** True when a slot's block has been outstanding, with nothing answered, for the limit. */
    bool isHung()
    {
        auto& channel = process.getChannel();
        const auto time = now();

        for (int slot = 0; slot < 2; ++slot)
        {
            auto& since = stalledSince[(size_t) slot];

            if (! channel.isMapped() || ! channel.isOutstanding (slot))
            {
                since.reset();
                continue;
            }

            const auto answered = channel.getAnsweredSequence (slot);

            // Any answer since the last look is progress: a slow plug-in is not a hung one.
            if (! since.has_value() || answered != answeredWhenStalled[(size_t) slot])
            {
                since = time;
                answeredWhenStalled[(size_t) slot] = answered;
                continue;
            }

            if (time - *since >= options.hangLimitMs)
                return true;
        }

        return false;
    }

    /** A new process (or one just restored) has answered everything so far. */
    void resetPingWatch()
    {
        pingSent = pingAnswered = 0;
        pingWaitingSince.reset();
        lastPongAt = now();
    }

    /** True when the message thread has left a ping unanswered for its limit. Otherwise posts
        the next ping once the last was answered a ping interval ago: one at a time, so pings
        never pile up on a line the process does not read. */
    bool isMessageThreadHung()
    {
        const auto time = now();

        if (pingWaitingSince.has_value())
        {
            if (pingAnswered < pingSent)
                return time - *pingWaitingSince >= options.messageHangLimitMs;

            pingWaitingSince.reset();
            lastPongAt = time;
        }

        if (time - lastPongAt < pingIntervalMs)
            return false;

        // Without waiting: a line that cannot take a few bytes now has not been read for long,
        // and a ping cut short would leave it out of step, so that ends the process too.
        if (! process.getControl().send (controlRequest ("ping", { { "ping", ++pingSent } }), 0))
            lineFailed = true;

        pingWaitingSince = time;
        return false;
    }

    Failure fail (Failure failure, const juce::String& how = {})
    {
        setHealth (Health::failed);
        const auto ending = process.getEnding().describe();
        log (how.isNotEmpty() ? how + " (" + ending + ")" : ending);
        return failure;
    }
};

//==============================================================================
std::shared_ptr<RackConnection> RackConnection::create (Options options)
{
    return std::shared_ptr<RackConnection> (new RackConnection (std::move (options)));
}

RackConnection::RackConnection (Options options) : impl (std::make_unique<Impl>())
{
    impl->options = std::move (options);
}

RackConnection::~RackConnection()
{
    stop();
}

bool RackConnection::start (const juce::PluginDescription& description, double sampleRate, int blockSize,
                            juce::String& error)
{
    if (impl->getHealth() != Health::stopped || impl->process.getProcessId() > 0)
    {
        error = brennic::text (u8"Процесс плагина уже запущен");
        return false;
    }

    if (sampleRate <= 0.0 || ! juce::isPositiveAndNotGreaterThan (blockSize, RackChannel::maxFrames))
    {
        error = brennic::text (u8"Частота или размер блока вне допустимых значений");
        return false;
    }

    impl->plugin = description;
    impl->sampleRate = sampleRate;
    impl->blockSize = blockSize;

    const RackAccessGate::Exclusive exclusive (impl->gate);

    if (! impl->startProcess (error))
        return false;

    impl->setHealth (Health::playing);
    return true;
}

std::unique_ptr<juce::AudioPluginInstance> RackConnection::createSlotInstance (int slot)
{
    if (! juce::isPositiveAndBelow (slot, 2) || impl->proxies[(size_t) slot] != nullptr
        || ! impl->descriptions[(size_t) slot].isObject())
        return {};

    auto proxy = std::make_unique<RackProxyInstance> (shared_from_this(), slot, impl->descriptions[(size_t) slot],
                                                      impl->plugin, impl->sampleRate, impl->blockSize);
    impl->proxies[(size_t) slot] = proxy.get();
    return proxy;
}

juce::AudioPluginInstance* RackConnection::getSlotInstance (int slot) const
{
    return juce::isPositiveAndBelow (slot, 2) ? impl->proxies[(size_t) slot] : nullptr;
}

RackConnection::Failure RackConnection::poll()
{
    if (impl->getHealth() != Health::playing)
        return Failure::none;

    auto& process = impl->process;
    const bool lineOpen = process.getControl().dispatchEvents (0);

    // Values set here go first: a report the process sent before it had them is older.
    for (auto* proxy : impl->proxies)
        if (proxy != nullptr)
            proxy->flushUnsentParameters();

    impl->deliverQueuedEvents();

    if (! process.isRunning())
        return impl->fail (Failure::crashed);

    // A line that closed under a process still running: it is on its way out, or broken.
    if (! lineOpen && process.waitForExit (quitTimeoutMs))
        return impl->fail (Failure::crashed);

    juce::String hang;

    if (! lineOpen)
        hang = "its control line closed while it ran";
    else if (impl->lineFailed.load())
        hang = "its control line failed (a request unanswered or not taken within " + juce::String (impl->options.controlTimeoutMs) + " ms)";
    else if (impl->isHung())
        hang = "no block answered for " + juce::String (impl->options.hangLimitMs) + " ms";
    else if (impl->isMessageThreadHung())
        hang = "its message thread answered no ping for " + juce::String (impl->options.messageHangLimitMs)
               + " ms (stuck in its editor or other work there)";

    if (hang.isNotEmpty())
    {
        process.kill();
        return impl->fail (Failure::hung, "hang: " + hang);
    }

    return Failure::none;
}

bool RackConnection::restart (const std::array<SlotRestore, 2>& slots, juce::String& error)
{
    if (impl->plugin.fileOrIdentifier.isEmpty())
    {
        error = brennic::text (u8"Процесс плагина ещё не запускался");
        return false;
    }

    impl->setHealth (Health::failed);

    // The region is replaced: the audio thread stays out from here until the new process plays.
    const RackAccessGate::Exclusive exclusive (impl->gate);
    impl->endProcess();

    if (! impl->startProcess (error))
        return false;

    const auto restoreSlot = [&] (int slot) -> juce::var
    {
        auto* proxy = impl->proxies[(size_t) slot];
        const auto& restore = slots[(size_t) slot];
        auto rate = impl->sampleRate;
        auto block = impl->blockSize;

        if (proxy != nullptr)
        {
            rate = proxy->getPreparedRate();
            block = proxy->getPreparedBlockSize();

            const auto laidOut = impl->rawCall (controlRequest ("setBusLayout", { { "slot", slot },
                                                                                  { "inputs", proxy->getMainBusNumInputChannels() },
                                                                                  { "outputs", proxy->getMainBusNumOutputChannels() } }));

            if (! succeeded (laidOut))
                return laidOut;
        }

        const auto prepared = impl->rawCall (controlRequest ("prepare", { { "slot", slot }, { "sampleRate", rate }, { "blockSize", block } }));

        if (! succeeded (prepared))
            return prepared;

        if (restore.state.getSize() > 0)
        {
            const auto stateSet = impl->rawCall (controlRequest ("setState", { { "slot", slot }, { "state", restore.state.toBase64Encoding() } }));

            if (! succeeded (stateSet))
                return stateSet;
        }

        if (restore.program >= 0)
        {
            const auto programSet = impl->rawCall (controlRequest ("setProgram", { { "slot", slot }, { "program", restore.program } }));

            if (! succeeded (programSet))
                return programSet;
        }

        if (proxy != nullptr)
            warmUp (slot, block, proxy->getTotalNumInputChannels(), proxy->getTotalNumOutputChannels());

        return impl->rawCall (controlRequest ("describe", { { "slot", slot } }));
    };

    for (int slot = 0; slot < 2; ++slot)
    {
        const auto description = restoreSlot (slot);

        if (! succeeded (description) || impl->lineFailed.load())
        {
            error = brennic::text (u8"Плагин не восстановился в новом процессе: ") + reasonOf (description);
            impl->process.kill();
            return false;
        }

        impl->descriptions[(size_t) slot] = description;

        if (auto* proxy = impl->proxies[(size_t) slot])
            proxy->refreshFrom (description);
    }

    // What the restored state made the plug-in report is the state it was given, not news.
    impl->queuedEvents.clear();
    impl->resetPingWatch();
    impl->setHealth (Health::playing);
    impl->log ("restarted as process " + juce::String (impl->process.getProcessId()));
    return true;
}

void RackConnection::stop()
{
    impl->setHealth (Health::stopped);
    const RackAccessGate::Exclusive exclusive (impl->gate);
    impl->endProcess();
}

RackConnection::Health RackConnection::getHealth() const noexcept     { return impl->getHealth(); }
RackHostProcess::Ending RackConnection::getLastEnding() const           { return impl->process.getEnding(); }
juce::String RackConnection::getPluginName() const                       { return impl->pluginName.isNotEmpty() ? impl->pluginName : impl->plugin.name; }
std::uint64_t RackConnection::getMissedBlocks() const noexcept           { return impl->missedBlocks.load (std::memory_order_relaxed); }
int RackConnection::getProcessId() const noexcept                        { return impl->process.getProcessId(); }

//==============================================================================
bool RackConnection::mayCall() const
{
    return impl->getHealth() == Health::playing && ! impl->lineFailed.load()
           && juce::MessageManager::existsAndIsLockedByCurrentThread();
}

juce::var RackConnection::call (const juce::var& request)
{
    return impl->rawCall (request);
}

void RackConnection::sendWithoutAnswer (const juce::var& request)
{
    if (! impl->process.getControl().send (request, impl->options.controlTimeoutMs))
        impl->lineFailed = true;
}

void RackConnection::warmUp (int slot, int blockSize, int inputs, int outputs)
{
    juce::AudioBuffer<float> silence (juce::jmax (2, inputs, outputs), juce::jlimit (1, RackChannel::maxFrames, blockSize));
    silence.clear();
    const auto deadlineNs = (std::int64_t) impl->options.controlTimeoutMs * 1'000'000;

    if (impl->process.getChannel().process (slot, silence, {}, deadlineNs) != RackChannel::Outcome::done)
        impl->lineFailed = true;
}

double RackConnection::getAnswerDeadlineShare() const noexcept
{
    return impl->options.answerDeadlineShare;
}

bool RackConnection::mayPost() const noexcept
{
    return impl->getHealth() == Health::playing;
}

RackAccessGate& RackConnection::getGate() noexcept     { return impl->gate; }
RackChannel& RackConnection::getChannel() noexcept     { return impl->process.getChannel(); }

void RackConnection::countMissedBlock() noexcept
{
    if (impl->getHealth() != Health::stopped)
        impl->missedBlocks.fetch_add (1, std::memory_order_relaxed);
}

void RackConnection::settleQueuedParameters (int slot, int index)
{
    auto* proxy = juce::isPositiveAndBelow (slot, 2) ? impl->proxies[(size_t) slot] : nullptr;

    if (proxy == nullptr)
        return;

    for (auto& event : impl->queuedEvents)
        if ((int) event["slot"] == slot && event["event"].toString() == "parameter"
            && (index < 0 || (int) event["index"] == index))
            if (auto* object = event.getDynamicObject())
                object->setProperty ("value", (double) proxy->getCachedValue ((int) event["index"]));
}

void RackConnection::forgetSlotInstance (int slot, const RackProxyInstance* instance) noexcept
{
    if (juce::isPositiveAndBelow (slot, 2) && impl->proxies[(size_t) slot] == instance)
        impl->proxies[(size_t) slot] = nullptr;
}
