#pragma once

#include <functional>

namespace replication {

// The progress gauge: minimum <= progress <= maximum, a percentage
// trunc(100 * (progress - min) / (max - min)) (0 when max == min), and an
// immediate redraw whenever the range changes or the percentage shown does.
class Gauge {
public:
    int minValue() const { return min_; }
    int maxValue() const { return max_; }
    int progress() const { return progress_; }
    int percentDone() const;

    // A maximum below the minimum (or a minimum above the maximum) is refused
    // with "Value must be between %d and %d".
    void setMaxValue(int value);
    void setMinValue(int value);
    // Clamped into [minimum, maximum].
    void setProgress(int value);

    // Takes another gauge's range and progress as they are (no range check:
    // they were checked there); redraws when anything changed.
    void assumir(const Gauge& outro);

    // Called to redraw at once; the window sets it, a headless front end may too.
    std::function<void()> onRedraw;

private:
    void redraw() { if (onRedraw) onRedraw(); }
    int min_ = 0, max_ = 100, progress_ = 0;
};

}  // namespace replication
