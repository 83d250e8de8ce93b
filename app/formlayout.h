#pragma once
// The window's designed layout, free of any toolkit: the client area and the place of each
// control in it, in pixels at 96 pixels per inch, origin at the client area's top-left corner.
// The desktop window lays its controls out by it, and a test holds the web page's style sheet
// to it. The spin edits' start values and bounds are in exercises/runinputs.h.
#include <array>
#include <string_view>

namespace kv {

inline constexpr int kClientWidth = 500;
inline constexpr int kClientHeight = 516;

struct ControlPlace {
    const char* name;
    int left, top, width, height;
};

// The controls with a place of their own, in their order of creation.
inline constexpr std::array<ControlPlace, 9> kControlPlaces{{
    {"Image1", 0, 0, 500, 300},
    {"Memo1", 1, 300, 381, 199},
    {"CSpinEdit1", 434, 311, 64, 22},
    {"CSpinEdit2", 439, 484, 60, 22},
    {"CSpinEdit3", 432, 344, 65, 22},
    {"CheckBox1", 471, 398, 17, 17},
    {"CheckBox2", 472, 376, 17, 17},
    {"CSpinEdit4", 440, 455, 57, 22},
    {"Button1", 407, 422, 75, 25},
}};

// A label, as large as its caption, beside the control it names.
struct LabelPlace {
    const char* name;
    const char* caption;
    int left, top;
};

inline constexpr std::array<LabelPlace, 6> kLabelPlaces{{
    {"Label1", "N=", 407, 489},
    {"Label2", "k=", 398, 317},
    {"Label3", "n=", 399, 349},
    {"Label4", "График", 392, 400},
    {"Label5", "Уменьшить", 392, 376},
    {"Label6", "M=", 404, 458},
}};

// The place of the control, and the label, of that name; a name the layout lacks does not
// compile.
consteval const ControlPlace& PlaceOf(std::string_view name) {
    for (const ControlPlace& p : kControlPlaces)
        if (name == p.name) return p;
    throw "the layout has no control of that name";
}
consteval const LabelPlace& LabelOf(std::string_view name) {
    for (const LabelPlace& l : kLabelPlaces)
        if (name == l.name) return l;
    throw "the layout has no label of that name";
}

}  // namespace kv
