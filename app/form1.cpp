#include "app/form1.h"

#include <algorithm>
#include <new>

#include "exercises/exercises.h"
#include "files/cp1251.h"
#include "files/fileio.h"
#include "files/imagefile.h"

namespace kv {

std::string WithPeriod(std::string_view message) {
    std::string s(message);
    if (s.empty() || static_cast<unsigned char>(s.back()) > static_cast<unsigned char>('.'))
        s += '.';
    return s;
}

std::string ReplacedCharsMessage(size_t replaced) {
    return "Знаков, которых нет в кодировке Windows-1251, заменено на «?»: " +
           std::to_string(replaced) + ".";
}

TForm1::TForm1(IClock& clock, IMathErrorBox& math_box, IMessageBoxes& boxes)
    : state(clock, math_box), boxes_(&boxes) {}

void TForm1::FormShow() {
    state.Canvas().BrushColor = clWhite;
    ClearPicture(state.Canvas());
}

bool TForm1::Run(Command c, IProgress* progress) {
    // A record repeats its commands from a fresh start, where the brush is white: a command
    // that begins with the brush an error left it paints what the record cannot repeat.
    const bool fresh_brush = state.Canvas().BrushColor == clWhite;
    std::optional<RunRecord> record = std::move(state.last_run);
    state.last_run.reset();
    const bool residuals_of_record =
        record && record->complete && record->commands == std::vector<std::string>{"4"};
    if (c == Command::Continue && record && !residuals_of_record) {
        record->inputs.residuals = ResidualInputs{state.ResidualCounts, state.ResidualBound};
    }

    // "continue" adds to exercise 4's report; every other command starts a report of its own.
    if (c != Command::Continue) state.Samples.clear();
    state.progress = progress;
    ClearFaults();
    std::optional<std::string> error;
    try {
        switch (c) {
            case Command::Exercise1a: kv::Task11Click(state); break;
            case Command::Exercise1b: kv::N11Click(state); break;
            case Command::Exercise2: kv::N21Click(state); break;
            case Command::Exercise3: kv::N31Click(state); break;
            case Command::Exercise4: kv::N41Click(state); break;
            case Command::Continue: kv::Button1Click(state); break;
            case Command::Help: ShowHelp(state); break;
        }
    } catch (const Error& e) {
        error = e.what();
    } catch (const std::bad_alloc&) {
        error = "Недостаточно памяти для выполнения команды";
    }
    ClearFaults();
    state.progress = nullptr;
    const char* name = EntryOf(c).batch_name;
    // A reseeding command recorded what it read when it reseeded.
    if (state.last_run) state.last_run->commands = {name};

    // A cancelled command stopped at a moment no repetition can hit.
    if (error == std::string(kCancelled)) {
        state.last_run.reset();
    } else if (c == Command::Help) {
        if (fresh_brush) {
            RunRecord& help = state.last_run.emplace();
            help.commands = {name};
            help.inputs.separator = state.DecimalSeparator;
        }
    } else if (c == Command::Continue) {
        // The continuation adds to the report the recorded commands left, and reads no
        // parameter but the decimal separator.
        if (record && record->inputs.separator == state.DecimalSeparator) {
            record->commands.push_back(name);
            state.last_run = std::move(record);
        }
    } else if (!fresh_brush) {
        state.last_run.reset();
    }
    if (state.last_run) state.last_run->complete = !error;
    if (error) boxes_->ShowError(WithPeriod(*error));
    return !error;
}

std::string SamplesCsv(const std::vector<SampleColumn>& samples) {
    std::string csv;
    size_t rows = 0;
    for (const SampleColumn& s : samples) {
        csv += (&s == samples.data() ? "" : ",") + s.name;
        rows = std::max(rows, s.values.size());
    }
    csv += "\r\n";
    for (size_t i = 0; i < rows; ++i) {
        for (const SampleColumn& s : samples) {
            if (&s != samples.data()) csv += ',';
            if (i < s.values.size()) csv += FloatToStr(s.values[i], ".");
        }
        csv += "\r\n";
    }
    return csv;
}

std::string TForm1::ReportBytes(TextEncoding encoding, size_t* replaced) const {
    if (encoding == TextEncoding::Utf8) {
        if (replaced) *replaced = 0;
        return state.Memo1.Lines.Text();
    }
    Cp1251Text t = ToCp1251(state.Memo1.Lines.Text());
    if (replaced) *replaced = t.replaced;
    return std::move(t.bytes);
}

std::optional<std::string> TForm1::CsvBytes() const {
    if (state.Samples.empty()) return std::nullopt;
    return SamplesCsv(state.Samples);
}

std::string TForm1::BmpBytes() const {
    const std::vector<uint8_t> bytes = EncodeBmp(state.Image1.Picture);
    return std::string(bytes.begin(), bytes.end());
}

std::string TForm1::PngBytes() const {
    const std::vector<uint8_t> bytes = EncodePng(state.Image1.Picture);
    return std::string(bytes.begin(), bytes.end());
}

namespace {

std::optional<std::string> WriteBytes(const std::string& path, const std::string& bytes) {
    return WriteFileBytes(path, bytes.data(), bytes.size());
}

}  // namespace

std::optional<std::string> TForm1::SaveText(const std::string& path, size_t* replaced,
                                            TextEncoding encoding) const {
    return WriteBytes(path, ReportBytes(encoding, replaced));
}

std::optional<std::string> TForm1::SaveCsv(const std::string& path) const {
    const std::optional<std::string> csv = CsvBytes();
    if (!csv) return std::string(kNoSampleForCsv);
    return WriteBytes(path, *csv);
}

std::optional<std::string> TForm1::SavePicture(const std::string& path) const {
    return WriteBytes(path, BmpBytes());
}

std::optional<std::string> TForm1::SavePng(const std::string& path) const {
    return WriteBytes(path, PngBytes());
}

bool TForm1::N7Click(ISaveDialog& dialog) {
    const std::optional<std::string> name = dialog.Execute();
    if (!name) return true;
    size_t replaced = 0;
    if (const auto err = SaveText(*name, &replaced)) {
        boxes_->ShowError(WithPeriod(*err));
        return false;
    }
    if (replaced > 0) boxes_->ShowInfo(ReplacedCharsMessage(replaced));
    return true;
}

bool TForm1::N8Click(ISaveDialog& dialog) {
    const std::optional<std::string> name = dialog.Execute();
    if (!name) return true;
    if (const auto err = SavePicture(*name)) {
        boxes_->ShowError(WithPeriod(*err));
        return false;
    }
    return true;
}

}  // namespace kv
