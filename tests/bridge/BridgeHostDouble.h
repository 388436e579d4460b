#pragma once

#include "engine/EngineLimits.h"
#include "bridge/BridgeSession.h"
#include "bridge/PreparedSlotWait.h"

#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

/** Stands in for MainComponent behind the bridge: answers requests the way the host does in
    shape (standard replies with "ok" first, waiting replies for "prepare", "loadBank" and
    "stageBank", a "finishPreparation" completion) and keeps an applied-preset record per engine
    slot that tests set by hand, as the engine would publish it.

    Requests it understands:
    - "ping", "status": {"ok": true, "rack": 0, ...}; an "id" member is echoed.
    - "prepare", "loadBank", "stageBank": with "fail": true a host error; otherwise a waiting
      reply for one slot: "rack" (0), "slot" (0), "program" (1), "generation" (next one),
      "waitTimeoutMs" (2000), "waitSettleMs" (0) taken from the request.
    - "finishPreparation": counted; ok when ready and the slots still show their presets.
    - "throwStd" / "throwOther": throw a standard exception / an int.
    - "unordered": a reply whose "ok" is not first; "notAnObject": the number 5.
    Anything else gets a host error naming the command.

    Uses JUCE's core only, so the fuzzer can link it. Thread-safe: requests arrive on the server
    thread, completions' waits on worker threads, settings from the test thread. */
class BridgeHostDouble
{
public:

    /** maximumWaitMs >= 0 caps every waiting reply's timeout and settle time (the fuzzer keeps
        its inputs fast that way); negative means no cap. */
    explicit BridgeHostDouble (double maximumWaitMs = -1.0);

    juce::var handleRequest (const juce::var& request);

    /** The host's invokeCallback and the wait routine as the owner would install them. */
    BridgeSession::InvokeCallback makeInvokeCallback();
    BridgeSession::FinishCallback makeFinishCallback();

    void setApplied (int slotIndex, std::uint64_t generation, int program);
    PreparedSlotWait::AppliedPreset readApplied (int slotIndex) const;

    int getNumCompletions() const noexcept { return completions.load(); }
    int getNumInvocations() const noexcept { return invocations.load(); }
    juce::var getLastFinishRequest() const;

private:
    juce::var waitingReply (const juce::var& request, const juce::String& command);
    juce::var finishReply (const juce::var& request);

    const double maximumWaitMs;
    std::array<std::atomic<std::uint64_t>, brennic::numSlots> appliedGeneration {};
    std::array<std::atomic<int>, brennic::numSlots> appliedProgram {};
    std::atomic<std::uint64_t> nextGeneration { 1 };
    std::atomic<int> completions { 0 }, invocations { 0 };
    mutable std::mutex lastFinishLock;
    juce::var lastFinishRequest;
};
