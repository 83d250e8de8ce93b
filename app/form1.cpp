#include "app/form1.h"

#include <algorithm>
#include <new>

#include "exercises/exercises.h"
#include "panes/cp1251.h"
#include "panes/fileio.h"
#include "panes/imagefile.h"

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
    : st(clock, math_box), boxes_(&boxes) {}

void TForm1::FormShow() {
    st.Canvas().BrushColor = clWhite;
    ClearPicture(st.Canvas());
}

bool TForm1::Run(Command c, IProgress* progress) {
    // A record repeats its commands from a fresh start, where the brush is white: a command
    // that begins with the brush an error left it paints what the record cannot repeat.
    const bool fresh_brush = st.Canvas().BrushColor == clWhite;
    const bool had_record = st.has_last_run;
    RunRecord record = st.last_run;
    const int32_t* counts = st.ResidualCounts;
    const bool residuals_of_record =
        record.complete && record.commands == std::vector<std::string>{"4"};
    if (c == Command::Button1 && !residuals_of_record) {
        record.residuals = true;
        std::copy(counts, counts + 5, record.counts);
        record.bound = st.ResidualBound;
    }
    st.has_last_run = false;

    st.progress = progress;
    ClearFaults();
    std::optional<std::string> error;
    try {
        switch (c) {
            case Command::Task11: kv::Task11Click(st); break;
            case Command::N11: kv::N11Click(st); break;
            case Command::N21: kv::N21Click(st); break;
            case Command::N31: kv::N31Click(st); break;
            case Command::N41: kv::N41Click(st); break;
            case Command::Button1: kv::Button1Click(st); break;
            case Command::Help: ShowHelp(st); break;
        }
    } catch (const Error& e) {
        error = e.what();
    } catch (const std::bad_alloc&) {
        error = "Недостаточно памяти для выполнения команды";
    }
    ClearFaults();
    st.progress = nullptr;
    const char* name = EntryOf(c).batch_name;
    // A reseeding command recorded what it read when it reseeded.
    if (st.has_last_run) st.last_run.commands = {name};

    // A cancelled command stopped at a moment no repetition can hit.
    if (error == std::string(kCancelled)) {
        st.has_last_run = false;
    } else if (c == Command::Help) {
        st.last_run = RunRecord{};
        st.last_run.commands = {name};
        st.last_run.separator = st.DecimalSeparator;
        st.has_last_run = fresh_brush;
    } else if (c == Command::Button1) {
        // The continuation adds to the report the recorded commands left, and reads no
        // parameter but the decimal separator.
        record.commands.push_back(name);
        st.last_run = std::move(record);
        st.has_last_run = had_record && st.last_run.separator == st.DecimalSeparator;
    } else if (!fresh_brush) {
        st.has_last_run = false;
    }
    st.last_run.complete = !error;
    if (error) boxes_->ShowError(WithPeriod(*error));
    return !error;
}

std::optional<std::string> TForm1::SaveText(const std::string& path, size_t* replaced) const {
    const Cp1251Text t = ToCp1251(st.Memo1.Lines.Text());
    if (replaced) *replaced = t.replaced;
    return WriteFileBytes(path, t.bytes.data(), t.bytes.size());
}

std::optional<std::string> TForm1::SavePicture(const std::string& path) const {
    const Bitmap copy = st.Image1.Picture;  // the temporary bitmap takes a copy of the picture
    const std::vector<uint8_t> bytes = EncodeBmp(copy);
    return WriteFileBytes(path, bytes.data(), bytes.size());
}

std::optional<std::string> TForm1::SavePng(const std::string& path) const {
    const std::vector<uint8_t> bytes = EncodePng(st.Image1.Picture);
    return WriteFileBytes(path, bytes.data(), bytes.size());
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
