// The batch command's own words: the help, the version, the usage errors, and the manual page
// and shell completion that describe the same command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch.h"
#include "kvarteon_version.h"
#include "tests/batch_run.h"

namespace kv {
namespace {

using test::Batch;
using Result = test::BatchResult;

std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(KV_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return {std::istreambuf_iterator<char>(in), {}};
}

std::set<std::string> Matches(const std::string& text, const std::string& pattern) {
    std::set<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        found.insert((*it)[1].str());
    return found;
}

std::string Join(const std::set<std::string>& items) {
    std::string s;
    for (const auto& i : items) s += i + " ";
    return s;
}

const std::string kHint = "Попробуйте «kvarteon-cli --help».\n";
const std::string kSeedProblem = "--seed: нужно целое число секунд от 0 до 4294967295";

TEST(CliUsage, ABadCommandLineNamesTheProblemAndWhereTheHelpIs) {
    struct Case {
        std::vector<std::string> args;
        std::string problem;
    };
    const Case cases[] = {
        {{}, "не задана команда: 1a, 1b, 2, 3, 4, continue или help"},
        {{"--seed", "1"}, "не задана команда: 1a, 1b, 2, 3, 4, continue или help"},
        {{"--bogus", "3"}, "неизвестный параметр: --bogus"},
        {{"-x", "3"}, "неизвестный параметр: -x"},
        {{"5"}, "неизвестная команда: 5"},
        {{"3", "--report"}, "--report: нет значения"},
        {{"3", "--seed"}, "--seed: нет значения"},
        {{"--seed", "abc", "3"}, kSeedProblem},
        {{"--residual-counts", "1,2,3", "--residual-bound", "1", "continue"},
         "--residual-counts: нужно 5 значений через запятую, а не 3"},
        {{"--residual-counts", "1,2,3,4,5,6", "--residual-bound", "1", "continue"},
         "--residual-counts: нужно 5 значений через запятую, а не 6"},
        {{"--residual-bound", "1", "continue"},
         "--residual-bound задаётся только вместе с --residual-counts"},
        {{"--residual-counts", "2,10,25,11,2", "--residual-bound", "abc", "continue"},
         "--residual-bound: не число: abc"},
        // An option of one value given twice, an empty or trailing field, "-" taken twice.
        {{"--report", "a", "--report", "b", "3"}, "--report: параметр задан дважды"},
        {{"--seed", "1", "--seed=1", "3"}, "--seed: параметр задан дважды"},
        {{"--k", "1", "--k=1", "3"}, "--k: параметр задан дважды"},
        {{"--decimal-separator", ",", "--decimal-separator", ",", "3"},
         "--decimal-separator: параметр задан дважды"},
        {{"--residual-counts", ",,,,,", "--residual-bound", "1", "continue"},
         "--residual-counts: значение 1 пусто: нужно 5 чисел через запятую"},
        {{"--residual-counts", "10,10,10,10,10,", "--residual-bound", "1", "continue"},
         "--residual-counts: значение 6 пусто: нужно 5 чисел через запятую"},
        {{"--residual-counts", "10,10,,10,10", "--residual-bound", "1", "continue"},
         "--residual-counts: значение 3 пусто: нужно 5 чисел через запятую"},
        {{"--residual-counts", "10,10,x,10,10", "--residual-bound", "1", "continue"},
         "--residual-counts: не число: x"},
        {{"--report", "-", "--png", "-", "3"}, "--png: стандартный вывод «-» уже занят --report"},
        {{"--picture", "-", "--png", "-", "3"}, "--png: стандартный вывод «-» уже занят --picture"},
        {{"--" + std::string(200000, 'a'), "3"},
         "неизвестный параметр: --" + std::string(200000, 'a')},
        // Unknown options are named together, in the order given; "--" is none of them, and
        // what follows it is a command.
        {{"--bogus", "-x", "--", "3"}, "неизвестные параметры: --bogus -x"},
        {{"-hx", "3"}, "неизвестный параметр: -hx"},
        {{"-5"}, "неизвестная команда: -5"},
        {{"3", "--", "--help"}, "неизвестная команда: --help"},
        // A flag takes no value and is given once, like every option.
        {{"--graph=1", "3"}, "--graph: параметр не принимает значения"},
        {{"--quiet", "--quiet", "3"}, "--quiet: параметр задан дважды"},
        // An empty text after "=" is the value, not a sign to take the next argument.
        {{"--seed=", "3"}, kSeedProblem},
        {{"--report=", "3"}, "--report: нужно имя файла"},
        {{"--csv=", "3"}, "--csv: нужно имя файла"},
        {{"--residual-counts", "10,10,10,10,10", "--residual-bound=", "continue"},
         "--residual-bound: не число: "},
        // A value option takes the next argument whatever it looks like.
        {{"--seed", "--k", "5", "3"}, kSeedProblem},
        {{"--encoding", "utf-8", "3"}, "--encoding задаётся только вместе с --report"},
        {{"--report", "r.txt", "--encoding", "koi8-r", "3"},
         "--encoding: нужно utf-8 или windows-1251"},
        {{"--residual-counts", "10,10,10,10,11", "--residual-bound", "1", "continue"},
         "--residual-counts: нужно пять неотрицательных чисел с суммой 50"},
        {{"--residual-counts", "10,10,10,10,10", "--residual-bound", "0.05", "continue"},
         "--residual-bound: нужно конечное число не меньше 0.1"},
    };
    for (const Case& c : cases) {
        const Result r = Batch(c.args);
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err, "kvarteon-cli: " + c.problem + "\n" + kHint) << name;
    }
}

// What the parser hands on: a value after "=" or in the next argument, whatever it looks like.
TEST(CliUsage, ValuesAreTakenAsTheyStand) {
    struct Case {
        std::vector<std::string> args;
        std::string k, report, picture;
        std::optional<uint32_t> seed;
        size_t commands;
    };
    const Case cases[] = {
        {{"--k", "-5", "--report", "-", "--seed=7", "3"}, "-5", "-", "", 7, 1},
        {{"--k=", "--picture=a=b", "--seed", "010", "4", "continue"}, "", "", "a=b", 10, 2},
        {{"--picture", "--", "--k", "--report", "3"}, "--report", "", "--", std::nullopt, 1},
        {{"--k", " 3 ", "--", "1a", "2"}, " 3 ", "", "", std::nullopt, 2},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"kvarteon-cli"};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        std::ostringstream out, err;
        int status = -1;
        const std::optional<BatchOptions> o =
            ParseBatch(static_cast<int>(argv.size()), argv.data(), out, err, &status);
        ASSERT_TRUE(o) << c.args[0] << ": " << err.str();
        EXPECT_EQ(o->inputs.k, c.k) << c.args[0];
        EXPECT_EQ(o->report_file, c.report) << c.args[0];
        EXPECT_EQ(o->picture_file, c.picture) << c.args[0];
        EXPECT_EQ(o->inputs.seed, c.seed) << c.args[0];
        EXPECT_EQ(o->commands.size(), c.commands) << c.args[0];
    }
}

// A decimal separator that could be misread in the report (part of a number, an exponent, the
// ";" between values) or that cannot be seen is refused with the rule.
TEST(CliUsage, ADecimalSeparatorThatMakesTheReportAmbiguousIsRefused) {
    for (const char* bad : {"e", "E", ";", "+", "-", "0", "7", " ", "\t", "\x01", ""}) {
        const Result r = Batch({"--decimal-separator", bad, "3"});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.err,
                  "kvarteon-cli: --decimal-separator: нужен один видимый знак: не пробел, не "
                  "цифра, не «+», «-», «e», «E» и не «;»\n" +
                      kHint)
            << bad;
    }
    for (const char* good : {",", ".", "'", "\xD9\xAB", "x"})
        EXPECT_EQ(Batch({"--decimal-separator", good, "--quiet", "3"}).status, 0) << good;
}

TEST(CliUsage, ASeedIsDecimalSeconds) {
    const std::string ten = Batch({"--seed", "10", "3"}).out;
    EXPECT_EQ(Batch({"--seed", "010", "3"}).out, ten);  // leading zeros are not octal
    EXPECT_NE(Batch({"--seed", "8", "3"}).out, ten);
    for (const char* good : {"0", "4294967295", "0000000000010"})
        EXPECT_EQ(Batch({"--seed", good, "--quiet", "3"}).status, 0) << good;
    for (const char* bad :
         {"abc", "-1", "+8", " 8", "8 ", "0x8", "1e3", "4294967296", "99999999999999999999", ""}) {
        const Result r = Batch({"--seed", bad, "3"});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(r.err, "kvarteon-cli: " + kSeedProblem + "\n" + kHint) << bad;
    }
}

TEST(CliUsage, TheHelpEndsWithTheExitStatusesAndExamplesThatRun) {
    const Result r = Batch({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Asked for, the help (or the version, before it) is all that is done.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-h", "--bogus"}, {"--seed", "abc", "--help"}, {"3", "--help"}})
        EXPECT_EQ(Batch(args).out, r.out) << args[0];
    EXPECT_EQ(Batch({"--help", "--version"}).out, Batch({"--version"}).out);
    EXPECT_TRUE(r.out.starts_with("Использование: kvarteon-cli [ПАРАМЕТРЫ] КОМАНДА...\n"));
    for (const char* status : {"\n  0  ", "\n  1  ", "\n  2  "})
        EXPECT_NE(r.out.find(status, r.out.find("Коды выхода:")), std::string::npos) << status;
    EXPECT_EQ(r.out.find("Usage"), std::string::npos);
    EXPECT_EQ(r.out.find("Print"), std::string::npos);

    const std::string heading = "\nПримеры:\n";
    const size_t examples = r.out.find(heading);
    ASSERT_NE(examples, std::string::npos);
    EXPECT_GT(examples, r.out.find("Коды выхода:"));
    std::istringstream lines(r.out.substr(examples + heading.size()));
    const auto dir = std::filesystem::temp_directory_path() / "kv_cli_usage_examples";
    std::filesystem::create_directories(dir);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    int ran = 0;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_TRUE(line.starts_with("  kvarteon-cli ")) << line;
        std::istringstream words(line);
        std::vector<std::string> args;
        for (std::string w; words >> w;) args.push_back(w);
        args.erase(args.begin());
        const Result example = Batch(args);
        EXPECT_EQ(example.status, 0) << line << "\n" << example.err;
        EXPECT_EQ(example.err, "") << line;
        ++ran;
    }
    std::filesystem::current_path(cwd);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(ran, 3);
}

TEST(CliUsage, TheVersionNamesTheBuildAndTheLicence) {
    const Result r = Batch({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // A release, or a build some commits before or after one.
    EXPECT_TRUE(std::regex_match(std::string(KVARTEON_VERSION),
                                 std::regex(R"(\d+\.\d+\.\d+([~+]git\d+\.[0-9a-f]{7,})?)")))
        << KVARTEON_VERSION;
    EXPECT_EQ(r.out, std::string("kvarteon-cli ") + KVARTEON_VERSION +
                         "\nCopyright (C) 2026 The Kvarteon developers\n"
                         "License GPLv3+: GNU GPL version 3 or later "
                         "<https://gnu.org/licenses/gpl.html>.\n"
                         "This is free software: you are free to change and redistribute it.\n"
                         "There is NO WARRANTY, to the extent permitted by law.\n");
}

// A manual page's text with "\-" as "-".
std::string ManualPage(const std::string& relative) {
    return std::regex_replace(ReadSource(relative), std::regex(R"(\\-)"), "-");
}

const std::string kOption = R"((?:^|[^\w-])(--?[a-zA-Z][\w-]*))";

// A page and its translation hold the same content: as many sections and paragraphs of each
// kind, and the same examples, word for word.
void ExpectSameContent(const std::string& english, const std::string& russian) {
    for (const char* macro : {"\n.SH ", "\n.TP\n", "\n.PP\n", "\n.SY ", "\n.EX\n"}) {
        size_t en = 0, ru = 0;
        for (size_t at = 0; (at = english.find(macro, at)) != std::string::npos; ++at) ++en;
        for (size_t at = 0; (at = russian.find(macro, at)) != std::string::npos; ++at) ++ru;
        EXPECT_EQ(en, ru) << macro;
    }
    const std::string example = R"(\n\.EX\n([\s\S]*?)\n\.EE\n)";
    EXPECT_EQ(Join(Matches(english, example)), Join(Matches(russian, example)));
}

// The help, both manual pages and the completion name the same options and commands, and the
// parser takes every option they name.
TEST(CliUsage, HelpManualPagesAndCompletionAgree) {
    const std::string help = Batch({"--help"}).out;
    const std::string completion = ReadSource("packaging/kvarteon-cli.bash");

    const std::set<std::string> options = Matches(help, kOption);
    EXPECT_GE(options.size(), 19u) << Join(options);
    std::set<std::string> completed = Matches(completion, kOption);
    for (const char* shell : {"-s", "-W", "-F"}) completed.erase(shell);  // flags of builtins
    completed.insert("-h");  // a short option is not offered
    EXPECT_EQ(Join(completed), Join(options));

    const std::set<std::string> commands = {"1a", "1b", "2", "3", "4", "continue", "help"};
    const size_t from = help.find("Команды:"), to = help.find("Параметры:");
    ASSERT_LT(from, to);
    EXPECT_EQ(Join(Matches(help.substr(from, to - from), R"(\n  (\w+) {2,})")), Join(commands));
    EXPECT_NE(completion.find("'1a 1b 2 3 4 continue help'"), std::string::npos);

    struct Page {
        const char* file;
        const char* commands_heading;
        const char* options_heading;
    };
    for (const Page& page : {Page{"docs/kvarteon-cli.1", ".SH COMMANDS", ".SH OPTIONS"},
                             Page{"docs/kvarteon-cli.ru.1", ".SH КОМАНДЫ", ".SH ПАРАМЕТРЫ"}}) {
        const std::string manual = ManualPage(page.file);
        EXPECT_EQ(Join(Matches(manual, kOption)), Join(options)) << page.file;
        const size_t man_from = manual.find(page.commands_heading);
        const size_t man_to = manual.find(page.options_heading);
        ASSERT_LT(man_from, man_to) << page.file;
        EXPECT_EQ(
            Join(Matches(manual.substr(man_from, man_to - man_from), R"(\n\.TP\n\.B (\w+)\n)")),
            Join(commands))
            << page.file;
    }
    ExpectSameContent(ManualPage("docs/kvarteon-cli.1"), ManualPage("docs/kvarteon-cli.ru.1"));

    for (const std::string& o : options) {
        const Result r = Batch({o});
        EXPECT_EQ(r.err.find("неизвестн"), std::string::npos) << o << ": " << r.err;
    }
}

#ifdef KV_WINDOW
// The window program's output and exit status for `args`, run where no display can be opened:
// what it prints comes before it would reach for one.
Result Window(const std::string& args) {
    const std::string line = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb " +
                             std::string(KV_WINDOW) + " " + args + " 2>/dev/null";
    FILE* p = popen(line.c_str(), "r");
    if (!p) return {-1, "", "(no shell)"};
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ""};
}

TEST(CliUsage, TheWindowProgramAnswersHelpAndVersionWithoutAWindow) {
    const Result version = Window("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out,
              std::string("kvarteon ") + KVARTEON_VERSION + "\n" + KVARTEON_VERSION_NOTICE + "\n");
    const Result help = Window("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Использование: kvarteon [ПАРАМЕТРЫ]\n")) << help.out;
    EXPECT_EQ(Window("-h").out, help.out);
    const std::set<std::string> options = Matches(help.out, kOption);
    EXPECT_GE(options.size(), 3u) << Join(options);
    for (const char* page : {"docs/kvarteon.1", "docs/kvarteon.ru.1"})
        EXPECT_EQ(Join(Matches(ManualPage(page), kOption)), Join(options)) << page;
    ExpectSameContent(ManualPage("docs/kvarteon.1"), ManualPage("docs/kvarteon.ru.1"));
}
#endif

// The text with Markdown's backticks dropped and every run of blanks and line ends as one blank.
std::string Normalized(const std::string& text) {
    std::string t = std::regex_replace(text, std::regex("`"), "");
    t = std::regex_replace(t, std::regex(R"(\s+)"), " ");
    return t;
}

// The README's list of changes says what packaging/changelog says, release by release.
TEST(CliUsage, TheReadmesChangesAreThePackagesChangelog) {
    const std::string readme = ReadSource("README.md");
    const size_t from = readme.find("\n## Changes\n");
    ASSERT_NE(from, std::string::npos);
    const size_t to = readme.find("\n## ", from + 1);
    const size_t first = readme.find("\n**", from);
    ASSERT_LT(first, to);
    const std::string listed = readme.substr(first + 1, to - first - 1);
    // Debian's entries: the version in the heading, the date in the trailer that closes them.
    const std::string changelog = ReadSource("packaging/changelog");
    const std::map<std::string, std::string> months = {
        {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
        {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"}};
    std::string dated;
    std::string pending;  // an entry's lines until its trailer gives the date
    std::istringstream lines(changelog);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex(R"(^ -- .*>  \w+, (\d+) (\w+) (\d+) )"))) {
            const std::string day = m[1].str().size() == 1 ? "0" + m[1].str() : m[1].str();
            dated += std::regex_replace(pending, std::regex("@DATE@"),
                                        m[3].str() + "-" + months.at(m[2].str()) + "-" + day);
            pending.clear();
        } else if (std::regex_search(line, m, std::regex(R"(^kvarteon \(([^)]+)\))"))) {
            pending += "**" + m[1].str() + "** (@DATE@)\n";
        } else if (std::regex_search(line, m, std::regex(R"(^  \* (.*)$)"))) {
            pending += "- " + m[1].str() + "\n";
        } else if (std::regex_search(line, m, std::regex(R"(^    (.*)$)"))) {
            pending += "  " + m[1].str() + "\n";
        }
    }
    EXPECT_NE(dated.find("**0.1.0** (2026-12-22)"), std::string::npos) << dated;
    EXPECT_EQ(Normalized(listed), Normalized(dated));
}

// Runs the completion function as bash does when Tab is pressed at the end of `line`.
std::string Complete(const std::string& line) {
    static const char* const script = R"(
source /usr/share/bash-completion/bash_completion
source packaging/kvarteon-cli.bash
COMP_LINE=$KV_LINE
COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<< "$COMP_LINE"
[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_kvarteon_cli
printf '%s\n' "${COMPREPLY[@]}"
)";
    setenv("KV_LINE", line.c_str(), 1);
    setenv("KV_SCRIPT", script, 1);
    FILE* p = popen("cd " KV_SOURCE_DIR " && bash -c \"$KV_SCRIPT\"", "r");
    if (!p) return "(bash did not start)";
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
    return out;
}

TEST(CliUsage, CompletionOffersOptionsCommandsAndFiles) {
    if (!std::filesystem::exists("/usr/share/bash-completion/bash_completion"))
        GTEST_SKIP() << "bash-completion is not installed";
    struct Case {
        const char* line;
        const char* offered;
    };
    const Case cases[] = {
        {"kvarteon-cli --re", "--reduce\n--residual-counts\n--residual-bound\n--report\n"},
        {"kvarteon-cli --seed 7 c", "continue\n"},
        {"kvarteon-cli ", "1a\n1b\n2\n3\n4\ncontinue\nhelp\n"},
        {"kvarteon-cli --seed ", "\n"},
        {"kvarteon-cli --k ", "\n"},
        {"kvarteon-cli --decimal-separator ", ".\n,\n"},
        {"kvarteon-cli --encoding u", "utf-8\n"},
        {"kvarteon-cli --csv packaging/kvarteon-cli.b", "packaging/kvarteon-cli.bash\n"},
        {"kvarteon-cli --png packaging/kvarteon-cli.b", "packaging/kvarteon-cli.bash\n"},
        {"kvarteon-cli --report -", "-\n"},  // standard output
    };
    for (const Case& c : cases) EXPECT_EQ(Complete(c.line), c.offered) << c.line;
}

}  // namespace
}  // namespace kv
