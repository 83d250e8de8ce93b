#include <gtest/gtest.h>

#include "panes/params.h"

namespace {

using kv::TCSpinEdit;

// The parameters' spin edits: k without bounds (0, 0), N in 1..100.
TCSpinEdit MakeK() { return TCSpinEdit(11, 0, 0); }
TCSpinEdit MakeN() { return TCSpinEdit(12, 1, 100); }

TEST(TCSpinEdit, ShowsItsStartValue) {
    EXPECT_EQ(MakeK().Text(), "11");
    EXPECT_EQ(MakeN().Text(), "12");
}

TEST(TCSpinEdit, FailedReadBecomesMinValue) {
    struct Case {
        const char* text;
        bool bounded;
    };
    for (const Case c : {Case{"", false}, Case{"abc", false}, Case{"5 ", false}, Case{"", true},
                         Case{"2147483648", true}}) {
        TCSpinEdit e = c.bounded ? MakeN() : MakeK();
        e.SetText(c.text);
        const int32_t min = c.bounded ? 1 : 0;
        EXPECT_EQ(e.GetValue(), min) << '"' << c.text << '"';
        EXPECT_EQ(e.Text(), c.bounded ? "1" : "0");
        EXPECT_EQ(e.GetValue(), min);
    }
}

TEST(TCSpinEdit, ReadingNeverClamps) {
    TCSpinEdit n = MakeN();
    n.SetText("500");
    EXPECT_EQ(n.GetValue(), 500);
    EXPECT_EQ(n.Text(), "500");
    n.SetText("-3");
    EXPECT_EQ(n.GetValue(), -3);
    n.SetText("$10");
    EXPECT_EQ(n.GetValue(), 16);
    EXPECT_EQ(n.Text(), "$10");
}

TEST(TCSpinEdit, SteppingStaysInBounds) {
    TCSpinEdit n = MakeN();
    for (int i = 0; i < 200; ++i) n.Step(1);
    EXPECT_EQ(n.Text(), "100");
    for (int i = 0; i < 200; ++i) n.Step(-1);
    EXPECT_EQ(n.Text(), "1");

    // A typed value outside the bounds is clamped by the first step, in either direction.
    n.SetText("500");
    n.Step(-1);
    EXPECT_EQ(n.Text(), "100");
    n.SetText("-7");
    n.Step(1);
    EXPECT_EQ(n.Text(), "1");
    n.SetText("junk");
    n.Step(1);
    EXPECT_EQ(n.Text(), "2");
}

TEST(TCSpinEdit, UnboundedSteppingGoesThroughZeroAndWraps) {
    TCSpinEdit k(1, 0, 0);
    for (int i = 0; i < 3; ++i) k.Step(-1);
    EXPECT_EQ(k.Text(), "-2");
    EXPECT_EQ(k.GetValue(), -2);

    k.SetText("2147483647");
    k.Step(1);
    EXPECT_EQ(k.Text(), "-2147483648");
    k.Step(-1);
    EXPECT_EQ(k.Text(), "2147483647");
}

TEST(TCSpinEdit, SetValueClampsOnlyWithBounds) {
    TCSpinEdit n = MakeN();
    n.SetValue(0);
    EXPECT_EQ(n.Text(), "1");
    n.SetValue(101);
    EXPECT_EQ(n.Text(), "100");
    TCSpinEdit k = MakeK();
    k.SetValue(-1000000);
    EXPECT_EQ(k.Text(), "-1000000");
}

TEST(TCSpinEdit, LosingFocusClampsAValueOutsideTheBounds) {
    struct Case {
        const char* typed;
        const char* shown;
    };
    for (const Case c : {Case{"500", "100"}, Case{"0", "1"}, Case{"x", "1"}, Case{"50", "50"},
                         Case{"$10", "$10"}}) {
        TCSpinEdit n = MakeN();
        n.SetText(c.typed);
        n.LoseFocus();
        EXPECT_EQ(n.Text(), c.shown) << '"' << c.typed << '"';
    }
    TCSpinEdit k = MakeK();
    k.SetText("-1000");
    k.LoseFocus();
    EXPECT_EQ(k.Text(), "-1000");
}

}  // namespace
