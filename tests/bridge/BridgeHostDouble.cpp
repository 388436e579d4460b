/*
 * Answers bridge requests in place of the host by dispatching on "command". It returns fixed
 * replies, one-slot waiting replies for asynchronous kinds, counted finishPreparation completions,
 * thrown exceptions or malformed replies. Tests publish what the engine applied through
 * setApplied. finishReply and the callback built by makeFinishCallback both read that record back
 * through readApplied. The counters and applied record are atomics, and the last finish request is
 * held behind a mutex, so requests, waits and test settings can come from different threads.
 */
#include "engine/EngineLimits.h"
#include "BridgeHostDouble.h"
#include "bridge/BridgeProtocol.h"

#include <stdexcept>

namespace
{
    // Members are set with "ok" first, then error, rack and empty bank fields, so the reply
    // already leads with "ok".
    juce::var standardReply (bool ok, int rack, const juce::String& error = {})
    {
        auto* object = new juce::DynamicObject();
        // The var holds the reference-counted object; the raw pointer is used only to fill it.
        juce::var reply (object);
        object->setProperty ("ok", ok);
        object->setProperty ("error", error);
        object->setProperty ("rack", rack);
        object->setProperty ("bankId", "");
        object->setProperty ("bankRevision", 0);
        object->setProperty ("stagedBankRevision", 0);
        return reply;
    }
}

BridgeHostDouble::BridgeHostDouble (double cap) : maximumWaitMs (cap)
{
}

BridgeSession::InvokeCallback BridgeHostDouble::makeInvokeCallback()
{
    // Captures this, so the callback must not be used after the double is destroyed.
    return [this] (const juce::var& request) { return handleRequest (request); };
}

BridgeSession::FinishCallback BridgeHostDouble::makeFinishCallback()
{
    // The lambda captures wait by value, so the finish callback carries its own PreparedSlotWait
    // bound to this double's readApplied.
    PreparedSlotWait wait ([this] (int slotIndex) { return readApplied (slotIndex); });
    return [wait] (const juce::var& reply, const std::function<bool()>& shouldStop) { return wait (reply, shouldStop); };
}

void BridgeHostDouble::setApplied (int slotIndex, std::uint64_t generation, int program)
{
    // Program first, generation last: a reader that sees the generation also sees its program,
    // as with the engine's publication at the end of a block.
    appliedProgram[(size_t) slotIndex] = program;
    appliedGeneration[(size_t) slotIndex] = generation;
}

PreparedSlotWait::AppliedPreset BridgeHostDouble::readApplied (int slotIndex) const
{
    // An out-of-range slot gives a default AppliedPreset instead of indexing past the arrays.
    if (slotIndex < 0 || slotIndex >= brennic::numSlots)
        return {};

    // Reads the generation before the program, the reverse of setApplied's write order.
    const auto generation = appliedGeneration[(size_t) slotIndex].load();
    return { generation, appliedProgram[(size_t) slotIndex].load() };
}

juce::var BridgeHostDouble::getLastFinishRequest() const
{
    const std::lock_guard<std::mutex> lock (lastFinishLock);
    return lastFinishRequest;
}

juce::var BridgeHostDouble::handleRequest (const juce::var& request)
{
    // Counts every request, including those that throw or get an unknown-command error.
    ++invocations;
    const auto command = request.getProperty ("command", juce::var()).toString();

    if (command == "ping" || command == "status")
    {
        auto reply = standardReply (true, 0);

        // "id" is echoed only when the request carries one.
        if (request.hasProperty ("id"))
            reply.getDynamicObject()->setProperty ("id", request["id"]);

        return reply;
    }

    // Asynchronous kinds are tested before the other commands and always get a waiting reply or a
    // failure.
    if (BridgeProtocol::isAsynchronousKind (command))
        return waitingReply (request, command);

    if (command == "finishPreparation")
        return finishReply (request);

    // Throws a std::runtime_error whose message is non-ASCII UTF-8 text converted through
    // juce::String.
    if (command == "throwStd")
        throw std::runtime_error (juce::String::fromUTF8 (u8"ошибка хоста").toStdString());

    if (command == "throwOther")
        throw 42;

    // "rack" is set before "ok" so the reply does not lead with "ok".
    if (command == "unordered")
    {
        auto* object = new juce::DynamicObject();
        juce::var reply (object);
        object->setProperty ("rack", 1);
        object->setProperty ("ok", true);
        return reply;
    }

    // A bare number rather than an object.
    if (command == "notAnObject")
        return 5;

    // The unknown command's name is appended to a fixed error text.
    return standardReply (false, 0, juce::String::fromUTF8 (u8"Неизвестная команда: ") + command);
}

juce::var BridgeHostDouble::waitingReply (const juce::var& request, const juce::String& command)
{
    // Only boolean true triggers the failure; isTrue rejects 1 and the string "true".
    if (BridgeProtocol::isTrue (request.getProperty ("fail", juce::var())))
        return standardReply (false, 0, juce::String::fromUTF8 (u8"Номер программы должен быть от 1 до 128"));

    const auto rack = BridgeProtocol::readInt (request.getProperty ("rack", 0), 0);
    const auto slot = BridgeProtocol::readInt (request.getProperty ("slot", 0), 0);
    const auto program = BridgeProtocol::readInt (request.getProperty ("program", 1), 1);
    // An absent or zero generation takes the next counter value. For example, two requests without
    // one get 1 and then 2.
    auto generation = BridgeProtocol::readInteger (request.getProperty ("generation", juce::var()), 0);

    if (generation == 0)
        generation = (juce::int64) nextGeneration++;

    // The defaults are a 2000 ms timeout and no settle time.
    auto timeoutMs = BridgeProtocol::readMilliseconds (request.getProperty ("waitTimeoutMs", 2000), 2000.0);
    auto settleMs = BridgeProtocol::readMilliseconds (request.getProperty ("waitSettleMs", 0), 0.0);

    // With a cap of 50, a requested timeout of 2000 becomes 50 and a settle time of 0 stays 0; a
    // negative cap leaves both as requested.
    if (maximumWaitMs >= 0)
    {
        timeoutMs = juce::jmin (timeoutMs, maximumWaitMs);
        settleMs = juce::jmin (settleMs, maximumWaitMs);
    }

    auto* entry = new juce::DynamicObject();
    entry->setProperty ("rack", rack);
    entry->setProperty ("slot", slot);
    entry->setProperty ("program", program);
    entry->setProperty ("generation", generation);

    auto reply = standardReply (true, rack);
    auto* object = reply.getDynamicObject();
    object->setProperty ("pending", true);
    // waitSlots is an array holding the single slot entry built above.
    object->setProperty ("waitSlots", juce::Array<juce::var> { juce::var (entry) });
    object->setProperty ("waitTimeoutMs", timeoutMs);
    object->setProperty ("waitSettleMs", settleMs);
    object->setProperty ("waitRack", rack);
    object->setProperty ("generation", generation);

    // Echoes the request's leaseId, or "lease" when it has none.
    if (command == "stageBank")
        object->setProperty ("leaseId", request.getProperty ("leaseId", "lease"));

    if (command == "loadBank")
        object->setProperty ("requestedCount", 1);

    return reply;
}

juce::var BridgeHostDouble::finishReply (const juce::var& request)
{
    // Completions are numbered from 1 in arrival order before readiness is judged.
    const auto number = ++completions;

    {
        // The scope releases the mutex before the applied state is read.
        const std::lock_guard<std::mutex> lock (lastFinishLock);
        lastFinishRequest = request;
    }

    const bool requestedReady = BridgeProtocol::isTrue (request.getProperty ("ready", juce::var()));
    // Readiness comes from PreparedSlotWait::stillReady, given the request's ready flag, its
    // waitSlots and this double's applied record.
    const bool ready = PreparedSlotWait::stillReady (request.getProperty ("waitSlots", juce::var()), requestedReady,
                                                     [this] (int slotIndex) { return readApplied (slotIndex); });

    auto reply = standardReply (ready, BridgeProtocol::readInt (request.getProperty ("rack", 0), 0),
                                ready ? juce::String() : juce::String::fromUTF8 (u8"Пресет не успел загрузиться"));
    auto* object = reply.getDynamicObject();
    object->setProperty ("prepared", ready);
    // "kind" and "generation" are echoed, and "completion" lets a test tell completions apart.
    object->setProperty ("kind", request.getProperty ("kind", juce::var()));
    object->setProperty ("generation", request.getProperty ("generation", juce::var()));
    object->setProperty ("completion", number);
    return reply;
}
