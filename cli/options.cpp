#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>
#endif

#include "kvarteon_version.h"
#include "numeric/utf8.h"

namespace kv {

namespace {

// The options that carry the spin edits' texts.
struct TextOption {
    const char* name;
    std::string RunInputs::*text;
    const char* help;
};
constexpr TextOption kTextOptions[] = {
    {"--k", &RunInputs::k, "текст поля k (по умолчанию 11)"},
    {"--N", &RunInputs::N, "текст поля N (по умолчанию 12)"},
    {"--n", &RunInputs::n, "текст поля n (по умолчанию 23)"},
    {"--M", &RunInputs::M, "текст поля M (по умолчанию 22)"},
};

constexpr const char* kGivenTwice = "параметр задан дважды";

// Takes the spin edits' texts out of the arguments: "--k TEXT" or "--k=TEXT", where TEXT is any
// text as it stands (empty, with blanks, starting with "-"). The rest goes to the parser.
std::vector<std::string> TakeTextOptions(int argc, const char* const* argv, RunInputs& o) {
    std::vector<std::string> args;
    std::vector<std::string> seen;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        bool taken = false;
        for (const TextOption& t : kTextOptions) {
            if (options_ended) break;
            const std::string with_eq = std::string(t.name) + "=";
            if (a == t.name && i + 1 < argc) {
                o.*t.text = argv[++i];
                taken = true;
            } else if (a.rfind(with_eq, 0) == 0) {
                o.*t.text = a.substr(with_eq.size());
                taken = true;
            }
            if (!taken) continue;
            if (std::find(seen.begin(), seen.end(), t.name) != seen.end())
                throw CLI::ValidationError(t.name, kGivenTwice);
            seen.push_back(t.name);
            break;
        }
        if (a == "--") options_ended = true;
        if (!taken) args.push_back(a);
    }
    return args;
}

// A decimal separator is one printable character that a number cannot be misread with and that
// does not split the report's values: no control or format character, no blank, no digit, no
// sign, no exponent letter and no ";".
constexpr const char* kSeparatorRule =
    "нужен один видимый знак: не пробел, не цифра, не «+», «-», «e», «E» и не «;»";
bool IsSeparator(char32_t cp) {
    static constexpr std::pair<char32_t, char32_t> kRefused[] = {
        {0x00, 0x20},     {'+', '+'},       {'-', '-'},       {'0', '9'},       {';', ';'},
        {'E', 'E'},       {'e', 'e'},       {0x7F, 0xA0},     {0xAD, 0xAD},     {0x1680, 0x1680},
        {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000}, {0xFDD0, 0xFDEF},
        {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}};
    if ((cp & 0xFFFE) == 0xFFFE) return false;  // the noncharacters ending each plane
    return std::none_of(std::begin(kRefused), std::end(kRefused),
                        [cp](const auto& r) { return cp >= r.first && cp <= r.second; });
}

// The text when it is exactly one character that may be a decimal separator.
bool IsSeparatorText(std::string_view s) {
    size_t i = 0;
    if (s.empty()) return false;
    const std::optional<char32_t> cp = DecodeUtf8(s, i);
    return cp && i == s.size() && IsSeparator(*cp);
}

// The text of --help. Every option and command the parser takes is listed here; the manual page
// and the shell completion list the same ones.
constexpr std::string_view kHelpText =
    "Использование: kvarteon-cli [ПАРАМЕТРЫ] КОМАНДА...\n"
    "Квартеон без окна: выполняет команды по порядку, как пункты меню окна,\n"
    "сохраняет то, что велено, и печатает отчёт (UTF-8, строки через LF).\n"
    "\n"
    "Команды:\n"
    "  1a          «Задача 1а»: приближённо нормальные числа\n"
    "  1b          «Задача 1б»: числа Стьюдента\n"
    "  2           «Задача 2»: показательная выборка, группировка, хи-квадрат\n"
    "  3           «Задача 3»: две нормальные выборки и отношение дисперсий\n"
    "  4           «Задача 4»: линия регрессии и группировка остатков\n"
    "  continue    кнопка «Продолжить»: нормальная подгонка остатков задачи 4\n"
    "  help        «Справка»: условия задач\n"
    "\n"
    "Параметры:\n"
    "  --k ТЕКСТ, --N ТЕКСТ, --n ТЕКСТ, --M ТЕКСТ\n"
    "              тексты полей k, N, n, M (по умолчанию 11, 12, 23, 22);\n"
    "              команда читает их, как окно читает поля: пробелы в начале,\n"
    "              знак и десятичные цифры или $, x, 0x и шестнадцатеричные;\n"
    "              иной текст читается как наименьшее значение поля (N: 1,\n"
    "              прочие: 0). --k=ТЕКСТ берёт любой текст как есть\n"
    "  --graph     отметить «График»\n"
    "  --reduce    отметить «Уменьшить»\n"
    "  --seed СЕКУНДЫ\n"
    "              засевать генератор этим числом вместо часов: целое\n"
    "              от 0 до 4294967295; одно и то же число даёт один и тот же\n"
    "              отчёт и рисунок\n"
    "  --decimal-separator ЗНАК\n"
    "              десятичный разделитель чисел отчёта (по умолчанию из локали)\n"
    "  --residual-counts C0,C1,C2,C3,C4 --residual-bound R\n"
    "              то, что оставляет законченная задача 4: пять неотрицательных\n"
    "              чисел с суммой 50 и граница R не меньше 0.1; кнопка\n"
    "              «Продолжить» доступна\n"
    "  --report ФАЙЛ\n"
    "              сохранить отчёт, как «Сохранить текст» (Windows-1251, CR LF)\n"
    "  --encoding КОДИРОВКА\n"
    "              кодировка файла --report: windows-1251 (по умолчанию)\n"
    "              или utf-8; строки в обеих через CR LF\n"
    "  --csv ФАЙЛ  сохранить значения выборки в CSV (RFC 4180): строка\n"
    "              заголовка, затем по строке на значение, у задачи 3 по столбцу\n"
    "              на выборку, у задачи 4 столбцы x, y и остатки; в числах\n"
    "              всегда точка\n"
    "  --picture ФАЙЛ\n"
    "              сохранить рисунок 500 × 300, как «Сохранить рисунок» (BMP)\n"
    "  --png ФАЙЛ  сохранить рисунок в PNG\n"
    "              ФАЙЛ «-» одного из трёх: стандартный вывод (отчёт тогда\n"
    "              не печатается)\n"
    "  --quiet     не печатать отчёт\n"
    "  -h, --help  показать эту справку и выйти\n"
    "  --version   показать версию и выйти\n"
    "\n"
    "Ошибки команд и сохранений печатаются в stderr тем же текстом, что в окне.\n"
    "\n"
    "Коды выхода:\n"
    "  0  все команды и сохранения удались\n"
    "  1  команда или сохранение не удались (в том числе прерывание по Ctrl-C:\n"
    "     тогда ничего не сохранено)\n"
    "  2  ошибка в командной строке\n"
    "  143, 129  остановлена сигналом SIGTERM или SIGHUP; ничего не сохранено\n"
    "\n"
    "Примеры:\n"
    "  kvarteon-cli --seed 1700000000 --report key.txt --png key.png 2\n"
    "  kvarteon-cli --seed 7 --k=-5 --n=30 4 continue\n"
    "  kvarteon-cli --seed 7 --quiet --encoding utf-8 --report r.txt --csv r.csv 3\n";

constexpr std::string_view kSeedProblem = "нужно целое число секунд от 0 до 4294967295";

// A seed is decimal digits only (leading zeros are decimal too) worth at most 2^32 - 1.
std::optional<uint32_t> ParseSeed(const std::string& text) {
    uint32_t seed = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, seed, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || ec != std::errc() || ptr != end)
        return std::nullopt;
    return seed;
}

// The problem a parse error names, in the help's words; a text of the parser's library that
// none of these forms fits is kept as it is. Plain string tests: an argument may be long.
std::string UsageProblem(const CLI::ParseError& e) {
    const std::string what = e.what();
    const auto after = [&](std::string_view prefix) -> std::optional<std::string> {
        if (!what.starts_with(prefix)) return std::nullopt;
        return what.substr(prefix.size());
    };
    if (what == "COMMAND is required")
        return "не задана команда: 1a, 1b, 2, 3, 4, continue или help";
    if (auto rest = after("The following argument was not expected: "))
        return "неизвестный параметр: " + *rest;
    if (auto rest = after("The following arguments were not expected: "))
        return "неизвестные параметры: " + *rest;
    if (auto rest = after("COMMAND: ")) return *rest;
    if (auto rest = after("Could not convert: ")) {
        const size_t eq = rest->find(" = ");
        if (eq != std::string::npos)
            return rest->substr(0, eq) + ": не число: " + rest->substr(eq + 3);
    }
    if (!what.starts_with("-")) return what;
    // Errors of one option: "--name: ..." or "--name requires --other".
    const size_t colon = what.find(": ");
    const size_t requires_at = what.find(" requires ");
    if (requires_at != std::string::npos && requires_at < colon)
        return what.substr(0, requires_at) + " задаётся только вместе с " +
               what.substr(requires_at + 10);
    if (colon == std::string::npos) return what;
    const std::string name = what.substr(0, colon), text = what.substr(colon + 2);
    if (!text.empty() && text[0] >= '0' && text[0] <= '9' && text.ends_with(" missing"))
        return name + ": нет значения";
    for (const std::string_view count : {"At least ", "At Most "}) {
        const size_t received = text.find(" required but received ");
        if (text.starts_with(count) && received != std::string::npos)
            return name + ": нужно " + text.substr(count.size(), received - count.size()) +
                   " значений через запятую, а не " + text.substr(received + 23);
    }
    return what;
}

// The five counts of --residual-counts: decimal integers, separated by commas, none empty.
std::vector<int32_t> ParseCounts(const std::string& text) {
    std::vector<std::string> fields(1);
    for (const char c : text) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    std::vector<int32_t> counts;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        if (f.empty())
            throw CLI::ValidationError(
                "--residual-counts",
                "значение " + std::to_string(i + 1) + " пусто: нужно 5 чисел через запятую");
        int32_t value = 0;
        const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), value, 10);
        if (ec != std::errc() || end != f.data() + f.size())
            throw CLI::ValidationError("--residual-counts", "не число: " + f);
        counts.push_back(value);
    }
    if (counts.size() != kResidualIntervals)
        throw CLI::ValidationError("--residual-counts", "нужно 5 значений через запятую, а не " +
                                                            std::to_string(counts.size()));
    return counts;
}

}  // namespace

#if defined(__EMSCRIPTEN__)
// WebAssembly's C library knows only the C locale. This is the decimal point of the locale the
// environment names (LC_ALL, LC_NUMERIC, LANG: the first one set), as node's Intl has it, in
// out; "" for C, POSIX and names Intl does not know.
EM_JS(void, EnvironmentDecimalPoint, (char* out, int size), {
    const env = process.env;
    const name = env.LC_ALL || env.LC_NUMERIC || env.LANG || "";
    const tag = name.split(".")[0].split("@")[0].split("_").join("-");
    let point = "";
    if (tag && tag != "C" && tag != "POSIX") {
        try {
            for (const part of new Intl.NumberFormat(tag).formatToParts(1.5))
                if (part.type == "decimal") point = part.value;
        } catch (e) {
        }
    }
    stringToUTF8(point, out, size);
});
#endif

// The first whole character of the C library locale's decimal point (in some UTF-8 locales it
// is several bytes); "." when the locale has none that can serve.
std::string LocaleSeparator() {
#if defined(__EMSCRIPTEN__)
    char point_text[16];
    EnvironmentDecimalPoint(point_text, sizeof point_text);
    const char* dp = point_text;
#else
    std::setlocale(LC_NUMERIC, "");
    const char* dp = std::localeconv()->decimal_point;
#endif
    const std::string_view point = dp ? dp : "";
    std::string sep = ".";
    size_t i = 0;
    if (!point.empty()) {
        const std::optional<char32_t> cp = DecodeUtf8(point, i);
        if (cp && IsSeparator(*cp)) sep = std::string(point.substr(0, i));
    }
#if !defined(__EMSCRIPTEN__)
    std::setlocale(LC_NUMERIC, "C");
#endif
    return sep;
}

std::optional<BatchOptions> ParseBatch(int argc, const char* const* argv, std::ostream& out,
                                       std::ostream& err, int* status) {
    CLI::App app{"Квартеон: упражнения по математической статистике без окна.", "kvarteon-cli"};
    BatchOptions o;
    std::string counts_text;
    std::optional<double> bound;
    std::vector<int32_t> counts;
    std::vector<std::string> commands;

    // Known to the parser, which names them in its errors; TakeTextOptions reads their values
    // before the parser runs.
    std::string unused;
    for (const TextOption& t : kTextOptions) app.add_option(t.name, unused, t.help);
    app.add_flag("--graph", o.inputs.graph, "отметить «График»");
    app.add_flag("--reduce", o.inputs.reduce, "отметить «Уменьшить»");
    std::string seed_text;
    app.add_option("--seed", seed_text, "секунды, которыми засевается генератор вместо часов")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return ParseSeed(text) ? std::string() : std::string(kSeedProblem);
            },
            "СЕКУНДЫ"));
    app.add_option("--decimal-separator", o.inputs.separator, "десятичный разделитель (один знак)");
    auto* counts_opt = app.add_option("--residual-counts", counts_text,
                                      "C0,C1,C2,C3,C4: остатки задачи 4 по интервалам");
    auto* bound_opt = app.add_option("--residual-bound", bound, "R: граница остатков задачи 4");
    counts_opt->needs(bound_opt);
    bound_opt->needs(counts_opt);
    auto* report_opt =
        app.add_option("--report", o.report_file, "сохранить отчёт (Windows-1251, CR LF)");
    std::string encoding;
    auto* encoding_opt =
        app.add_option("--encoding", encoding, "кодировка файла --report: windows-1251 или utf-8")
            ->needs(report_opt);
    auto* csv_opt = app.add_option("--csv", o.csv_file, "сохранить значения выборки в CSV");
    auto* picture_opt = app.add_option("--picture", o.picture_file, "сохранить рисунок в BMP");
    auto* png_opt = app.add_option("--png", o.png_file, "сохранить рисунок в PNG");
    app.add_flag("--quiet", o.quiet, "не печатать отчёт");
    app.set_help_flag("-h,--help", "показать эту справку и выйти");
    app.set_version_flag("--version", "kvarteon-cli " KVARTEON_VERSION "\n" KVARTEON_VERSION_NOTICE,
                         "показать версию и выйти");
    std::string command_names;
    for (const CommandEntry& e : kCommands)
        command_names += (command_names.empty() ? "" : " | ") + std::string(e.batch_name);
    app.add_option("COMMAND", commands, command_names)->required();

    // An option of one value that is given twice is refused below, in the user's words.
    for (CLI::Option* opt : app.get_options())
        if (opt->get_expected_max() == 1)
            opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    try {
        std::vector<std::string> args = TakeTextOptions(argc, argv, o.inputs);
        std::reverse(args.begin(), args.end());
        app.parse(args);
        for (const CLI::Option* opt : app.get_options())
            if (opt->get_expected_max() == 1 && opt->count() > 1)
                throw CLI::ValidationError(opt->get_name(), kGivenTwice);
        if (!seed_text.empty()) o.inputs.seed = ParseSeed(seed_text);
        if (counts_opt->count() > 0) counts = ParseCounts(counts_text);
        for (const std::string& c : commands) {
            const auto cmd = CommandOfBatchName(c);
            if (!cmd) throw CLI::ValidationError("COMMAND", "неизвестная команда: " + c);
            o.commands.push_back(*cmd);
        }
        if (o.inputs.separator && !IsSeparatorText(*o.inputs.separator))
            throw CLI::ValidationError("--decimal-separator", kSeparatorRule);
        if (encoding_opt->count() > 0) {
            std::string name = encoding;
            for (char& ch : name)
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            if (name != "utf-8" && name != "utf8" && name != "windows-1251" && name != "cp1251")
                throw CLI::ValidationError("--encoding", "нужно utf-8 или windows-1251");
            o.report_utf8 = name.starts_with("utf");
        }
        if (csv_opt->count() > 0 && o.csv_file.empty())
            throw CLI::ValidationError("--csv", "нужно имя файла");
        const CLI::Option* to_stdout = nullptr;
        for (const CLI::Option* file : {report_opt, picture_opt, png_opt}) {
            if (file->count() > 0 && file->as<std::string>().empty())
                throw CLI::ValidationError(file->get_name(), "нужно имя файла");
            if (file->count() == 0 || file->as<std::string>() != kStdoutName) continue;
            if (to_stdout)
                throw CLI::ValidationError(
                    file->get_name(), "стандартный вывод «-» уже занят " + to_stdout->get_name());
            to_stdout = file;
        }
        if (bound) {
            // What a complete exercise 4 can leave: 50 residuals in five intervals, R >= 0.1.
            int64_t sum = 0;
            for (const int32_t c : counts) sum += c;
            if (counts.size() != kResidualIntervals || sum != kExercise4Size ||
                std::any_of(counts.begin(), counts.end(), [](int32_t c) { return c < 0; }))
                throw CLI::ValidationError("--residual-counts",
                                           "нужно пять неотрицательных чисел с суммой 50");
            if (!std::isfinite(*bound) || !(*bound >= kLeastResidualBound))
                throw CLI::ValidationError("--residual-bound",
                                           "нужно конечное число не меньше 0.1");
            ResidualInputs& r = o.inputs.residuals.emplace();
            std::copy(counts.begin(), counts.end(), r.counts.begin());
            r.bound = *bound;
        }
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            if (dynamic_cast<const CLI::CallForHelp*>(&e))
                out << kHelpText;
            else
                out << e.what() << '\n';
            out << std::flush;
            *status = 0;
            return std::nullopt;
        }
        err << "kvarteon-cli: " << UsageProblem(e) << "\nПопробуйте «kvarteon-cli --help».\n"
            << std::flush;
        *status = 2;
        return std::nullopt;
    }
    return o;
}

}  // namespace kv
