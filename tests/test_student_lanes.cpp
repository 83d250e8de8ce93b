// The lanes of the Student steps against the extended arithmetic they stand for, on sums and
// quotients built to fall on and next to the midpoints of doubles.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "exercises/student_lanes.h"
#include "numeric/fpu.h"
#include "variates/philox_simd.h"

namespace kv {
namespace {

// A double of `bits` significant bits (1..53) and binary exponent near `exponent`: short ones
// make exact squares and sums that are exact midpoints, long ones squares whose last bits
// decide a rounding.
double Shaped(std::mt19937_64& rng, int bits, int exponent) {
    const uint64_t top = uint64_t{1} << (bits - 1);
    const uint64_t m = top | (rng() & (top - 1));
    return std::ldexp(static_cast<double>(m), exponent - bits + 1);
}

double ShapedAny(std::mt19937_64& rng, int exponent) {
    const int bits = static_cast<int>(rng() % 4 == 0 ? 1 + rng() % 53 : 20 + rng() % 34);
    return Shaped(rng, bits, exponent + static_cast<int>(rng() % 5) - 2);
}

TEST(StudentLanes, SumsOfSquaresAreTheExtendedOnes) {
    if (!fast::HasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU: the lanes are the portable loop";
    std::mt19937_64 rng(20261224);
    // Lengths of a whole number of vectors, with a tail, of a tail alone and of one step (too
    // short for the lanes); widths of all lanes, of a part of the last vector and of more than
    // one group.
    struct Shape {
        size_t count, w;
    };
    const Shape shapes[] = {{4, 16}, {3, 5}, {7, 13}, {40, 16}, {9, 37}, {6, 1}, {1, 16}};
    for (const Shape& sh : shapes) {
        SCOPED_TRACE("count " + std::to_string(sh.count) + " w " + std::to_string(sh.w));
        for (int round = 0; round < 2000; ++round) {
            const size_t stride = sh.count + rng() % 3;
            std::vector<double> y(sh.w * stride), q(sh.w);
            // Terms of squares below the least normal double among them.
            const int e = rng() % 30 == 0 ? -530 : static_cast<int>(rng() % 40) - 20;
            for (double& v : y) v = rng() % 50 == 0 ? 0.0 : ShapedAny(rng, e);
            // Sums that start at zero, sums carried from earlier steps, some far larger, and sums
            // whose first step ends next to a power of 2.
            for (size_t j = 0; j < sh.w; ++j) {
                const double y0 = y[j * stride];
                const unsigned kind = rng() % 3;
                q[j] = kind == 0 ? 0.0
                       : kind == 1
                           ? ShapedAny(rng, 2 * e + static_cast<int>(rng() % 8))
                           : std::ldexp(1.0, 2 * e + 1 + static_cast<int>(rng() % 3)) - y0 * y0;
            }
            std::vector<double> want = q;
            for (size_t j = 0; j < sh.w; ++j)
                for (size_t i = 0; i < sh.count; ++i) {
                    const double t = y[j * stride + i];
                    want[j] = store(ext{want[j]} + ext{t} * t);
                }
            AddSquares(y.data(), stride, sh.count, sh.w, q.data(), true);
            for (size_t j = 0; j < sh.w; ++j)
                ASSERT_EQ(q[j], want[j]) << "round " << round << " sum " << j;
        }
    }
}

TEST(StudentLanes, RatiosAreTheExtendedOnesAndFaultAlike) {
    if (!fast::HasAvx2()) GTEST_SKIP() << "no AVX2 on this CPU: the lanes are the portable loop";
    std::mt19937_64 rng(7);
    const int32_t degrees[] = {1, 2, 3, 7, 10, 1000, 65537, 2147483647};
    for (const int32_t m : degrees) {
        SCOPED_TRACE("degrees " + std::to_string(m));
        for (int round = 0; round < 3000; ++round) {
            const size_t w = 1 + rng() % 11;
            std::vector<double> z(w), q(w), got(w), want(w);
            for (size_t j = 0; j < w; ++j) {
                const double r = ShapedAny(rng, static_cast<int>(rng() % 20) - 10);
                // q / m and then z / root next to a midpoint of doubles, exactly on one where
                // they can be, or anywhere.
                const double mid = r + std::ldexp(1.0, std::ilogb(r) - 53);
                const unsigned kind = rng() % 4;
                q[j] = kind == 0 ? r : kind == 1 ? mid * m : r * m;
                if (rng() % 60 == 0) q[j] = 0.0;
                // Quotients below the least normal double, and next to it.
                if (rng() % 40 == 0) q[j] = std::ldexp(q[j], -1000 - static_cast<int>(rng() % 80));
                const double root = std::sqrt(std::fabs(q[j] / m));
                const double t = ShapedAny(rng, static_cast<int>(rng() % 10) - 5);
                const double t_mid = t + std::ldexp(1.0, std::ilogb(t) - 53);
                z[j] = (rng() % 2 ? t_mid : t) * root;
                if (rng() % 2) z[j] = -z[j];
                if (rng() % 30 == 0) z[j] = rng() % 2 ? 0.0 : -0.0;
            }
            ClearFaults();
            for (size_t j = 0; j < w; ++j) {
                const double root = std::sqrt(store(ext{q[j]} / m));
                want[j] = store(ext{z[j]} / root);
            }
            const int want_fault = PendingFault();
            ClearFaults();
            StudentRatios(z.data(), q.data(), w, m, got.data(), true);
            ASSERT_EQ(PendingFault(), want_fault) << "round " << round;
            ClearFaults();
            // Bit for bit: the sign of a zero quotient too.
            for (size_t j = 0; j < w; ++j) {
                if (std::isnan(want[j])) {
                    ASSERT_TRUE(std::isnan(got[j])) << "round " << round << " " << j;
                    continue;
                }
                ASSERT_EQ(std::bit_cast<uint64_t>(got[j]), std::bit_cast<uint64_t>(want[j]))
                    << "round " << round << " " << j;
            }
        }
    }
}

}  // namespace
}  // namespace kv
