// The command line made from a run record, and the batch parser reading it back.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/batchline.h"
#include "cli/batch.h"

namespace kv {
namespace {

RunRecord Seeded(std::string k, bool graph, std::string separator) {
    RunRecord r;
    r.commands = {"1a"};
    r.inputs.seed = 4294967295u;
    r.inputs.k = std::move(k);
    r.inputs.N = "12";
    r.inputs.n = "23";
    r.inputs.M = "22";
    r.inputs.graph = graph;
    r.inputs.separator = std::move(separator);
    return r;
}

TEST(BatchCommandLine, QuotesEachTextAsOneShellWord) {
    struct Case {
        const char* name;
        RunRecord run;
        const char* line;  // after "kvarteon-cli --seed 4294967295 "
    };
    const Case cases[] = {
        {"plain", Seeded("-5", false, ","), "--k=-5 --N=12 --n=23 --M=22 --decimal-separator=, 1a"},
        {"empty", Seeded("", true, "."),
         "--k='' --N=12 --n=23 --M=22 --graph --decimal-separator=. 1a"},
        {"quote", Seeded("it's", false, "."),
         "--k='it'\\''s' --N=12 --n=23 --M=22 --decimal-separator=. 1a"},
        {"blanks, $", Seeded(" $x ", false, "."),
         "--k=' $x ' --N=12 --n=23 --M=22 --decimal-separator=. 1a"},
        {"cyrillic", Seeded("ку", false, "٫"),
         "--k='ку' --N=12 --n=23 --M=22 --decimal-separator='٫' 1a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BatchCommandLine(c.run), std::string("kvarteon-cli --seed 4294967295 ") + c.line)
            << c.name;
}

// The words a POSIX shell makes of the line: printf runs in the program's place and writes each
// argument followed by a NUL.
std::vector<std::string> ShellWords(const RunRecord& run) {
    const std::string line = BatchCommandLine(run, "printf '%s\\0'");
    FILE* p = popen(line.c_str(), "r");
    if (!p) return {};
    std::string out;
    for (int c; (c = std::fgetc(p)) != EOF;) out += static_cast<char>(c);
    pclose(p);
    std::vector<std::string> words;
    for (size_t at = 0, end; (end = out.find('\0', at)) != std::string::npos; at = end + 1)
        words.push_back(out.substr(at, end - at));
    return words;
}

TEST(BatchCommandLine, TheParserReadsBackTheRunItWasMadeFrom) {
    RunRecord texts = Seeded("--graph", false, "'");
    texts.inputs.N = " 0x1F";
    texts.inputs.n = "a b\tc";
    texts.inputs.M = "$(true)";
    texts.inputs.reduce = true;
    texts.commands = {"4", "continue"};

    RunRecord help;
    help.commands = {"help"};
    help.inputs.separator = ".";

    RunRecord residuals;
    residuals.commands = {"continue"};
    // A bound whose shortest text has 17 digits.
    residuals.inputs.residuals = ResidualInputs{{0, 7, 36, 6, 1}, 0.1 + 0.2};
    residuals.inputs.separator = ",";

    const std::pair<const char*, RunRecord> cases[] = {
        {"seeded", Seeded("-5", true, "٫")},
        {"texts a shell or the parser could misread", texts},
        {"help", help},
        {"residuals", residuals},
    };
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        const std::vector<std::string> words = ShellWords(run);
        ASSERT_FALSE(words.empty());
        std::vector<const char*> argv{"kvarteon-cli"};
        for (const std::string& w : words) argv.push_back(w.c_str());
        std::ostringstream out, err;
        int status = -1;
        const std::optional<BatchOptions> o =
            ParseBatch(static_cast<int>(argv.size()), argv.data(), out, err, &status);
        ASSERT_TRUE(o) << err.str();

        std::vector<std::string> commands;
        for (const Command c : o->commands) commands.push_back(EntryOf(c).batch_name);
        EXPECT_EQ(commands, run.commands);
        // The help screen alone reads no separator, and its line names none.
        RunInputs read = run.inputs;
        if (!read.seed && !read.residuals) read.separator.reset();
        EXPECT_EQ(o->inputs, read);
    }
}

}  // namespace
}  // namespace kv
