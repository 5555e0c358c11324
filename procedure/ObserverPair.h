// Tells a run to two observers, in order: the front end's (the terminal, the
// window) and the archive's. Either may be nullptr.
#pragma once

#include "Runner.h"

namespace procedure {

// Passes the run events it overrides on to two observers through one helper, Each, before the call
// returns. Neither observer is owned, so both must outlive this object; an exception thrown by the
// first keeps the second from hearing that event.
class ObserverPair : public RunObserver {
public:
    ObserverPair(RunObserver* first, RunObserver* second) : m_first(first), m_second(second) {}

    void UnitStarted(const UnitRecord& unit) override {
        Each([&](RunObserver& o) { o.UnitStarted(unit); });
    }
    void StepStarted(const Step& step, int attempt) override {
        Each([&](RunObserver& o) { o.StepStarted(step, attempt); });
    }
    void Measured(const Step& step, const Measurement& measurement) override {
        Each([&](RunObserver& o) { o.Measured(step, measurement); });
    }
    void Sampled(const Step& step, double value, double variation) override {
        Each([&](RunObserver& o) { o.Sampled(step, value, variation); });
    }
    void StepEnded(const Step& step, const Attempt& attempt) override {
        Each([&](RunObserver& o) { o.StepEnded(step, attempt); });
    }
    void OutputLeftForced(const std::string& reason) override {
        Each([&](RunObserver& o) { o.OutputLeftForced(reason); });
    }
    void UnitEnded(const UnitRecord& unit) override {
        Each([&](RunObserver& o) { o.UnitEnded(unit); });
    }

private:
    // An event added to RunObserver reaches the two observers only through an override here that
    // calls this.
    template <typename F>
    void Each(F call) {
        if (m_first != nullptr) call(*m_first);
        if (m_second != nullptr) call(*m_second);
    }

    RunObserver* m_first;
    RunObserver* m_second;
};

}  // namespace procedure
