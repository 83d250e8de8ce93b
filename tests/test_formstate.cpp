#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "exercises/formstate.h"

namespace kv {
namespace {

struct NoBox : IMathErrorBox {
    void Show(std::string_view) override {}
};

// The lines of many values, written in blocks on the workers, are the lines that adding each
// value's text in turn gives: after every state the user may leave the pane in, with the
// separators a region may set, over several blocks and a short last one.
TEST(AddFloatLines, SameTextAsAddingEachLine) {
    std::mt19937_64 g(7);
    std::normal_distribution<double> normal(0, 1e3);
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1e-5,
                                  -2.5e-7,
                                  1e15,
                                  999999999999999.0,
                                  0.1,
                                  -0.5,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
    while (values.size() < 3000) values.push_back(normal(g));
    for (const char* edited : {"", "typed\r\n", "typed"})
        for (const char* separator : {".", ",", "<decimal>"}) {
            NoBox boxes;
            FixedClock clock(1);
            FormState by_line(clock, boxes), at_once(clock, boxes);
            by_line.DecimalSeparator = at_once.DecimalSeparator = separator;
            by_line.Memo1.Lines.SetText(edited);
            at_once.Memo1.Lines.SetText(edited);
            for (const double v : values) by_line.Memo1.Lines.Add(by_line.FloatText(v));
            at_once.AddFloatLines(values);
            EXPECT_EQ(at_once.Memo1.Lines.Text(), by_line.Memo1.Lines.Text())
                << '"' << edited << "\" " << separator;
        }
}

// A cancel stops the call before anything is added.
TEST(AddFloatLines, CancelledAddsNothing) {
    NoBox box;
    FixedClock clock(1);
    FormState f(clock, box);
    CancelFlag flag;
    flag.Cancel();
    f.progress = &flag;
    f.Memo1.Lines.Add("head");
    EXPECT_ANY_THROW(f.AddFloatLines(std::vector<double>(5000, 0.5)));
    EXPECT_EQ(f.Memo1.Lines.Text(), "head\r\n");
}

}  // namespace
}  // namespace kv
