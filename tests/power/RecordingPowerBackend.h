#pragma once

#include "power/StagePowerBackend.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

/** A stand-in for the operating system's power services, behind the same seam as the real
    backend: it grants or refuses each measure as told and records every hold, refusal and
    release in order ("hold system", "refuse display", "release system", ...). While it lives,
    vn_power_acquire uses it. The answers and the count of held measures may be used from the
    test's thread while the host's stage power worker holds and releases. */
class RecordingPowerBackend final : public StagePowerBackend
{
public:
    enum class Answer { grant, refuse, raise };

    RecordingPowerBackend();
    ~RecordingPowerBackend() override;

    bool provides (Measure measure) const override;
    std::unique_ptr<Hold> hold (Measure measure, const char* reason) override;

    void answer (Measure measure, Answer answer);

    /** Measures currently held. */
    int heldCount() const noexcept { return held; }
    /** How many times each measure was granted so far. */
    int grants (Measure measure) const;

    bool providesAppNap = true;
    std::vector<std::string> events;
    std::vector<std::string> reasons;

    static std::string nameOf (Measure measure);

private:
    class RecordedHold;

    mutable std::mutex answersLock;   // refused, raising, granted
    std::set<Measure> refused, raising;
    std::vector<Measure> granted;
    std::atomic<int> held { 0 };
};
