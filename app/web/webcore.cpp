// The web page's C interface to TForm1. One instance lives in the command worker, where the
// commands run; the page's own instance only answers the spin edits' rules. Strings cross as
// UTF-8; a returned pointer stays valid until the next call that returns one of its kind.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/batchline.h"
#include "app/commands.h"
#include "app/form1.h"

namespace {

// The clock of the reseeds, or the seed of a repeat link.
class WebClock : public kv::IClock {
public:
    uint32_t Seconds() override { return fixed ? seed : static_cast<uint32_t>(std::time(nullptr)); }
    bool fixed = false;
    uint32_t seed = 0;
};

// The boxes a command raised, in order, each line "E text", "I text" or "M text" (error,
// information, math error): the page shows them one after another once the command has
// stopped, which is when a worker can hand them over.
class QueuedBoxes : public kv::IMessageBoxes, public kv::IMathErrorBox {
public:
    void ShowError(std::string_view text) override { Add('E', text); }
    void ShowInfo(std::string_view text) override { Add('I', text); }
    void Show(std::string_view message) override { Add('M', message); }
    std::string queue;

private:
    void Add(char kind, std::string_view text) {
        queue += kind;
        queue += ' ';
        queue += text;
        queue += '\n';
    }
};

// Throttles the worker's snapshots: the page keeps the newest, and a cancel stops the worker
// and resumes from it, so it holds what the command had written by then.
class SnapshotProgress : public kv::IProgress {
public:
    void Report(uint64_t done, uint64_t total) override {
        const double now = emscripten_get_now();
        if (now - last_ < 40) return;
        last_ = now;
        EM_ASM(
            {
                if (Module.onProgress) Module.onProgress($0, $1);
            },
            static_cast<double>(done), static_cast<double>(total));
    }
    bool CancelRequested() const override { return false; }
    double last_ = 0;
};

struct Web {
    WebClock clock;
    QueuedBoxes boxes;
    SnapshotProgress progress;
    kv::TForm1 form{clock, boxes, boxes};
};

std::unique_ptr<Web> g;
std::string g_text;
std::vector<uint8_t> g_bytes;

kv::TCSpinEdit& Spin(int i) { return *g->form.state.SpinEdits()[i & 3]; }

const char* Text(std::string s) {
    g_text = std::move(s);
    return g_text.c_str();
}

// The value of a query parameter: percent-encoded UTF-8.
std::string QueryValue(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : s) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE void kv_init() {
    g = std::make_unique<Web>();
    g->form.FormShow();
}

// The text of spin edit i (0 .. 3, the order of kSpinEdits) after `op` on its model: 0 read
// (GetValue), 1 step up, -1 step down, 2 lose the focus. The page's spin edits keep only their
// texts; these are their rules.
EMSCRIPTEN_KEEPALIVE const char* kv_spin(int i, const char* text, int op) {
    kv::TCSpinEdit spin = kv::FormState::Spin(kv::kSpinEdits[i & 3]);
    spin.SetText(text);
    if (op == 0)
        spin.GetValue();
    else if (op == 2)
        spin.LoseFocus();
    else
        spin.Step(op);
    return Text(spin.Text());
}

// The controls as the page shows them: the spin edits' texts, the boxes and the separator.
EMSCRIPTEN_KEEPALIVE void kv_set_inputs(const char* k, const char* N, const char* n, const char* M,
                                        int graph, int reduce, const char* sep) {
    kv::RunInputs in;
    in.k = k;
    in.N = N;
    in.n = n;
    in.M = M;
    in.graph = graph != 0;
    in.reduce = reduce != 0;
    in.separator = sep;
    g->form.state.SetInputs(in);
}
EMSCRIPTEN_KEEPALIVE const char* kv_spin_text(int i) { return Text(Spin(i).Text()); }
EMSCRIPTEN_KEEPALIVE void kv_set_seed(int fixed, double seed) {
    g->clock.fixed = fixed != 0;
    g->clock.seed = static_cast<uint32_t>(seed);
}

// The report as the page holds it, line breaks as CR LF.
EMSCRIPTEN_KEEPALIVE void kv_set_report(const char* crlf) {
    g->form.state.Memo1.Lines.SetText(crlf);
}
EMSCRIPTEN_KEEPALIVE const char* kv_report() { return Text(g->form.state.Memo1.Lines.Text()); }

// Runs the command of that batch name; 1 when it ended without an error, -1 for no such name.
EMSCRIPTEN_KEEPALIVE int kv_run(const char* name) {
    const std::optional<kv::Command> c = kv::CommandOfBatchName(name);
    if (!c) return -1;
    if (*c == kv::Command::Continue && !g->form.state.Button1.Enabled) {
        g->boxes.ShowError(kv::WithPeriod(kv::kContinueDisabled));
        return 0;
    }
    g->progress.last_ = emscripten_get_now();
    return g->form.Run(*c, &g->progress) ? 1 : 0;
}

// The boxes raised since the last call (see QueuedBoxes).
EMSCRIPTEN_KEEPALIVE const char* kv_take_boxes() {
    std::string q = std::move(g->boxes.queue);
    g->boxes.queue.clear();
    return Text(std::move(q));
}

EMSCRIPTEN_KEEPALIVE int kv_button1_enabled() { return g->form.state.Button1.Enabled ? 1 : 0; }

// The picture as RGBA bytes, 500 x 300, top row first: what the canvas shows.
EMSCRIPTEN_KEEPALIVE const uint8_t* kv_rgba() {
    const kv::Bitmap& b = g->form.state.Image1.Picture;
    g_bytes.resize(static_cast<size_t>(b.Width()) * b.Height() * 4);
    uint8_t* p = g_bytes.data();
    for (int y = 0; y < b.Height(); ++y) {
        const kv::TColor* row = b.Scanline(y);
        for (int x = 0; x < b.Width(); ++x) {
            *p++ = kv::RedOf(row[x]);
            *p++ = kv::GreenOf(row[x]);
            *p++ = kv::BlueOf(row[x]);
            *p++ = 255;
        }
    }
    return g_bytes.data();
}

// The files "Сохранить текст" and "Сохранить рисунок" write; kv_bytes_size() is their length.
// kv_text_file also queues the information box on the characters written as "?", which
// kv_take_boxes() hands to the page.
EMSCRIPTEN_KEEPALIVE const uint8_t* kv_text_file() {
    size_t replaced = 0;
    const std::string bytes = g->form.ReportBytes(kv::TextEncoding::Windows1251, &replaced);
    g_bytes.assign(bytes.begin(), bytes.end());
    g->boxes.queue.clear();
    if (replaced > 0) g->boxes.ShowInfo(kv::ReplacedCharsMessage(replaced));
    return g_bytes.data();
}
EMSCRIPTEN_KEEPALIVE const uint8_t* kv_bmp_file() {
    const std::string bytes = g->form.BmpBytes();
    g_bytes.assign(bytes.begin(), bytes.end());
    return g_bytes.data();
}
EMSCRIPTEN_KEEPALIVE int kv_bytes_size() { return static_cast<int>(g_bytes.size()); }

// The texts drawn on the picture that show, one a line, in drawing order.
EMSCRIPTEN_KEEPALIVE const char* kv_picture_texts() {
    std::string lines;
    for (const std::string& t : g->form.state.Canvas().Texts()) lines += t + "\n";
    return Text(std::move(lines));
}

// The state a resumed worker takes over, as one line of numbers: brush, pen, pen x, pen y,
// button, bound (as exact double text), five counts. The report and the pixels go apart.
EMSCRIPTEN_KEEPALIVE const char* kv_state() {
    kv::FormState& s = g->form.state;
    char bound[40];
    std::snprintf(bound, sizeof bound, "%.17g", s.ResidualBound);
    std::string line = std::to_string(s.Canvas().BrushColor) + " " +
                       std::to_string(s.Canvas().PenColor) + " " +
                       std::to_string(s.Canvas().PenX()) + " " + std::to_string(s.Canvas().PenY()) +
                       " " + (s.Button1.Enabled ? "1 " : "0 ") + bound;
    for (const int32_t c : s.ResidualCounts) line += " " + std::to_string(c);
    return Text(std::move(line));
}
EMSCRIPTEN_KEEPALIVE void kv_resume(const char* state, const uint8_t* rgba) {
    kv::FormState& s = g->form.state;
    unsigned long brush = 0, pen = 0;
    int px = 0, py = 0, button = 0;
    double bound = 0;
    int c[5] = {};
    std::sscanf(state, "%lu %lu %d %d %d %lf %d %d %d %d %d", &brush, &pen, &px, &py, &button,
                &bound, &c[0], &c[1], &c[2], &c[3], &c[4]);
    s.Canvas().BrushColor = static_cast<kv::TColor>(brush);
    s.Canvas().PenColor = static_cast<kv::TColor>(pen);
    s.Canvas().MoveTo(px, py);
    s.Button1.Enabled = button != 0;
    s.ResidualBound = bound;
    for (int i = 0; i < 5; ++i) s.ResidualCounts[i] = c[i];
    kv::Bitmap& b = s.Image1.Picture;
    for (int y = 0; y < b.Height(); ++y) {
        kv::TColor* row = b.Scanline(y);
        for (int x = 0; x < b.Width(); ++x, rgba += 4)
            row[x] = kv::TColor{rgba[0]} | kv::TColor{rgba[1]} << 8 | kv::TColor{rgba[2]} << 16;
    }
    s.last_run.reset();
}

// What repeats the panes, or "" when nothing can: the batch command line, and the query of the
// repeat link (seed, the four texts, the boxes, the separator, the commands).
EMSCRIPTEN_KEEPALIVE const char* kv_repeat_command() {
    const auto& run = g->form.state.last_run;
    return Text(run && run->complete ? kv::BatchCommandLine(*run) : "");
}
EMSCRIPTEN_KEEPALIVE const char* kv_repeat_query() {
    const auto& run = g->form.state.last_run;
    if (!run || !run->complete || run->inputs.residuals) return Text("");
    const kv::RunInputs& in = run->inputs;
    std::string q;
    if (in.seed) {
        q += "seed=" + std::to_string(*in.seed);
        for (size_t i = 0; i < kv::kSpinEdits.size(); ++i)
            q += std::string("&") + kv::kSpinEdits[i].name + "=" +
                 QueryValue(in.*kv::kSpinEditTexts[i]);
        if (in.graph) q += "&graph=1";
        if (in.reduce) q += "&reduce=1";
        q += "&sep=" + QueryValue(in.separator.value_or(".")) + "&";
    }
    q += "run=";
    for (size_t i = 0; i < run->commands.size(); ++i) q += (i ? "," : "") + run->commands[i];
    return Text(std::move(q));
}

}  // extern "C"
