/*
 * hold() checks the answers set for the measure under answersLock. It then throws, returns an
 * empty pointer, or returns a RecordedHold whose destruction logs the release and lowers the held
 * count. The constructor installs this object as the backend in use and the destructor removes it.
 * Each hold keeps a reference to the backend, so the backend must outlive every hold it hands out.
 */
#include "RecordingPowerBackend.h"

#include <algorithm>
#include <stdexcept>

class RecordingPowerBackend::RecordedHold final : public StagePowerBackend::Hold
{
public:
    // held rises when a hold is made and falls in its destructor, so heldCount is the number of
    // holds not yet destroyed.
    RecordedHold (RecordingPowerBackend& b, Measure m) : backend (b), measure (m) { ++backend.held; }

    ~RecordedHold() override
    {
        --backend.held;
        backend.events.push_back ("release " + nameOf (measure));
    }

private:
    RecordingPowerBackend& backend;
    Measure measure;
};

RecordingPowerBackend::RecordingPowerBackend()  { StagePowerBackend::use (this); }
RecordingPowerBackend::~RecordingPowerBackend() { StagePowerBackend::use (nullptr); }

// Only appNap can be missing; every other measure is reported as provided.
bool RecordingPowerBackend::provides (Measure measure) const
{
    return measure != Measure::appNap || providesAppNap;
}

std::unique_ptr<StagePowerBackend::Hold> RecordingPowerBackend::hold (Measure measure, const char* reason)
{
    // The reason is recorded for every call, including calls that then throw or are refused.
    reasons.emplace_back (reason);
    const std::lock_guard<std::mutex> guard (answersLock);

    // Raising is checked before refusing, but answer() leaves a measure in at most one of the two
    // sets.
    if (raising.count (measure) != 0)
    {
        events.push_back ("raise " + nameOf (measure));
        throw std::runtime_error ("power service failed");
    }

    if (refused.count (measure) != 0)
    {
        events.push_back ("refuse " + nameOf (measure));
        // An empty pointer signals the refusal, and the measure is not counted in granted.
        return {};
    }

    events.push_back ("hold " + nameOf (measure));
    granted.push_back (measure);
    return std::make_unique<RecordedHold> (*this, measure);
}

// Each call replaces the earlier answer for that measure; grant simply leaves the measure in
// neither set.
void RecordingPowerBackend::answer (Measure measure, Answer a)
{
    const std::lock_guard<std::mutex> guard (answersLock);
    refused.erase (measure);
    raising.erase (measure);

    if (a == Answer::refuse) refused.insert (measure);
    if (a == Answer::raise)  raising.insert (measure);
}

int RecordingPowerBackend::grants (Measure measure) const
{
    const std::lock_guard<std::mutex> guard (answersLock);
    return (int) std::count (granted.begin(), granted.end(), measure);
}

std::string RecordingPowerBackend::nameOf (Measure measure)
{
    switch (measure)
    {
        case Measure::systemSleep:  return "system";
        case Measure::displaySleep: return "display";
        case Measure::appNap:       return "appNap";
    }

    // Reached only for a value outside the three enumerators.
    return "?";
}
