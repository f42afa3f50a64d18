// Simulated time: waits divided by PYXSIM_SPEEDUP ("0" means no waiting at all).
#pragma once

class Pace {
public:
    // Reads PYXSIM_SPEEDUP; a missing, negative or unreadable value counts as 1 (real time).
    Pace();
    // Waits `simSeconds` of simulated time.
    void wait(double simSeconds) const;
    // Waits `simSeconds` of simulated time, but at least `realSeconds` of real time.
    void waitAtLeast(double simSeconds, double realSeconds) const;
    double speedup() const { return speedup_; }

private:
    double speedup_;
};
