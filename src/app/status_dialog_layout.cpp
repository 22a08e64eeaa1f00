/*
 * Builds the view the dialog starts from: fixed places, texts and resources are set here, and what
 * changes during a run keeps its defaults until a tick fills it in.
 */
#include "app/status_dialog_layout.h"

#include "app/resource_ids.h"
#include "status/status_board.h"

namespace tovren {

namespace {

// The release number is written out again in kAboutText, so change both together.
constexpr std::u16string_view kCaption = u"Kestrin PND Update v120831";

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

}  // namespace

StatusView StatusDialogLayout() {
  StatusView view;
  // Each part is x, y, width, height: OK starts at 207 and is 50 wide, so it ends at 257, 7 short
  // of the dialog's 264.
  view.layout = StatusLayout{
      .width = 264,
      .height = 155,
      .banner = {7, 7, 160, 84},
      .about = {175, 7, 82, 84},
      .title = {9, 102, 240, 12},
      .message = {9, 119, 240, 12},
      .progress = {7, 136, 192, 12},
      .ok = {207, 136, 50, 13},
  };
  view.caption = Text(kCaption);
  view.aboutText = Text(kAboutText);
  view.banner = LoadResource(FindResource(kResourceTypeBitmap, IDB_BANNER));
  view.icon = LoadResource(FindResource(kResourceTypeGroupIcon, IDR_MAINFRAME));
  // The bar's end is the board's own complete value, so posted progress is shown unscaled.
  view.progressEnd = kProgressComplete;
  return view;
}

}  // namespace tovren
