/*
 * Checks the form's constant tables against literal values, then checks that the web page's style
 * sheet and HTML agree with those same tables, so a changed position or start value has to be
 * changed in the tables, the page and here. The remaining tests each build a fresh Harness, set up
 * its state, run commands or saves through its form, and read the results back from the state and
 * from the recorded message boxes. Dialogs are replaced by a fake with a preset answer, so saves
 * reach real files under the temporary directory without user input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "app/formlayout.h"
#include "fakes.h"

namespace kv {
namespace {

using test::Harness;

TEST(WithPeriod, AppendsUnlessTheLastCharacterIsAtOrBelowPeriod) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The cut is at '.', code 46. The endings ',' (44), '-' (45), ')' (41) and '!' (33) leave the
    // text alone, while '/' (47) gets a period. In UTF-8 "ё" ends in byte 0x91, which is above 46
    // only when read as unsigned; as a signed char it would be negative and the period would be
    // missing. Empty text has no last character and becomes ".".
    const Case cases[] = {
        {"Invalid floating point operation", "Invalid floating point operation."},
        {"done.", "done."},
        {"a,", "a,"},
        {"a-", "a-"},
        {"(x)", "(x)"},
        {"wow!", "wow!"},
        {"x/", "x/."},
        {"ё", "ё."},
        {"", "."},
    };
    for (const Case& c : cases) EXPECT_EQ(WithPeriod(c.in), c.out) << c.in;
}

// The designed form: the one place where the tests state its values.
TEST(FormDescription, IsTheDesignedForm) {
    struct Spin {
        const char* name;
        int32_t value, min_value, max_value;
    };
    // The order counts: row i is compared with kSpinEdits[i], and the web page test below pairs
    // the same index with the input CSpinEdit(i+1), so N is CSpinEdit2.
    const Spin spins[] = {{"k", 11, 0, 0}, {"N", 12, 1, 100}, {"n", 23, 0, 0}, {"M", 22, 0, 0}};
    // A fatal check, because the loop runs over the expected rows and would index past the end of
    // a shorter table.
    ASSERT_EQ(kSpinEdits.size(), std::size(spins));
    for (size_t i = 0; i < std::size(spins); ++i) {
        EXPECT_STREQ(kSpinEdits[i].name, spins[i].name);
        EXPECT_EQ(kSpinEdits[i].value, spins[i].value) << spins[i].name;
        EXPECT_EQ(kSpinEdits[i].min_value, spins[i].min_value) << spins[i].name;
        EXPECT_EQ(kSpinEdits[i].max_value, spins[i].max_value) << spins[i].name;
    }
    EXPECT_EQ(kExercise4Size, 50);
    EXPECT_EQ(kResidualIntervals, 5);

    EXPECT_EQ(kClientWidth, 500);
    EXPECT_EQ(kClientHeight, 516);
    struct Place {
        const char* name;
        int left, top, width, height;
    };
    const Place places[] = {{"Image1", 0, 0, 500, 300},       {"Memo1", 1, 300, 381, 199},
                            {"CSpinEdit1", 434, 311, 64, 22}, {"CSpinEdit2", 439, 484, 60, 22},
                            {"CSpinEdit3", 432, 344, 65, 22}, {"CheckBox1", 471, 398, 17, 17},
                            {"CheckBox2", 472, 376, 17, 17},  {"CSpinEdit4", 440, 455, 57, 22},
                            {"Button1", 407, 422, 75, 25}};
    ASSERT_EQ(kControlPlaces.size(), std::size(places));
    for (size_t i = 0; i < std::size(places); ++i) {
        const ControlPlace& p = kControlPlaces[i];
        EXPECT_STREQ(p.name, places[i].name);
        // Comparing the four numbers as one vector makes a failure print the whole rectangle, not
        // just the side that differs.
        EXPECT_EQ(
            std::vector<int>({p.left, p.top, p.width, p.height}),
            std::vector<int>({places[i].left, places[i].top, places[i].width, places[i].height}))
            << places[i].name;
    }
    struct Label {
        const char* name;
        const char* caption;
        int left, top;
    };
    const Label labels[] = {{"Label1", "N=", 407, 489},        {"Label2", "k=", 398, 317},
                            {"Label3", "n=", 399, 349},        {"Label4", "График", 392, 400},
                            {"Label5", "Уменьшить", 392, 376}, {"Label6", "M=", 404, 458}};
    ASSERT_EQ(kLabelPlaces.size(), std::size(labels));
    for (size_t i = 0; i < std::size(labels); ++i) {
        const LabelPlace& l = kLabelPlaces[i];
        EXPECT_STREQ(l.name, labels[i].name);
        EXPECT_STREQ(l.caption, labels[i].caption) << labels[i].name;
        EXPECT_EQ(l.left, labels[i].left) << labels[i].name;
        EXPECT_EQ(l.top, labels[i].top) << labels[i].name;
    }
}

// Gives the file's bytes unchanged, with the path taken relative to KV_SOURCE_DIR. A file that
// cannot be opened gives an empty string and no error, so the caller has to check for that.
std::string SourceFile(const char* path) {
    std::ifstream in(std::filesystem::path(KV_SOURCE_DIR) / path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The web page lays out and starts its controls as the form's description has them: the style
// sheet places each control once, as "#NAME { left:Lpx; top:Tpx; width:Wpx; height:Hpx; }"
// (a spin edit's box is "#box-NAME"; a label has no size), and each spin edit's input holds its
// start value.
TEST(FormDescription, TheWebPageFollowsIt) {
    const std::string css = SourceFile("app/web/style.css");
    ASSERT_FALSE(css.empty());
    std::map<std::string, std::vector<int>> placed;
    // For "#box-CSpinEdit1 { left:434px; top:311px; width:64px; height:22px; }" the groups are
    // CSpinEdit1, 434, 311, 64 and 22. The spacing is literal, so a rule laid out differently is
    // not matched and its control then counts as not placed.
    const std::regex place(
        R"(#(?:box-)?(\w+) \{ left:(\d+)px; top:(\d+)px;(?: width:(\d+)px; height:(\d+)px;)? \})");
    for (auto m = std::sregex_iterator(css.begin(), css.end(), place); m != std::sregex_iterator();
         ++m) {
        // Group 1 is the name, so the numbers start at group 2. For a label the optional size
        // groups stay unmatched and are skipped, which leaves two numbers instead of four.
        std::vector<int> v;
        for (size_t i = 2; i < m->size(); ++i)
            if ((*m)[i].matched) v.push_back(std::stoi((*m)[i]));
        // emplace refuses a name that is already in the map, which is how a second rule for the
        // same control shows up.
        EXPECT_TRUE(placed.emplace((*m)[1], v).second) << "placed twice: " << (*m)[1];
    }
    // A name the style sheet lacks is inserted here with an empty vector, so it fails the
    // comparison and is reported by name.
    for (const ControlPlace& p : kControlPlaces)
        EXPECT_EQ(placed[p.name], std::vector<int>({p.left, p.top, p.width, p.height})) << p.name;
    for (const LabelPlace& l : kLabelPlaces)
        EXPECT_EQ(placed[l.name], std::vector<int>({l.left, l.top})) << l.name;
    // The text searched for stops before the closing brace, so the rule may go on with other
    // properties, but it has to begin exactly like this.
    EXPECT_NE(css.find("#client { position: relative; width: " + std::to_string(kClientWidth) +
                       "px; height: " + std::to_string(kClientHeight) + "px;"),
              std::string::npos);

    const std::string html = SourceFile("app/web/index.html");
    for (size_t i = 0; i < kSpinEdits.size(); ++i) {
        // Excluding '>' keeps the match inside one tag, so the value of a later input cannot be
        // taken for this one. The id has to come first in the tag and value somewhere after it.
        const std::regex input("<input id=\"CSpinEdit" + std::to_string(i + 1) +
                               "\"[^>]* value=\"([^\"]*)\"");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(html, m, input)) << kSpinEdits[i].name;
        EXPECT_EQ(m[1], std::to_string(kSpinEdits[i].value)) << kSpinEdits[i].name;
    }
}

TEST(TForm1, StartState) {
    Harness h;
    const FormState& s = h.st();
    EXPECT_EQ(s.Memo1.Lines.Text(), "");
    for (size_t i = 0; i < kSpinEdits.size(); ++i) {
        // Relies on SpinEdits() listing the edits in the order of kSpinEdits.
        const TCSpinEdit& e = *s.SpinEdits()[i];
        EXPECT_EQ(e.Text(), std::to_string(kSpinEdits[i].value)) << kSpinEdits[i].name;
        EXPECT_EQ(e.MinValue, kSpinEdits[i].min_value) << kSpinEdits[i].name;
        EXPECT_EQ(e.MaxValue, kSpinEdits[i].max_value) << kSpinEdits[i].name;
    }
    EXPECT_FALSE(s.CheckBox1.Checked);
    EXPECT_FALSE(s.CheckBox2.Checked);
    EXPECT_FALSE(s.Button1.Enabled);
    EXPECT_EQ(s.Button1.Caption, "Продолжить");
    EXPECT_EQ(s.Image1.Picture, Bitmap(500, 300, clWhite));
}

TEST(TForm1, HelpTwiceGivesTheSame17LinesAndKeepsTheCanvasState) {
    Harness h;
    // The pen and the button are given values that differ from what the test expects of a fresh
    // form, so a Help that reset either of them would be caught by the checks at the end.
    h.st().Canvas().PenColor = clRed;
    h.st().Button1.Enabled = true;
    ASSERT_TRUE(h.form.Run(Command::Help));
    const auto first = h.Lines();
    const Bitmap picture = h.st().Image1.Picture;
    ASSERT_TRUE(h.form.Run(Command::Help));
    EXPECT_EQ(h.Lines(), first);
    // Fatal, since the checks below index up to first[16].
    ASSERT_EQ(first.size(), 17u);
    EXPECT_EQ(first[0], "       Задача 1а.");
    EXPECT_EQ(first[1], "С помощью сумм k сучайных равномерно распределённых ");
    EXPECT_EQ(first[4], "Получить  N чисел с распределением Стьюдента с n степенями свободы");
    EXPECT_EQ(first[9], "l-длина отрезка, p*[i]-теоретически расчитанные вероятности.");
    EXPECT_EQ(first[16], "Для продолжения задачи нажмите кнопку продолжить");
    EXPECT_EQ(h.st().Image1.Picture, picture);
    EXPECT_NE(picture, Bitmap(500, 300, clWhite));  // the title page has text
    EXPECT_EQ(h.st().Canvas().PenColor, clRed);
    EXPECT_EQ(h.st().Canvas().BrushColor, clWhite);
    EXPECT_TRUE(h.st().Button1.Enabled);
}

// The title page drawn anew: the picture cleared in the brush the canvas had, then the title at
// (160, 100) and the two credit lines at (190, 150) and (210, 200), each on that brush.
TEST(TForm1, HelpTitlePageStandsAtItsThreePositionsOnTheBrushItFinds) {
    for (const TColor brush : {clWhite, clLime, clRed}) {
        SCOPED_TRACE(brush);
        Harness h;
        h.st().Canvas().BrushColor = brush;
        ASSERT_TRUE(h.form.Run(Command::Help));
        // The expected page is built with the same TextOut, so this test pins positions, texts and
        // background but not the shapes of the glyphs.
        Bitmap expected(500, 300, brush);
        TCanvas c(expected);
        c.BrushColor = brush;
        c.TextOut(160, 100, "Квартеон");
        c.TextOut(190, 150, "Разработчики Квартеона");
        c.TextOut(210, 200, "2026");
        EXPECT_TRUE(h.st().Image1.Picture == expected);
        EXPECT_EQ(h.st().Canvas().BrushColor, brush);
    }
}

// Answers with `name` each time it is asked. Left unset, the name stands for a dialog the user
// cancelled.
struct FakeDialog : ISaveDialog {
    std::optional<std::string> name;
    int opened = 0;
    std::optional<std::string> Execute() override {
        ++opened;
        return name;
    }
};

TEST(TForm1, SavingTextAndPicture) {
    const auto dir = std::filesystem::temp_directory_path() / "kv_form1_test";
    std::filesystem::create_directories(dir);
    Harness h;
    FakeDialog cancel;
    // Cancelling counts as success: the handlers return true and no error box appears.
    EXPECT_TRUE(h.form.N7Click(cancel));
    EXPECT_TRUE(h.form.N8Click(cancel));
    EXPECT_TRUE(h.boxes.errors.empty());

    FakeDialog text;
    text.name = (dir / "noext").string();
    EXPECT_TRUE(h.form.N7Click(text));  // empty report: empty file
    EXPECT_EQ(std::filesystem::file_size(dir / "noext"), 0u);

    h.st().Memo1.Lines.SetText("a\r\nтекст ✓ ✓\r\n");
    EXPECT_TRUE(h.form.N7Click(text));
    std::ifstream in(dir / "noext", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // The report is written with one byte per character in Windows-1251, where "текст" is F2 E5 EA
    // F1 F2. The check mark has no code there, so each of the two becomes '?'.
    EXPECT_EQ(bytes, "a\r\n\xF2\xE5\xEA\xF1\xF2 ? ?\r\n");
    // The list covers both saves made so far, so it also shows that saving the empty report raised
    // no message.
    EXPECT_EQ(h.boxes.infos, std::vector<std::string>{ReplacedCharsMessage(2)});
    // The replacement happens in the file alone; the memo keeps its check marks.
    EXPECT_EQ(h.st().Memo1.Lines.Text(), "a\r\nтекст ✓ ✓\r\n");

    FakeDialog pic;
    // The extension does not choose the format: a name ending in .wmf still receives a bitmap,
    // recognised by its first two bytes, "BM".
    pic.name = (dir / "p.wmf").string();
    EXPECT_TRUE(h.form.N8Click(pic));
    std::ifstream bmp(dir / "p.wmf", std::ios::binary);
    char magic[2] = {};
    bmp.read(magic, 2);
    EXPECT_EQ(std::string(magic, 2), "BM");

    FakeDialog bad;
    // The folder "missing" is never created, so opening the file fails.
    bad.name = (dir / "missing" / "x.txt").string();
    EXPECT_FALSE(h.form.N7Click(bad));
    EXPECT_EQ(h.boxes.errors, std::vector<std::string>{"Cannot create file " + *bad.name + "."});
    std::filesystem::remove_all(dir);
}

// A repeated name or a missing row would make a command unreachable from the batch command.
TEST(CommandTable, EveryCommandHasOneRowWhoseBatchNameLeadsBackToIt) {
    const Command all[] = {Command::Exercise1a, Command::Exercise1b, Command::Exercise2,
                           Command::Exercise3,  Command::Exercise4,  Command::Continue,
                           Command::Help};
    // Equal sizes together with the loop prove one row per command: seven different commands are
    // each found among seven rows, which leaves no room for a duplicate. A new command has to be
    // added to the list above as well.
    ASSERT_EQ(std::size(kCommands), std::size(all));
    for (const Command c : all) {
        const CommandEntry& e = EntryOf(c);
        EXPECT_EQ(e.command, c);
        EXPECT_EQ(CommandOfBatchName(e.batch_name), c) << e.batch_name;
    }
    // Batch names are matched with their case, and an empty name matches no row.
    EXPECT_EQ(CommandOfBatchName("1A"), std::nullopt);
    EXPECT_EQ(CommandOfBatchName(""), std::nullopt);
}

TEST(TForm1, CommandsRecordWhatTheyReadForTheBatchLine) {
    Harness h(1234);
    h.st().CSpinEdit1.SetText("x");
    h.st().CheckBox2.Checked = true;
    EXPECT_FALSE(h.form.Run(Command::Exercise3));  // k reads 0: the ratio fails
    ASSERT_TRUE(h.st().last_run);
    EXPECT_EQ(h.st().last_run->commands, std::vector<std::string>{"3"});
    EXPECT_EQ(h.st().last_run->inputs.seed, 1234u);
    // The record holds the text as typed, not the 0 it was read as, and it is kept even though the
    // run failed.
    EXPECT_EQ(h.st().last_run->inputs.k, "x");
    EXPECT_TRUE(h.st().last_run->inputs.reduce);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

TEST(TForm1, FailedSavesKeepBothPanesAndTheWindowGoesOn) {
    const auto dir = std::filesystem::temp_directory_path() / "kv_form1_faults";
    std::filesystem::create_directories(dir / "a-folder");
    struct Case {
        // Owned strings, because the paths are built from temporaries that are gone once the array
        // is initialised.
        std::string name;
        std::string message;
    };
    // The first two names fail on opening, one for lack of its parent folder and the other because
    // it is a folder itself. /dev/full opens normally and refuses the data when it is written,
    // which leads to the other message.
    const Case cases[] = {
        {(dir / "missing" / "f").string(),
         "Cannot create file " + (dir / "missing" / "f").string() + "."},
        {(dir / "a-folder").string(), "Cannot create file " + (dir / "a-folder").string() + "."},
        {"/dev/full", "Stream write error."},
    };
    for (const bool picture : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A new harness per case, so the error list compared below holds this save's message
            // alone.
            Harness h;
            ASSERT_TRUE(h.form.Run(Command::Help));
            // The check mark would be replaced and counted in a text save that succeeded, which
            // gives the check for an empty info list something to catch.
            h.st().Memo1.Lines.SetText(h.st().Memo1.Lines.Text() + "typed by the user ✓");
            const std::string text = h.st().Memo1.Lines.Text();
            const Bitmap pixels = h.st().Image1.Picture;
            FakeDialog dialog;
            dialog.name = c.name;
            EXPECT_FALSE(picture ? h.form.N8Click(dialog) : h.form.N7Click(dialog));
            EXPECT_EQ(h.boxes.errors, std::vector<std::string>{c.message});
            EXPECT_TRUE(h.boxes.infos.empty());  // no count of "?" for a save that failed
            EXPECT_EQ(h.st().Memo1.Lines.Text(), text);
            EXPECT_EQ(h.st().Image1.Picture, pixels);
            // Comes last because Help rewrites the memo and the picture that were just compared.
            EXPECT_TRUE(h.form.Run(Command::Help));
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kv
