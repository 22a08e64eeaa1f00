// Dialog template 102: the status dialog, in dialog units of its font.
#include <array>

#include "res/resource_ids.h"
#include "ui/dialog_template.h"
#include "ui/window_messages.h"

namespace tovren {

namespace {

// ES_READONLY keeps the user from typing into the two text fields, and ES_AUTOHSCROLL lets a line
// wider than the field scroll.
constexpr std::uint32_t kEditStyle =
    WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_READONLY | ES_AUTOHSCROLL;

// Nine lines, at 8 vertical dialog units each, take 72 of the 84 units of the control that shows
// them, so one more line still fits.
constexpr std::u16string_view kAboutText =
    u" Kestrin 2012\n"
    u"\n"
    u" Update utility for:\n"
    u"  Kestrin Rova 43\n"
    u"  Kestrin Rova 50T\n"
    u"\n"
    u" Map version 2012.08\n"
    u"\n"
    u" Release version 120831";

// The button starts disabled and the progress bar, without WS_VISIBLE, starts hidden. They share
// the row at 136: the bar ends at 7 + 192 = 199, short of the button at 207.
constexpr std::array kStatusControls{
    ControlTemplate{1, ControlKind::PushButton, u"OK", 207, 136, 50, 13,
                    WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_PUSHBUTTON},
    ControlTemplate{IDC_TITLE, ControlKind::Edit, u"", 9, 102, 240, 12, kEditStyle},
    ControlTemplate{IDC_MESSAGE, ControlKind::Edit, u"", 9, 119, 240, 12, kEditStyle},
    ControlTemplate{IDC_PROGRESS, ControlKind::ProgressBar, u"", 7, 136, 192, 12,
                    WS_CHILD | WS_BORDER},
    ControlTemplate{-1, ControlKind::StaticPicture, u"", 7, 7, 160, 84,
                    WS_CHILD | WS_VISIBLE | SS_BITMAP, IDB_BANNER},
    ControlTemplate{-1, ControlKind::StaticText, kAboutText, 175, 7, 82, 84,
                    WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT | SS_SUNKEN},
};

// The size leaves a margin around the controls: the button ends at 207 + 50 = 257 of 264 across
// and at 136 + 13 = 149 of 155 down.
constexpr DialogTemplate kStatusDialog{
    .id = IDD_TOVREN_DIALOG,
    .caption = u"Kestrin PND Update v120831",
    .x = 0,
    .y = 0,
    .width = 264,
    .height = 155,
    .fontName = u"MS Sans Serif",
    .fontPoints = 8,
    .fontWeight = 400,
    .fontItalic = false,
    .fontCharset = 177,
    .style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    .extendedStyle = WS_EX_APPWINDOW,
    .controls = kStatusControls,
};

}  // namespace

// The pointer is to a constant that lasts as long as the program, so the caller must not free it.
const DialogTemplate* FindDialogTemplate(int id) {
  return id == kStatusDialog.id ? &kStatusDialog : nullptr;
}

}  // namespace tovren
