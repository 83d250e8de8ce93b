#include "cli/batch.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <clocale>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/form1.h"
#include "kvarteon_version.h"

namespace kv {

namespace {

std::atomic<bool> g_cancel{false};

class StreamBoxes : public IMessageBoxes, public IMathErrorBox {
public:
    explicit StreamBoxes(std::ostream& err) : err_(err) {}
    void ShowError(std::string_view text) override { err_ << text << '\n' << std::flush; }
    void ShowInfo(std::string_view text) override { err_ << text << '\n' << std::flush; }
    void Show(std::string_view message) override { err_ << message << '\n' << std::flush; }

private:
    std::ostream& err_;
};

// Progress on a terminal: one line updated with carriage returns and cleared at the end.
class BatchProgress : public IProgress {
public:
    BatchProgress(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}
    void Start(std::string name) {
        name_ = std::move(name);
        shown_ = false;
        last_ = std::chrono::steady_clock::now();
    }
    void Report(uint64_t done, uint64_t total) override {
        if (!terminal_ || total == 0) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        const int percent = static_cast<int>(100.0 * static_cast<double>(done) / total);
        err_ << "\r" << name_ << ": " << percent << "%  (Ctrl-C: прервать)" << std::flush;
        shown_ = true;
    }
    void Finish() {
        if (shown_) err_ << "\r\033[K" << std::flush;
        shown_ = false;
    }
    bool CancelRequested() const override { return g_cancel.load(std::memory_order_relaxed); }

private:
    std::ostream& err_;
    bool terminal_;
    std::string name_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

std::string ToLf(const std::string& crlf) {
    std::string s;
    s.reserve(crlf.size());
    for (size_t i = 0; i < crlf.size(); ++i) {
        if (crlf[i] == '\r' && i + 1 < crlf.size() && crlf[i + 1] == '\n') continue;
        s += crlf[i];
    }
    return s;
}

// "--k -5" becomes "--k=-5", so that a spin edit's text may start with "-" or be empty.
std::vector<std::string> JoinTextOptions(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--k" || a == "--N" || a == "--n" || a == "--M") && i + 1 < argc) {
            args.push_back(a + "=" + argv[++i]);
        } else {
            args.push_back(a);
        }
    }
    return args;
}

std::optional<Command> ParseCommand(const std::string& s) {
    if (s == "1a") return Command::Task11;
    if (s == "1b") return Command::N11;
    if (s == "2") return Command::N21;
    if (s == "3") return Command::N31;
    if (s == "4") return Command::N41;
    if (s == "continue") return Command::Button1;
    if (s == "help") return Command::Help;
    return std::nullopt;
}

}  // namespace

void RequestBatchCancel() { g_cancel.store(true, std::memory_order_relaxed); }

int RunBatch(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
             bool err_is_terminal) {
    g_cancel.store(false);
    CLI::App app{"Квартеон: упражнения по математической статистике без окна.", "kvarteon-cli"};
    std::string k = "11", N = "12", n = "23", M = "22";
    bool graph = false, reduce = false, quiet = false;
    std::optional<uint32_t> seed;
    std::optional<std::string> separator;
    std::vector<int32_t> residual_counts;
    std::optional<double> residual_bound;
    std::string report_file, picture_file, png_file;
    std::vector<std::string> commands;

    app.add_option("--k", k, "текст поля k (по умолчанию 11)");
    app.add_option("--N", N, "текст поля N (по умолчанию 12)");
    app.add_option("--n", n, "текст поля n (по умолчанию 23)");
    app.add_option("--M", M, "текст поля M (по умолчанию 22)");
    app.add_flag("--graph", graph, "отметить «График»");
    app.add_flag("--reduce", reduce, "отметить «Уменьшить»");
    app.add_option("--seed", seed, "секунды, которыми засевается генератор вместо часов")
        ->check(CLI::Range(uint64_t{0}, uint64_t{4294967295u}));
    app.add_option("--decimal-separator", separator, "десятичный разделитель (один знак)");
    auto* counts_opt = app.add_option("--residual-counts", residual_counts,
                                      "C0,C1,C2,C3,C4: остатки задачи 4 по интервалам")
                           ->delimiter(',')
                           ->expected(5);
    auto* bound_opt =
        app.add_option("--residual-bound", residual_bound, "R: граница остатков задачи 4");
    counts_opt->needs(bound_opt);
    bound_opt->needs(counts_opt);
    app.add_option("--report", report_file, "сохранить отчёт (Windows-1251, CR LF)");
    app.add_option("--picture", picture_file, "сохранить рисунок в BMP");
    app.add_option("--png", png_file, "сохранить рисунок в PNG");
    app.add_flag("--quiet", quiet, "не печатать отчёт");
    app.set_version_flag("--version", std::string("kvarteon-cli ") + KVARTEON_VERSION);
    app.add_option("COMMAND", commands, "1a | 1b | 2 | 3 | 4 | continue | help")->required();

    std::vector<Command> parsed;
    try {
        std::vector<std::string> args = JoinTextOptions(argc, argv);
        std::reverse(args.begin(), args.end());
        app.parse(args);
        for (const std::string& c : commands) {
            const auto cmd = ParseCommand(c);
            if (!cmd) throw CLI::ValidationError("COMMAND", "неизвестная команда: " + c);
            parsed.push_back(*cmd);
        }
        if (separator) {
            // One character, in UTF-8.
            const auto& s = *separator;
            const size_t len = s.empty() ? 0
                               : (static_cast<unsigned char>(s[0]) < 0x80)   ? 1
                               : (static_cast<unsigned char>(s[0]) >= 0xF0) ? 4
                               : (static_cast<unsigned char>(s[0]) >= 0xE0) ? 3
                                                                            : 2;
            if (len == 0 || s.size() != len)
                throw CLI::ValidationError("--decimal-separator", "нужен ровно один знак");
        }
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            app.exit(e, out, err);
            return 0;
        }
        err << app.get_name() << ": " << e.what() << "\n" << app.help() << std::flush;
        return 2;
    }

    std::string sep = ".";
    if (separator) {
        sep = *separator;
    } else {
        std::setlocale(LC_NUMERIC, "");
        const char* dp = std::localeconv()->decimal_point;
        if (dp && *dp) sep = std::string(dp, 1);
        std::setlocale(LC_NUMERIC, "C");
    }

    StreamBoxes boxes(err);
    SystemClock system_clock;
    std::unique_ptr<FixedClock> fixed;
    IClock* clock = &system_clock;
    if (seed) {
        fixed = std::make_unique<FixedClock>(*seed);
        clock = fixed.get();
    }
    TForm1 form(*clock, boxes, boxes);
    form.FormShow();
    FormState& st = form.st;
    st.CSpinEdit1.SetText(k);
    st.CSpinEdit2.SetText(N);
    st.CSpinEdit3.SetText(n);
    st.CSpinEdit4.SetText(M);
    st.CheckBox1.Checked = graph;
    st.CheckBox2.Checked = reduce;
    st.DecimalSeparator = sep;
    if (residual_bound) {
        for (int i = 0; i < 5; ++i) st.ResidualCounts[i] = residual_counts[i];
        st.ResidualBound = *residual_bound;
        st.Button1.Enabled = true;
    }

    int status = 0;
    BatchProgress progress(err, err_is_terminal);
    for (const Command c : parsed) {
        if (g_cancel.load()) break;
        if (c == Command::Button1 && !st.Button1.Enabled) {
            boxes.ShowError(WithPeriod(
                "Кнопка «Продолжить» недоступна: сначала выполните задачу 4 до конца"));
            status = 1;
            continue;
        }
        progress.Start(CommandName(c));
        const bool ok = form.Run(c, &progress);
        progress.Finish();
        if (!ok) status = 1;
    }

    auto save = [&](const std::string& file, auto how) {
        if (file.empty()) return;
        if (const std::optional<std::string> e = how(file)) {
            boxes.ShowError(WithPeriod(*e));
            status = 1;
        }
    };
    save(report_file, [&](const std::string& f) {
        size_t replaced = 0;
        auto r = form.SaveText(f, &replaced);
        if (!r && replaced > 0) boxes.ShowInfo(ReplacedCharsMessage(replaced));
        return r;
    });
    save(picture_file, [&](const std::string& f) { return form.SavePicture(f); });
    save(png_file, [&](const std::string& f) { return form.SavePng(f); });

    if (!quiet) out << ToLf(st.Memo1.Lines.Text()) << std::flush;
    return status;
}

}  // namespace kv
