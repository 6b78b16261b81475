/*
 * Keeps min <= progress <= max; setters return early on no change and redraw only through
 * onRedraw.
 */
#include "gauge.h"

#include <climits>
#include <stdexcept>
#include <string>

namespace replication {

namespace {
[[noreturn]] void outOfRange(long long low, long long high)
{
    throw std::out_of_range("Value must be between " + std::to_string(low) + " and " + std::to_string(high));
}
}  // namespace

int Gauge::percentDone() const
{
    if (max_ == min_)
        return 0;
    // Widened to long long so 100 × span cannot overflow int; e.g. min 0, max 200, progress 150
    // gives 15000/200 = 75.
    return int((100LL * (static_cast<long long>(progress_) - min_)) / (static_cast<long long>(max_) - min_));
}

void Gauge::assumir(const Gauge& outro)
{
    if (min_ == outro.min_ && max_ == outro.max_ && progress_ == outro.progress_)
        return;
    min_ = outro.min_;
    max_ = outro.max_;
    progress_ = outro.progress_;
    redraw();
}

void Gauge::setMaxValue(int value)
{
    if (value == max_)
        return;
    if (value < min_)
        outOfRange(min_, INT_MAX);
    max_ = value;
    // Shrinking the maximum drags progress down with it so min <= progress <= max still holds.
    if (progress_ > value)
        progress_ = value;
    redraw();
}

void Gauge::setMinValue(int value)
{
    if (value == min_)
        return;
    if (value > max_)
        outOfRange(INT_MIN, max_);
    min_ = value;
    if (progress_ < value)
        progress_ = value;
    redraw();
}

void Gauge::setProgress(int value)
{
    // The percentage before the change decides the redraw: a step from 150 to 151 of 0..1000 stays
    // at 15% and does not redraw.
    int before = percentDone();
    if (value < min_)
        value = min_;
    else if (value > max_)
        value = max_;
    if (value == progress_)
        return;
    progress_ = value;
    if (percentDone() != before)
        redraw();
}

}  // namespace replication
