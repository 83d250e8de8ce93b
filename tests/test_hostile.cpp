// Every command with the parameters at the ends of their range: it ends (normally, with an
// error, or cancelled when it would run for a lifetime), and the window's state stays usable.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>

#include "fakes.h"
#include "tests/tempdir.h"

namespace kv {
namespace {

using test::Harness;

// Asks to stop once the command has run for `budget`.
class Deadline : public IProgress {
public:
    explicit Deadline(std::chrono::milliseconds budget)
        : end_(std::chrono::steady_clock::now() + budget) {}
    void Report(uint64_t, uint64_t) override {}
    bool CancelRequested() const override { return std::chrono::steady_clock::now() > end_; }

private:
    std::chrono::steady_clock::time_point end_;
};

TEST(HostileInput, ExtremeParametersEndCleanly) {
    const char* values[] = {"-2147483648", "-1", "0", "1", "2147483647"};
    const Command commands[] = {Command::Exercise1a, Command::Exercise1b, Command::Exercise2,
                                Command::Exercise3, Command::Exercise4};
    for (const Command c : commands) {
        for (int param = 0; param < 4; ++param) {
            for (const char* v : values) {
                SCOPED_TRACE(std::string(EntryOf(c).batch_name) + " param " +
                             std::to_string(param) + " = " + v);
                Harness h(42);
                h.st().CheckBox1.Checked = true;
                TCSpinEdit* edits[] = {&h.st().CSpinEdit1, &h.st().CSpinEdit2, &h.st().CSpinEdit3,
                                       &h.st().CSpinEdit4};
                edits[param]->SetText(v);
                Deadline deadline(std::chrono::milliseconds(300));
                const bool ok = h.form.Run(c, &deadline);
                EXPECT_EQ(ok, h.boxes.errors.empty());
                EXPECT_LE(h.boxes.errors.size(), 1u);
                // A sample too large for the report is refused before anything is drawn.
                if (c == Command::Exercise3 && std::string(v) == "2147483647" && param % 2 == 1) {
                    EXPECT_EQ(h.Lines().size(), 1u);
                }
                if ((c == Command::Exercise1a || c == Command::Exercise1b) && param == 1 &&
                    std::string(v) != "1") {
                    EXPECT_LE(h.Lines().size(), 1u + 12u + 3u);
                }
                if (c == Command::Exercise4 && h.st().Button1.Enabled) {
                    Deadline more(std::chrono::milliseconds(300));
                    h.form.Run(Command::Continue, &more);
                    EXPECT_FALSE(h.st().Button1.Enabled);
                }
                // The window goes on: another command still runs.
                EXPECT_TRUE(h.form.Run(Command::Help));
                EXPECT_EQ(h.Lines().size(), 17u);
            }
        }
    }
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(HostileInput, TextTypedIntoTheReportSurvivesTheContinuationAndTheSave) {
    Harness h(42);
    ASSERT_TRUE(h.form.Run(Command::Exercise4));
    const std::string typed = h.st().Memo1.Lines.Text() + "заметка без перевода строки";
    h.st().Memo1.Lines.SetText(typed);
    h.form.Run(Command::Continue);
    const std::string after = h.st().Memo1.Lines.Text();
    ASSERT_TRUE(after.starts_with(typed));
    EXPECT_TRUE(after.substr(typed.size()).starts_with("\r\nВыборочная дисперсия="));

    const test::TempDir dir;
    const std::string path = (dir / "report.txt").string();
    ASSERT_EQ(h.form.SaveText(path), std::nullopt);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(bytes.find("\xE7\xE0\xEC\xE5\xF2\xEA\xE0 \xE1\xE5\xE7"),
              std::string::npos);  // "заметка без"
}

}  // namespace
}  // namespace kv
