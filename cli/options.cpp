#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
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

// A bad command line: the problem, in the words the user reads after "kvarteon-cli: ".
struct UsageError {
    std::string problem;
};
[[noreturn]] void Refuse(std::string problem) { throw UsageError{std::move(problem)}; }
// A problem with one option's value or its use.
[[noreturn]] void Refuse(std::string_view option, std::string_view problem) {
    Refuse(std::string(option) + ": " + std::string(problem));
}

constexpr std::string_view kGivenTwice = "параметр задан дважды";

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

// The residual counts' words and figures in the help and the messages.
static_assert(kResidualIntervals == 5, "the help and the messages say \"пять\" and C0..C4");
const std::string kIntervals = std::to_string(kResidualIntervals);
const std::string kResiduals = std::to_string(kExercise4Size);

// The least residual bound as the help writes it: the shortest text that reads back as it.
// (Not std::to_chars: the WebAssembly build's C++ library has no floating-point overload.)
std::string LeastBoundText() {
    char text[32];
    for (int digits = 1;; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, kLeastResidualBound);
        if (digits == 17 || std::strtod(text, nullptr) == kLeastResidualBound) return text;
    }
}

// The text of --help. Every option and command the parser takes is listed here; the manual page
// and the shell completion list the same ones.
std::string HelpText() {
    const auto& [k, N, n, M] = kSpinEdits;
    // One least value stands for the fields without bounds.
    static_assert(k.min_value == n.min_value && n.min_value == M.min_value);
    return std::string() +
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
           "              тексты полей k, N, n, M (по умолчанию " +
           std::to_string(k.value) + ", " + std::to_string(N.value) + ", " +
           std::to_string(n.value) + ", " + std::to_string(M.value) +
           ");\n"
           "              команда читает их, как окно читает поля: пробелы в начале,\n"
           "              знак и десятичные цифры или $, x, 0x и шестнадцатеричные;\n"
           "              иной текст читается как наименьшее значение поля (N: " +
           std::to_string(N.min_value) +
           ",\n"
           "              прочие: " +
           std::to_string(k.min_value) +
           "). --k=ТЕКСТ берёт любой текст как есть\n"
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
           "              чисел с суммой " +
           std::to_string(kExercise4Size) + " и граница R не меньше " + LeastBoundText() +
           "; кнопка\n"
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
}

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
            Refuse("--residual-counts", "значение " + std::to_string(i + 1) + " пусто: нужно " +
                                            kIntervals + " чисел через запятую");
        int32_t value = 0;
        const auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), value, 10);
        if (ec != std::errc() || end != f.data() + f.size())
            Refuse("--residual-counts", "не число: " + f);
        counts.push_back(value);
    }
    if (counts.size() != kResidualIntervals)
        Refuse("--residual-counts", "нужно " + kIntervals + " значений через запятую, а не " +
                                        std::to_string(counts.size()));
    return counts;
}

// A number as C's strtod reads it in the C locale (leading blanks, a sign, decimal or
// hexadecimal, inf, nan), all of the text taken.
std::optional<double> ParseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// The options of the command line, in the order their problems are checked in; a flag takes
// no value, every other option one.
struct OptionSpec {
    std::string_view name;
    bool takes_value;
};
constexpr OptionSpec kOptions[] = {
    {"--k", true},
    {"--N", true},
    {"--n", true},
    {"--M", true},
    {"--graph", false},
    {"--reduce", false},
    {"--seed", true},
    {"--decimal-separator", true},
    {"--residual-counts", true},
    {"--residual-bound", true},
    {"--report", true},
    {"--encoding", true},
    {"--csv", true},
    {"--picture", true},
    {"--png", true},
    {"--quiet", false},
    {"--help", false},
    {"--version", false},
};
constexpr std::string_view kShortHelp = "-h";

// Could begin an option's name after "-" or "--": "---x" and "- x" are no options but commands
// (and refused as such). After a single "-" a digit begins none either, so "-5" is a command.
bool BeginsName(char c) { return c != '-' && c != '!' && c != ' ' && c != '\n'; }

// The option of this name; null for none.
const OptionSpec* FindOption(std::string_view name) {
    for (const OptionSpec& o : kOptions)
        if (o.name == name) return &o;
    return nullptr;
}

// The command line sorted: what each option was given, the commands, and what was not
// understood. A value option takes the next argument whatever it is ("--k -5", "--report -"),
// or the text after "=" ("--k=", "--seed=7"); after "--" every argument is a command.
struct Arguments {
    // Each option's values, one for every time it was given ("" each time for a flag).
    std::map<std::string_view, std::vector<std::string>> given;
    std::vector<std::string> commands;
    std::vector<std::string> unknown;  // options that are none of kOptions, as given
    std::string_view without_value;    // the value option the line ends with
    std::string_view flag_with_value;  // the first flag given "=VALUE"

    bool Has(std::string_view name) const { return given.contains(name); }
    // The option's value; "" when it was not given.
    std::string Value(std::string_view name) const {
        const auto it = given.find(name);
        return it == given.end() ? std::string() : it->second.back();
    }
};

Arguments SortArguments(int argc, const char* const* argv) {
    Arguments a;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_ended) {
            a.commands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        const bool is_long = arg.size() > 2 && arg.starts_with("--") && BeginsName(arg[2]);
        const bool is_short = arg.size() > 1 && arg[0] == '-' && BeginsName(arg[1]) &&
                              !(arg[1] >= '0' && arg[1] <= '9');
        if (!is_long && !is_short) {
            a.commands.push_back(arg);
            continue;
        }
        // "-h" is the one short option, and takes no "=".
        const size_t eq = is_long ? arg.find('=') : std::string::npos;
        const OptionSpec* spec = FindOption(is_long ? std::string_view(arg).substr(0, eq)
                                            : arg == kShortHelp ? "--help"
                                                                : "");
        if (!spec) {
            a.unknown.push_back(arg);
            continue;
        }
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
            if (!spec->takes_value && a.flag_with_value.empty()) a.flag_with_value = spec->name;
        } else if (spec->takes_value) {
            if (i + 1 == argc) {
                a.without_value = spec->name;
                continue;
            }
            value = argv[++i];
        }
        a.given[spec->name].push_back(std::move(value));
    }
    return a;
}

// Reads the options' values into o, refusing the first problem found, in this order: a missing
// value, a flag with one, values that are not what their option takes, options that need
// another, no command, options not understood, an option given twice, then each option's value
// in the order of kOptions and what the values must be together.
void ReadArguments(const Arguments& a, BatchOptions& o) {
    if (!a.without_value.empty()) Refuse(a.without_value, "нет значения");
    if (!a.flag_with_value.empty()) Refuse(a.flag_with_value, "параметр не принимает значения");
    if (a.Has("--seed"))
        for (const std::string& text : a.given.at("--seed"))
            if (!ParseSeed(text)) Refuse("--seed", std::string(kSeedProblem));
    std::optional<double> bound;
    if (a.Has("--residual-bound"))
        for (const std::string& text : a.given.at("--residual-bound"))
            if (!(bound = ParseNumber(text))) Refuse("--residual-bound", "не число: " + text);

    constexpr std::pair<std::string_view, std::string_view> kNeeds[] = {
        {"--residual-counts", "--residual-bound"},
        {"--residual-bound", "--residual-counts"},
        {"--encoding", "--report"},
    };
    for (const auto& [option, needed] : kNeeds)
        if (a.Has(option) && !a.Has(needed))
            Refuse(std::string(option) + " задаётся только вместе с " + std::string(needed));
    if (a.commands.empty()) Refuse("не задана команда: 1a, 1b, 2, 3, 4, continue или help");
    if (!a.unknown.empty()) {
        std::string names;
        for (const std::string& u : a.unknown) names += (names.empty() ? "" : " ") + u;
        Refuse((a.unknown.size() == 1 ? "неизвестный параметр: " : "неизвестные параметры: ") +
               names);
    }
    for (const OptionSpec& spec : kOptions)
        if (a.Has(spec.name) && a.given.at(spec.name).size() > 1) Refuse(spec.name, kGivenTwice);

    RunInputs& in = o.inputs;
    for (const auto& [name, text] : {std::pair{"--k", &in.k}, std::pair{"--N", &in.N},
                                     std::pair{"--n", &in.n}, std::pair{"--M", &in.M}})
        if (a.Has(name)) *text = a.Value(name);
    in.graph = a.Has("--graph");
    in.reduce = a.Has("--reduce");
    o.quiet = a.Has("--quiet");
    if (a.Has("--seed")) in.seed = ParseSeed(a.Value("--seed"));
    std::vector<int32_t> counts;
    if (a.Has("--residual-counts")) counts = ParseCounts(a.Value("--residual-counts"));
    for (const std::string& c : a.commands) {
        const auto cmd = CommandOfBatchName(c);
        if (!cmd) Refuse("неизвестная команда: " + c);
        o.commands.push_back(*cmd);
    }
    if (a.Has("--decimal-separator")) {
        in.separator = a.Value("--decimal-separator");
        if (!IsSeparatorText(*in.separator)) Refuse("--decimal-separator", kSeparatorRule);
    }
    if (a.Has("--encoding")) {
        std::string name = a.Value("--encoding");
        for (char& ch : name)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (name != "utf-8" && name != "utf8" && name != "windows-1251" && name != "cp1251")
            Refuse("--encoding", "нужно utf-8 или windows-1251");
        o.report_utf8 = name.starts_with("utf");
    }
    o.report_file = a.Value("--report");
    o.csv_file = a.Value("--csv");
    o.picture_file = a.Value("--picture");
    o.png_file = a.Value("--png");
    if (a.Has("--csv") && o.csv_file.empty()) Refuse("--csv", "нужно имя файла");
    std::string_view to_stdout;
    for (const std::string_view file : {"--report", "--picture", "--png"}) {
        if (!a.Has(file)) continue;
        if (a.Value(file).empty()) Refuse(file, "нужно имя файла");
        if (a.Value(file) != kStdoutName) continue;
        if (!to_stdout.empty())
            Refuse(file, "стандартный вывод «-» уже занят " + std::string(to_stdout));
        to_stdout = file;
    }
    if (bound) {
        // What a complete exercise 4 can leave: its residuals in the intervals, and a bound
        // not below the least.
        int64_t sum = 0;
        for (const int32_t c : counts) sum += c;
        if (sum != kExercise4Size ||
            std::any_of(counts.begin(), counts.end(), [](int32_t c) { return c < 0; }))
            Refuse("--residual-counts", "нужно пять неотрицательных чисел с суммой " + kResiduals);
        if (!std::isfinite(*bound) || !(*bound >= kLeastResidualBound))
            Refuse("--residual-bound", "нужно конечное число не меньше " + LeastBoundText());
        ResidualInputs& r = in.residuals.emplace();
        std::copy(counts.begin(), counts.end(), r.counts.begin());
        r.bound = *bound;
    }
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
    const Arguments a = SortArguments(argc, argv);
    // The version or the help, when asked for, is all that is done.
    if (a.Has("--version") || a.Has("--help")) {
        if (a.Has("--version"))
            out << "kvarteon-cli " KVARTEON_VERSION "\n" KVARTEON_VERSION_NOTICE "\n";
        else
            out << HelpText();
        out << std::flush;
        *status = 0;
        return std::nullopt;
    }
    BatchOptions o;
    try {
        ReadArguments(a, o);
    } catch (const UsageError& e) {
        err << "kvarteon-cli: " << e.problem << "\nПопробуйте «kvarteon-cli --help».\n"
            << std::flush;
        *status = 2;
        return std::nullopt;
    }
    return o;
}
}  // namespace kv
