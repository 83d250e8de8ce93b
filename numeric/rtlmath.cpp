#include "numeric/rtlmath.h"

#include <cfenv>
#include <cmath>
#include <limits>

namespace kv {

namespace {
// Runs f with the sticky flags saved and restored, so that the function's own flags never
// reach the command.
template <class F>
double Quietly(F f) {
    std::fexcept_t saved;
    std::fegetexceptflag(&saved, FE_ALL_EXCEPT);
    const double r = f();
    std::fesetexceptflag(&saved, FE_ALL_EXCEPT);
    return r;
}
}  // namespace

double RtlSqrt(double x, IMathErrorBox& box) {
    if (std::isnan(x)) return x;
    if (x < 0) {
        box.Show(kSqrtDomain);
        return std::numeric_limits<double>::quiet_NaN();
    }
    return std::sqrt(x);
}

double RtlExp(double x, IMathErrorBox& box) {
    if (std::isnan(x)) return x;
    const double r = Quietly([x] { return std::exp(x); });
    if (std::isinf(r) && x > 0) {
        box.Show(kExpOverflow);
        return std::numeric_limits<double>::infinity();
    }
    return r;
}

// Every caller passes a value in (0, 1], where the logarithm raises nothing but inexact, so
// the flags need no saving (this sits in the exponential variate's hot loop).
double RtlLn(double x) { return std::log(x); }

}  // namespace kv
