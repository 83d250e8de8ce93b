#pragma once
// TForm1: the window's state and its command handlers, free of any toolkit. The window and the
// batch command drive it; it reaches the outside only through the interfaces it is given.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "exercises/formstate.h"

namespace kv {

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // The application's error box (stop icon, OK button); the text already has its period.
    virtual void ShowError(std::string_view text) = 0;
    // An information box (used after a save that replaced characters).
    virtual void ShowInfo(std::string_view text) = 0;
};

class ISaveDialog {
public:
    virtual ~ISaveDialog() = default;
    // The confirmed file name, or nullopt when the user cancelled.
    virtual std::optional<std::string> Execute() = 0;
};

// The message with "." appended unless it ends in a character at or below "." (byte order).
std::string WithPeriod(std::string_view message);

// The information box after a save that wrote `replaced` characters as "?".
std::string ReplacedCharsMessage(size_t replaced);

// The code page of a saved report: Windows-1251, as the window saves it, or UTF-8.
enum class TextEncoding { Windows1251, Utf8 };

// Why a CSV file of the samples cannot be saved: the report lists none (the help screen, a
// continuation of residuals given on the command line, or no command yet).
inline constexpr const char* kNoSampleForCsv =
    "В отчёте нет выборки: её значения перечисляют задачи 1а, 1б, 2, 3 и 4";

// The samples as CSV text (RFC 4180): a header row of their names, then one row for each
// value, the i-th value of every sample in row i and an empty field where a sample is shorter.
// Each value is written as the report writes it, with "." as the decimal point.
std::string SamplesCsv(const std::vector<SampleColumn>& samples);

class TForm1 {
public:
    TForm1(IClock& clock, IMathErrorBox& math_box, IMessageBoxes& boxes);

    FormState state;

    // Start-up: brush white, ClearPicture.
    void FormShow();

    // Runs one command to its end: clears the fault flags, runs the handler with `progress`
    // as its progress/cancel sink, and shows any error in the error box. True when it ended
    // without an error.
    bool Run(Command c, IProgress* progress = nullptr);

    // "Сохранить текст" / "Сохранить рисунок": ask the dialog, then save. False when the save
    // failed (the error box has shown why); true when it succeeded or was cancelled.
    bool N7Click(ISaveDialog& dialog);
    bool N8Click(ISaveDialog& dialog);

    // The bytes of each kind of file. ReportBytes is the report's text in `encoding`, and
    // reports the number of characters written as "?" through *replaced. CsvBytes is
    // SamplesCsv of the samples the report lists, nullopt when it lists none. BmpBytes and
    // PngBytes are the picture.
    std::string ReportBytes(TextEncoding encoding, size_t* replaced = nullptr) const;
    std::optional<std::string> CsvBytes() const;
    std::string BmpBytes() const;
    std::string PngBytes() const;

    // The saves of those bytes; SaveCsv fails with kNoSampleForCsv when there are none. Each
    // returns nullopt or the error message (without its period).
    std::optional<std::string> SaveText(const std::string& path, size_t* replaced = nullptr,
                                        TextEncoding encoding = TextEncoding::Windows1251) const;
    std::optional<std::string> SaveCsv(const std::string& path) const;
    std::optional<std::string> SavePicture(const std::string& path) const;
    std::optional<std::string> SavePng(const std::string& path) const;

private:
    IMessageBoxes* boxes_;
};

// The help screen's report lines and title page.
void ShowHelp(FormState& f);

}  // namespace kv
