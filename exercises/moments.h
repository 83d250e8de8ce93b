#pragma once
// Sample moments shared by the exercises that report a mean and an unbiased variance, and the
// lines of their values.
#include <pthread.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "exercises/formstate.h"
#include "exercises/sample_engine.h"
#include "numeric/fpu.h"
#include "variates/pool.h"

namespace kv {

// S = S + x_i in the order of the sample from S = `from`: each sum formed in ext and stored.
double RunningSum(std::span<const double> x, double from = 0.0);

// The running sum of a sample taken as the engine finishes its values (EngineOptions::in_order),
// so that most of it is added while the rest is drawn.
class RunningSumInOrder {
public:
    RunningSumInOrder() = default;
    RunningSumInOrder(const RunningSumInOrder&) = delete;
    RunningSumInOrder& operator=(const RunningSumInOrder&) = delete;
    const std::function<void(const double*, size_t, size_t)>* Hook() { return &add_; }
    // The sum of the first x.size() values, going on from where the engine stopped. The engine
    // clears the flags of its threads when it ends; where a flag was up after a run (a fault of
    // the sum, or of a variate of this thread), the whole sum is taken again here, so that its
    // faults are raised where they are checked.
    double Of(std::span<const double> x) const {
        return !flagged_ && summed_ <= x.size() ? RunningSum(x.subspan(summed_), sum_)
                                                : RunningSum(x);
    }

private:
    double sum_ = 0.0;
    size_t summed_ = 0;
    bool flagged_ = false;
    const std::function<void(const double*, size_t, size_t)> add_ =
        [this](const double* v, size_t begin, size_t end) {
            if (begin != summed_) return;  // the runs follow each other
            sum_ = RunningSum({v + begin, end - begin}, sum_);
            summed_ = end;
            flagged_ |= PendingFault() != 0;
        };
};

// Σ (x_i − mean)² in the order of the sample: each difference and square formed in ext, the sum
// stored after every step.
double SumOfSquaredDeviations(std::span<const double> x, double mean);

// SumOfSquaredDeviations(x, mean) on a thread of its own while this one goes on, where the
// sample is large enough for that to pay and the process has a second core; otherwise, and where
// no thread can start, taken by Get on this thread. Where the other thread saw a flag up, Get
// takes the sum again here, so that its faults rise where they are checked. x must stay as it
// is until Get has returned or the object is gone; the destructor waits for the thread.
class SquaresAside {
public:
    SquaresAside(std::span<const double> x, double mean);
    SquaresAside(const SquaresAside&) = delete;
    SquaresAside& operator=(const SquaresAside&) = delete;
    ~SquaresAside();
    bool Aside() const { return started_; }
    double Get();

private:
    static void* Run(void* self);
    std::span<const double> x_;
    double mean_;
    double q_ = 0.0;
    bool flagged_ = false;
    bool started_ = false;
    pthread_t thread_{};
};

// The plain loops of the two sums, one stored step after another: what the sums above must
// equal bit for bit.
double RunningSumReference(std::span<const double> x);
double SumOfSquaredDeviationsReference(std::span<const double> x, double mean);

// One report line for each of the first `count` values, in order: formatted on all cores a
// block at a time, added on this thread, cancel looked at between blocks. The values go into a
// new sample column named `name` as their lines are added; when the report is unread, all at
// once, the vector moved there. Returns the column's values.
const VariateValues& AddValueLines(FormState& f, const char* name, VariateValues&& x, size_t count);

}  // namespace kv
