#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/batch.h"

namespace kv {
namespace {

struct Result {
    int status;
    std::string out, err;
};

// Runs the batch front end in-process.
Result Batch(std::vector<std::string> args) {
    args.insert(args.begin(), "kvarteon-cli");
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    const int status = RunBatch(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

size_t CountLines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

TEST(Cli, SeededExercise3IsReproducible) {
    const Result a = Batch({"--seed", "7", "3"});
    const Result b = Batch({"--seed", "7", "3"});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(CountLines(a.out), 12u + 22u + 8u);
    EXPECT_TRUE(a.out.starts_with("   Задача 3.\n"));
    EXPECT_EQ(a.out.find('\r'), std::string::npos);
    EXPECT_EQ(a.out, b.out);
    EXPECT_NE(a.out, Batch({"--seed", "8", "3"}).out);
}

TEST(Cli, SavesReportAsWindows1251WithCrLfAndAWhitePicture) {
    const auto dir = std::filesystem::temp_directory_path() / "kv_cli_test";
    std::filesystem::create_directories(dir);
    const Result r = Batch({"--seed", "7", "--quiet", "--report", (dir / "r.txt").string(),
                            "--picture", (dir / "p.bmp").string(), "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::string report = ReadFile(dir / "r.txt");
    // "   Задача 3." in Windows-1251.
    EXPECT_TRUE(report.starts_with("   \xC7\xE0\xE4\xE0\xF7\xE0 3.\r\n"));
    EXPECT_TRUE(report.ends_with("\r\n"));
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'),
              std::count(report.begin(), report.end(), '\r'));
    const std::string bmp = ReadFile(dir / "p.bmp");
    ASSERT_EQ(bmp.size(), 54u + 300u * 1500u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(bmp.find_first_not_of('\xFF', 54), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(Cli, ErrorsGoToStderrAndLaterCommandsStillRun) {
    const Result r = Batch({"--seed", "1", "--N", "1", "3", "help"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Invalid floating point operation.\n");
    EXPECT_TRUE(r.out.starts_with("       Задача 1а.\n"));  // help ran after the failure
    EXPECT_EQ(CountLines(r.out), 17u);
}

TEST(Cli, TextOptionsTakeAnyText) {
    EXPECT_EQ(Batch({"--seed", "1", "--N", "-5", "3"}).err, "Отрицательный объём выборки: N=-5.\n");
    EXPECT_EQ(Batch({"--seed", "1", "--N=-5", "3"}).err, "Отрицательный объём выборки: N=-5.\n");
    EXPECT_EQ(Batch({"--seed", "1", "--k", "--report", "--M=2", "3"}).err,
              "Floating point division by zero.\n");  // k's text is "--report": it reads 0
    // Empty N reads as its minimum, 1.
    EXPECT_EQ(Batch({"--seed", "1", "--N=", "3"}).err, "Invalid floating point operation.\n");
    const Result comma = Batch({"--seed", "1", "--decimal-separator", ",", "--N", "2", "3"});
    EXPECT_NE(comma.out.find(','), std::string::npos);
    EXPECT_EQ(comma.out.find('.', 18), std::string::npos);
}

TEST(Cli, ContinueNeedsACompleteExercise4) {
    const Result r = Batch({"continue"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(CountLines(r.err), 1u);
}

TEST(Cli, BadCommandLinesExitWithTwo) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"5"},
        {"--seed", "-1", "3"},
        {"--seed", "4294967296", "3"},
        {"--decimal-separator", "ab", "3"},
        {"--residual-counts", "1,2,3", "--residual-bound", "1", "continue"},
        {"--residual-bound", "1", "continue"},
        {"--residual-counts", "2,10,25,11,3", "--residual-bound", "25.3", "continue"},
        {"--residual-counts", "-1,10,30,11,0", "--residual-bound", "25.3", "continue"},
        {"--residual-counts", "2,10,25,11,2", "--residual-bound", "0.05", "continue"},
        {"--residual-counts", "2,10,25,11,2", "--residual-bound", "inf", "continue"},
        {"--bogus", "3"},
    };
    for (const auto& args : bad) {
        const Result r = Batch(args);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(Batch({"--version"}).status, 0);
    EXPECT_EQ(Batch({"--help"}).status, 0);
}

TEST(Cli, FailedSaveReportsTheWindowsMessage) {
    const Result r = Batch({"--quiet", "--report", "/nonexistent-dir/r.txt", "help"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot create file /nonexistent-dir/r.txt.\n");
}

TEST(Cli, TheInstalledProgramPrintsTheSameBytes) {
    const char* exe = std::getenv("KV_CLI");
    if (!exe) GTEST_SKIP() << "KV_CLI not set";
    const std::string cmd = std::string(exe) + " --seed 7 3";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(WEXITSTATUS(pclose(p)), 0);
    EXPECT_EQ(out, Batch({"--seed", "7", "3"}).out);
}

}  // namespace
}  // namespace kv
