#pragma once
// What a run of the commands reads: the form's four spin edits with their start-up values and
// bounds, the two check boxes, the seed, the decimal separator, and the residuals the
// continuation of exercise 4 works on. The window, the batch command, its repeat line and the
// web page all take these from here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kv {

// A spin edit of the form: its name on the form, the value it shows at start-up, and its
// bounds (equal bounds: none).
struct SpinEditSpec {
    const char* name;
    int32_t value;
    int32_t min_value;
    int32_t max_value;
};

// The spin edits in the order CSpinEdit1 .. CSpinEdit4.
inline constexpr std::array<SpinEditSpec, 4> kSpinEdits{{
    {"k", 11, 0, 0},
    {"N", 12, 1, 100},
    {"n", 23, 0, 0},
    {"M", 22, 0, 0},
}};

// How many values exercise 4 draws, and so how many residuals its continuation groups.
inline constexpr int kExercise4Size = 50;

// How many intervals exercise 4 groups its residuals in.
inline constexpr int kResidualIntervals = 5;

// The least bound of the residuals a complete exercise 4 leaves.
inline constexpr double kLeastResidualBound = 0.1;

// What a complete exercise 4 leaves for its continuation: how many of the residuals fall in
// each interval, and the bound R of the intervals.
struct ResidualInputs {
    std::array<int32_t, kResidualIntervals> counts{};
    double bound = 0.0;
    bool operator==(const ResidualInputs&) const = default;
};

struct RunInputs {
    // The spin edits' texts, as typed: a command reads them as the spin edits read theirs.
    std::string k = std::to_string(kSpinEdits[0].value);
    std::string N = std::to_string(kSpinEdits[1].value);
    std::string n = std::to_string(kSpinEdits[2].value);
    std::string M = std::to_string(kSpinEdits[3].value);
    bool graph = false;   // "График"
    bool reduce = false;  // "Уменьшить"
    // The seconds the integer source is seeded with in place of the clock's.
    std::optional<uint32_t> seed;
    // The decimal separator of the report's numbers; none: the regional settings'.
    std::optional<std::string> separator;
    // Residuals given from outside, which enable "Продолжить".
    std::optional<ResidualInputs> residuals;
    bool operator==(const RunInputs&) const = default;
};

// The texts of RunInputs in the order of kSpinEdits.
inline constexpr std::array<std::string RunInputs::*, kSpinEdits.size()> kSpinEditTexts{
    &RunInputs::k, &RunInputs::N, &RunInputs::n, &RunInputs::M};

}  // namespace kv
