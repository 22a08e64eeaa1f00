#include "ui/window_front_end.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Scroll.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xlib.h>
#include <X11/Xresource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ui/figures_text.h"
#include "ui/images.h"
#include "ui/text_fit.h"

namespace tovren {

namespace {

// At 96 dots per inch: the dialog units' base (the template font's average
// character is 6 pixels wide, its line 13 high) and the text size that goes
// with it. Smaller than kSmallestSize a text is no longer read with ease.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;
constexpr int kTextSize = 11;
constexpr int kSmallestSize = 9;
constexpr Fl_Font kFace = FL_HELVETICA;

int Round(double value) { return static_cast<int>(std::lround(value)); }

double DotsPerInch(Display* display) {
  double dotsPerInch = 0;
  XrmInitialize();
  if (const char* resources = XResourceManagerString(display)) {
    if (XrmDatabase database = XrmGetStringDatabase(resources)) {
      char* type = nullptr;
      XrmValue value{};
      if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        dotsPerInch = std::atof(value.addr);
      }
      XrmDestroyDatabase(database);
    }
  }
  if (dotsPerInch > 0) return dotsPerInch;
  const int screen = DefaultScreen(display);
  const int millimetres = DisplayHeightMM(display, screen);
  if (millimetres > 0) return DisplayHeight(display, screen) * 25.4 / millimetres;
  return 96;
}

std::string Utf8(std::u16string_view text) { return EncodeUtf8Text(ScrubForDisplay(text)); }

TextMeasure MeasureAt(int size, Fl_Font face = kFace) {
  return [size, face](std::u16string_view text) {
    fl_font(face, size);
    const std::string bytes = Utf8(text);
    return static_cast<int>(std::ceil(fl_width(bytes.c_str(), static_cast<int>(bytes.size()))));
  };
}

int LineHeight(int size) {
  fl_font(kFace, size);
  return fl_height();
}

// Lines of text, drawn as they are (no symbol markup) at one size.
struct Lines {
  std::vector<Text> lines;
  int size = kTextSize;
  Fl_Font face = kFace;
};

// A text of several lines fitted into a box at the largest size, down to
// the smallest readable one, at which its lines fit the box's height, each
// line wrapped to the box's width where it must be; at the smallest size,
// the lines that fit, the last ending in "…".
Lines FitParagraph(const Text& text, int width, int height, double scale) {
  const int normal = Round(kTextSize * scale);
  const int smallest = Round(kSmallestSize * scale);
  for (int size = normal; size > smallest; --size) {
    auto lines = WrapText(text, width, MeasureAt(size));
    if (static_cast<int>(lines.size()) * LineHeight(size) <= height)
      return {std::move(lines), size};
  }
  const auto room = static_cast<std::size_t>(std::max(1, height / LineHeight(smallest)));
  return {KeepLines(WrapText(text, width, MeasureAt(smallest)), room, width, MeasureAt(smallest)),
          smallest};
}

// A status line fitted into a box of width x height pixels: a path
// shortened at its start; any other line at the largest size down to the
// smallest readable one at which it fits on one line, else wrapped as a
// paragraph.
Lines FitStatusLine(const Text& text, int width, int height, double scale) {
  const int normal = Round(kTextSize * scale);
  const int smallest = Round(kSmallestSize * scale);
  if (NamesAPath(text)) return {{ElideInsidePath(text, width, MeasureAt(normal))}, normal};
  for (int size = normal; size >= smallest; --size) {
    if (MeasureAt(size)(text) <= width) return {{text}, size};
  }
  return FitParagraph(text, width, height, scale);
}

// At most this many lines of a reason are shown; a longer one ends in "…".
constexpr std::size_t kReasonLinesAtMost = 6;
// Pixels at 96 dots per inch between a reason and the bar beneath it.
constexpr int kReasonGap = 4;
// Pixels at 96 dots per inch of the screen's height that a window
// manager's frame around the window takes, at most.
constexpr int kWindowFrame = 48;

// A failure's reason wrapped into the room beneath the message, a size
// below the normal one, as the detail it is; nothing when there is none.
Lines FitReason(const Text& text, int width, double scale) {
  const int size = Round((kTextSize - 1) * scale);
  if (text.empty()) return {{}, size};
  const TextMeasure measure = MeasureAt(size);
  return {KeepLines(WrapText(text, width, measure), kReasonLinesAtMost, width, measure), size};
}

// The figures beneath the bar, a size below the normal one like the reason:
// the fullest form that fits the room; nothing when none are shown.
Lines FitFiguresLine(const ProgressFigures& figures, int width, double scale) {
  const int size = Round((kTextSize - 1) * scale);
  Text line = FitFigures(figures, width, MeasureAt(size));
  if (line.empty()) return {{}, size};
  return {{std::move(line)}, size};
}

// Draws its lines as they are, top left (or top right), inside a margin.
class TextWidget : public Fl_Widget {
 public:
  TextWidget(int x, int y, int width, int height, int margin)
      : Fl_Widget(x, y, width, height), margin_(margin) {
    // A box of its own, so that a new text is never drawn over the old.
    box(FL_FLAT_BOX);
  }

  int Room() const { return w() - 2 * margin_; }
  int RoomDown() const { return h() - 2 * margin_; }
  // The height its lines take, its margins included; 0 without lines.
  int HeightOfLines() const {
    if (lines_.lines.empty()) return 0;
    return static_cast<int>(lines_.lines.size()) * LineHeight(lines_.size) + 2 * margin_;
  }

  void Set(Lines lines) {
    lines_ = std::move(lines);
    redraw();
  }

  void AlignRight() { right_ = true; }

  void draw() override {
    draw_box();
    fl_push_clip(x(), y(), w(), h());
    fl_font(lines_.face, lines_.size);
    fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
    int baseline = y() + margin_ + fl_height() - fl_descent();
    for (const Text& line : lines_.lines) {
      const std::string bytes = Utf8(line);
      const int length = static_cast<int>(bytes.size());
      const int left = right_ ? x() + w() - margin_ -
                                    static_cast<int>(std::ceil(fl_width(bytes.c_str(), length)))
                              : x() + margin_;
      fl_draw(bytes.c_str(), length, left, baseline);
      baseline += fl_height();
    }
    fl_pop_clip();
  }

 private:
  int margin_;
  bool right_ = false;
  Lines lines_;
};

// A text beneath which the window grows: the lines are set, and the band
// the window grows by (their height and a gap, 0 without lines) kept in
// band. True when the band changed, so that the parts below it move.
bool SetBand(TextWidget& part, Lines lines, int gap, int& band) {
  part.Set(std::move(lines));
  const int linesHeight = part.HeightOfLines();
  const int grown = linesHeight > 0 ? linesHeight + gap : 0;
  if (grown == band) return false;
  band = grown;
  part.size(part.w(), linesHeight);
  grown > 0 ? part.show() : part.hide();
  return true;
}

// A window that reports Enter, Escape and its close box to the front end
// instead of acting on them itself.
class ReportingWindow : public Fl_Double_Window {
 public:
  ReportingWindow(WindowFrontEnd& frontEnd, int width, int height, UserAction closeBox)
      : Fl_Double_Window(width, height), frontEnd_(frontEnd), closeBox_(closeBox) {
    callback(
        [](Fl_Widget*, void* self) {
          // Reached by the close box; Escape is taken in handle() first.
          auto* window = static_cast<ReportingWindow*>(self);
          window->frontEnd_.Push(window->closeBox_);
        },
        this);
  }

  int handle(int event) override {
    if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
      const int key = Fl::event_key();
      if (key == FL_Enter || key == FL_KP_Enter) {
        frontEnd_.Push(UserAction::Enter);
        return 1;
      }
      if (key == FL_Escape) {
        frontEnd_.Push(UserAction::Escape);
        return 1;
      }
    }
    return Fl_Double_Window::handle(event);
  }

 private:
  WindowFrontEnd& frontEnd_;
  UserAction closeBox_;
};

void PushClickOk(Fl_Widget*, void* frontEnd) {
  static_cast<WindowFrontEnd*>(frontEnd)->Push(UserAction::ClickOk);
}

std::unique_ptr<Fl_RGB_Image> ImageOf(const Picture& picture) {
  return std::make_unique<Fl_RGB_Image>(picture.rgba.data(), picture.width, picture.height, 4);
}

std::size_t RecordSize(const ResourceRecord& record) {
  return static_cast<std::size_t>(record.end - record.begin);
}

// The window's scale: the display's resolution's, unless a scale is asked
// for by name, as later releases of the toolkit take it.
double WindowScale(Display* display) {
  double scale = ScaleForDotsPerInch(DotsPerInch(display));
  if (const char* asked = std::getenv("FLTK_SCALING_FACTOR")) {
    if (const double factor = std::atof(asked); factor >= 0.5 && factor <= 4) scale = factor;
  }
  return scale;
}

// The toolkit's look for every window of the program, its widgets' text at
// the size that goes with the scale.
void SetToolkitStyle(double scale) {
  Fl::scheme("gtk+");
  Fl::visual(FL_DOUBLE | FL_RGB);
  Fl_Image::RGB_scaling(FL_RGB_SCALING_BILINEAR);
  FL_NORMAL_SIZE = Round(kTextSize * scale);
  Fl::scrollbar_size(Round(Fl::scrollbar_size() * scale));
}

// Dialog units in pixels at the window's scale.
struct UnitsInPixels {
  double scale;

  int X(int units) const { return Round(units * kBaseUnitX * scale / 4); }
  int Y(int units) const { return Round(units * kBaseUnitY * scale / 8); }
};

// The decoded pictures and the toolkit's images, which draw from the
// pictures' pixels in place (they stay where they are when the list grows),
// kept for as long as the window shows them.
struct KeptImages {
  std::vector<Picture> pictures;
  std::vector<std::unique_ptr<Fl_Image>> images;
};

// The banner at its place, at its size times the scale, so that it fills
// its frame at every scale; nothing when the bitmap does not decode.
void AddBanner(const ResourceRecord& banner, const DialogRect& place, const UnitsInPixels& at,
               KeptImages& kept) {
  auto decoded = DecodeBitmap(banner.begin, RecordSize(banner));
  if (!decoded) return;
  kept.pictures.push_back(std::move(*decoded));
  const Picture& picture = kept.pictures.back();
  auto image = ImageOf(picture);
  std::unique_ptr<Fl_Image> scaled(
      image->copy(Round(picture.width * at.scale), Round(picture.height * at.scale)));
  auto* box = new Fl_Box(at.X(place.x), at.Y(place.y), scaled->w(), scaled->h());
  box->box(FL_NO_BOX);
  box->image(scaled.get());
  kept.images.push_back(std::move(image));
  kept.images.push_back(std::move(scaled));
}

// The about text in a sunken panel, fitted into it once: it never changes.
TextWidget* AddAboutPanel(const Text& text, const DialogRect& place, const UnitsInPixels& at) {
  auto* about = new TextWidget(at.X(place.x), at.Y(place.y), at.X(place.width), at.Y(place.height),
                               Round(3 * at.scale));
  about->box(FL_THIN_DOWN_BOX);
  about->Set(FitParagraph(text, about->Room(), about->RoomDown(), at.scale));
  return about;
}

// A status line's box, from its place down to the part below it (the title
// may use the room down to the message, the message the room down to the
// bar). A fitted line keeps clear of its box's edge.
TextWidget* AddStatusLine(const DialogRect& place, int roomDownTo, const UnitsInPixels& at) {
  return new TextWidget(at.X(place.x), at.Y(place.y), at.X(place.width), at.Y(roomDownTo - place.y),
                        Round(at.scale));
}

// The reason's box: at the message's left and width, from the top of the
// bar down, with no height until there is a reason.
TextWidget* AddReason(const DialogRect& message, int top, const UnitsInPixels& at) {
  auto* reason =
      new TextWidget(at.X(message.x), at.Y(top), at.X(message.width), 0, Round(at.scale));
  reason->hide();
  return reason;
}

// The figures' box: beneath the bar, from the bar's left to OK's right,
// with no height until there are figures.
TextWidget* AddFigures(const DialogRect& progress, const DialogRect& ok, const UnitsInPixels& at) {
  auto* figures = new TextWidget(at.X(progress.x), 0, at.X(ok.x + ok.width) - at.X(progress.x), 0,
                                 Round(at.scale));
  figures->hide();
  return figures;
}

// The list of the devices' rows: beneath the bar, from the bar's left to
// OK's right, hidden until there are rows.
Fl_Scroll* AddDeviceList(const DialogRect& progress, const DialogRect& ok,
                         const UnitsInPixels& at) {
  auto* list = new Fl_Scroll(at.X(progress.x), 0, at.X(ok.x + ok.width) - at.X(progress.x), 0);
  list->box(FL_THIN_DOWN_BOX);
  list->type(Fl_Scroll::VERTICAL);
  list->end();
  list->hide();
  return list;
}

// The summary of the devices' outcomes: at the bar's left, before OK.
TextWidget* AddSummary(const DialogRect& progress, const DialogRect& ok, const UnitsInPixels& at) {
  auto* summary = new TextWidget(at.X(progress.x), 0, at.X(ok.x) - at.X(progress.x) - at.X(2),
                                 at.Y(ok.height), Round(at.scale));
  summary->hide();
  return summary;
}

// The progress bar, hidden until the view shows it.
Fl_Progress* AddProgressBar(const DialogRect& place, const UnitsInPixels& at) {
  auto* progress =
      new Fl_Progress(at.X(place.x), at.Y(place.y), at.X(place.width), at.Y(place.height));
  progress->box(FL_DOWN_BOX);
  progress->color(FL_WHITE);
  progress->selection_color(fl_rgb_color(38, 160, 70));
  progress->minimum(0);
  progress->hide();
  return progress;
}

// OK, whose click the front end reports.
Fl_Button* AddOkButton(const DialogRect& place, const UnitsInPixels& at, WindowFrontEnd& frontEnd) {
  auto* ok =
      new Fl_Button(at.X(place.x), at.Y(place.y), at.X(place.width), at.Y(place.height), "OK");
  ok->labelsize(FL_NORMAL_SIZE);
  ok->callback(PushClickOk, &frontEnd);
  return ok;
}

// A device's state in a colour of its own once its run has ended: green
// for a device that holds the release, red for a failure.
Fl_Color StateColour(const std::string& outcome) {
  if (outcome == "updated" || outcome == "up-to-date") return fl_rgb_color(0, 120, 40);
  if (outcome == "failed") return fl_rgb_color(190, 0, 0);
  if (!outcome.empty()) return fl_rgb_color(100, 100, 100);
  return FL_FOREGROUND_COLOR;
}

// The line beneath a device's name: its title and message, or the reason
// its run failed.
Text RowDetail(const DeviceRowView& row) {
  if (!row.reason.empty()) return row.reason;
  if (row.message.empty()) return row.title;
  if (row.title.empty()) return row.message;
  return row.title + u" \u00b7 " + row.message;
}

// A text on one line of width at one size: a path shortened at its start,
// anything else cut at its end, "…" where something is left out.
Lines FitOneLine(const Text& text, int width, int size, Fl_Font face = kFace) {
  const TextMeasure measure = MeasureAt(size, face);
  if (NamesAPath(text)) return {{ElideInsidePath(text, width, measure)}, size, face};
  return {KeepLines(WrapLine(text, width, measure), 1, width, measure), size, face};
}

// One device's row in the list of devices: its name and its state on the
// first line, its title and message (or its reason) on the second, its bar
// and its figures on the third. The row's parts share its background, so
// that rows are told apart by theirs.
class DeviceRow {
 public:
  DeviceRow(int x, int y, int width, double scale, Fl_Color background)
      : normal_(Round(kTextSize * scale)), small_(Round((kTextSize - 1) * scale)) {
    const int pad = Round(4 * scale);
    const int margin = Round(scale);
    const int first = LineHeight(normal_) + 2 * margin;
    const int line = LineHeight(small_) + 2 * margin;
    group_ = new Fl_Group(x, y, width, Height(scale));
    group_->box(FL_FLAT_BOX);
    group_->color(background);
    const int left = x + pad;
    const int room = width - 2 * pad;
    const int nameWidth = room * 5 / 8;
    int top = y + pad;
    name_ = new TextWidget(left, top, nameWidth, first, margin);
    state_ = new TextWidget(left + nameWidth, top, room - nameWidth, first, margin);
    state_->AlignRight();
    top += first;
    detail_ = new TextWidget(left, top, room, line, margin);
    top += line;
    const int barWidth = room / 2;
    bar_ = new Fl_Progress(left + margin, top + margin, barWidth - 2 * margin, line - 2 * margin);
    bar_->box(FL_DOWN_BOX);
    bar_->color(FL_WHITE);
    bar_->minimum(0);
    figures_ = new TextWidget(left + barWidth + pad, top, room - barWidth - pad, line, margin);
    for (TextWidget* text : {name_, state_, detail_, figures_}) text->color(background);
    group_->end();
  }

  // The height of every row at the scale.
  static int Height(double scale) {
    const int margin = Round(scale);
    return 2 * Round(4 * scale) + LineHeight(Round(kTextSize * scale)) +
           2 * (LineHeight(Round((kTextSize - 1) * scale)) + 2 * margin) + 2 * margin;
  }

  void Set(const DeviceRowView& row, int progressEnd) {
    if (row == shown_ && progressEnd == shownEnd_) return;
    name_->Set(FitOneLine(row.device, name_->Room(), normal_, FL_HELVETICA_BOLD));
    state_->labelcolor(StateColour(row.outcome));
    state_->Set(
        FitOneLine(DeviceRowState(row, progressEnd), state_->Room(), normal_, FL_HELVETICA_BOLD));
    // What is cut on the line is there whole beneath the mouse.
    const Text detail = RowDetail(row);
    // A reason is cut at its end (its path names the row's device), a
    // status line as the dialog's own are.
    Lines fitted = row.reason.empty()
                       ? FitOneLine(detail, detail_->Room(), small_)
                       : Lines{{CutAtEnd(detail, detail_->Room(), MeasureAt(small_))}, small_};
    detail_->copy_tooltip(fitted.lines.front() == detail ? nullptr : Utf8(detail).c_str());
    detail_->Set(std::move(fitted));
    bar_->maximum(static_cast<float>(progressEnd));
    bar_->value(static_cast<float>(std::clamp(row.progress, 0, progressEnd)));
    bar_->selection_color(row.reason.empty() ? fl_rgb_color(38, 160, 70)
                                             : fl_rgb_color(200, 60, 50));
    bar_->redraw();
    figures_->Set({{FitFigures(row.figures, figures_->Room(), MeasureAt(small_))}, small_, kFace});
    shown_ = row;
    shownEnd_ = progressEnd;
  }

  const DeviceRowView& Shown() const { return shown_; }

 private:
  int normal_;
  int small_;
  Fl_Group* group_ = nullptr;
  TextWidget* name_ = nullptr;
  TextWidget* state_ = nullptr;
  TextWidget* detail_ = nullptr;
  Fl_Progress* bar_ = nullptr;
  TextWidget* figures_ = nullptr;
  DeviceRowView shown_;
  int shownEnd_ = -1;
};

// The icon group's images become the window's icons; set before the window
// is first shown, so that the window manager has them when it first maps it.
void SetIcons(ReportingWindow& window, const ResourceRecord& icon, KeptImages& kept) {
  std::vector<const Fl_RGB_Image*> icons;
  for (Picture& picture : DecodeIconGroup(icon.begin, RecordSize(icon))) {
    kept.pictures.push_back(std::move(picture));
    auto image = ImageOf(kept.pictures.back());
    icons.push_back(image.get());
    kept.images.push_back(std::move(image));
  }
  if (!icons.empty()) window.icons(icons.data(), static_cast<int>(icons.size()));
}

}  // namespace

double ScaleForDotsPerInch(double dotsPerInch) {
  return std::max(1.0, std::round(dotsPerInch / 96.0 * 4.0) / 4.0);
}

struct WindowFrontEnd::Window {
  StatusView shown;
  StatusLayout layout;
  std::unique_ptr<ReportingWindow> window;
  int height = 0;       // without a reason or figures
  int reasonBand = 0;   // what the window grew by for the reason
  int figuresBand = 0;  // and for the figures
  // While devices have rows: the list of them, which scrolls where the
  // screen has no room for all, and the summary before OK beneath it.
  Fl_Scroll* list = nullptr;
  bool listScrolls = false;
  std::vector<std::unique_ptr<DeviceRow>> rows;
  TextWidget* summary = nullptr;
  TextWidget* title = nullptr;
  TextWidget* message = nullptr;
  TextWidget* reason = nullptr;   // beneath the message; the window grows for it
  TextWidget* figures = nullptr;  // beneath the bar; the window grows for them too
  TextWidget* about = nullptr;
  Fl_Progress* progress = nullptr;
  Fl_Button* ok = nullptr;
  KeptImages kept;
};

struct WindowFrontEnd::Box {
  std::unique_ptr<ReportingWindow> window;
};

WindowFrontEnd::WindowFrontEnd() = default;

WindowFrontEnd::~WindowFrontEnd() {
  box_.reset();
  window_.reset();
}

bool WindowFrontEnd::DisplayReachable() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  Display* display = XOpenDisplay(name);
  if (!display) return false;
  XCloseDisplay(display);
  return true;
}

bool WindowFrontEnd::Open(const StatusView& view) {
  fl_open_display();
  if (!fl_display) return false;
  scale_ = WindowScale(fl_display);
  SetToolkitStyle(scale_);
  window_ = MakeWindow(view);
  // Every part is set as the view has it before the window is first shown
  // (a disabled OK looks disabled from the start).
  Apply(view, true);
  window_->window->show();
  Fl::flush();
  return true;
}

std::unique_ptr<WindowFrontEnd::Window> WindowFrontEnd::MakeWindow(const StatusView& view) {
  const UnitsInPixels at{scale_};
  const StatusLayout& layout = view.layout;
  auto window = std::make_unique<Window>();
  window->window = std::make_unique<ReportingWindow>(*this, at.X(layout.width), at.Y(layout.height),
                                                     UserAction::Close);
  window->window->xclass("tovren");
  window->window->begin();
  if (view.banner) AddBanner(*view.banner, layout.banner, at, window->kept);
  window->about = AddAboutPanel(view.aboutText, layout.about, at);
  window->title = AddStatusLine(layout.title, layout.message.y, at);
  window->message = AddStatusLine(layout.message, layout.progress.y, at);
  window->reason = AddReason(layout.message, layout.progress.y, at);
  window->height = window->window->h();
  window->progress = AddProgressBar(layout.progress, at);
  window->ok = AddOkButton(layout.ok, at, *this);
  window->figures = AddFigures(layout.progress, layout.ok, at);
  window->list = AddDeviceList(layout.progress, layout.ok, at);
  window->summary = AddSummary(layout.progress, layout.ok, at);
  window->layout = layout;
  window->window->end();
  if (view.icon) SetIcons(*window->window, *view.icon, window->kept);
  return window;
}

void WindowFrontEnd::Show(const StatusView& view) {
  if (window_) Apply(view, false);
}

void WindowFrontEnd::Apply(const StatusView& view, bool everything) {
  Window& w = *window_;
  if (everything || view.caption != w.shown.caption ||
      view.closeHeldNotice != w.shown.closeHeldNotice) {
    // A close that waits for the update says so where the user looks for
    // it, in place of the caption: a window manager shortens a long caption
    // in its middle, which would cut the notice.
    const Text& caption = view.closeHeldNotice.empty() ? view.caption : view.closeHeldNotice;
    w.window->copy_label(Utf8(caption).c_str());
  }
  if (everything || view.title != w.shown.title) {
    w.title->Set(FitStatusLine(view.title, w.title->Room(), w.title->RoomDown(), scale_));
  }
  if (everything || view.message != w.shown.message) {
    w.message->Set(FitStatusLine(view.message, w.message->Room(), w.message->RoomDown(), scale_));
  }
  if (everything || view.reason != w.shown.reason) ShowReason(view.reason);
  if (everything || view.figures != w.shown.figures) ShowFigures(view.figures);
  if (everything || view.devices != w.shown.devices || view.summary != w.shown.summary)
    ShowDevices(view);
  w.progress->maximum(static_cast<float>(view.progressEnd));
  w.progress->value(static_cast<float>(std::clamp(view.progress, 0, view.progressEnd)));
  view.progressShown ? w.progress->show() : w.progress->hide();
  if (view.okEnabled != w.ok->active()) view.okEnabled ? w.ok->activate() : w.ok->deactivate();
  w.shown = view;
  Fl::flush();
}

void WindowFrontEnd::ShowReason(const Text& reason) {
  Window& w = *window_;
  // The window grows by the reason's lines beneath the message, and the
  // bar and OK move down with it; without a reason it has its own size.
  if (SetBand(*w.reason, FitReason(reason, w.reason->Room(), scale_), Round(kReasonGap * scale_),
              w.reasonBand)) {
    PlaceBelowMessage();
  }
}

void WindowFrontEnd::ShowFigures(const ProgressFigures& figures) {
  Window& w = *window_;
  // The window grows by the figures' line beneath the bar and OK while
  // there are figures, and is its own size again once they are gone.
  if (SetBand(*w.figures, FitFiguresLine(figures, w.figures->Room(), scale_),
              Round(kReasonGap * scale_), w.figuresBand)) {
    PlaceBelowMessage();
  }
}

void WindowFrontEnd::ShowDevices(const StatusView& view) {
  Window& w = *window_;
  if (view.devices.size() != w.rows.size()) {
    w.rows.clear();
    w.list->clear();
    for (Fl_Widget* part : {static_cast<Fl_Widget*>(w.list), static_cast<Fl_Widget*>(w.summary)})
      view.devices.empty() ? part->hide() : part->show();
    // The rows are made once the list has its height (and so knows whether
    // it scrolls).
    w.listScrolls = false;
    PlaceBelowMessage(view.devices.size());
  }
  for (std::size_t i = 0; i < w.rows.size(); ++i) w.rows[i]->Set(view.devices[i], view.progressEnd);
  w.summary->Set({{view.summary}, Round(kTextSize * scale_), FL_HELVETICA_BOLD});
}

void WindowFrontEnd::MakeRows(std::size_t count) {
  Window& w = *window_;
  w.rows.clear();
  w.list->clear();
  w.list->scroll_to(0, 0);
  const int inset = Fl::box_dx(w.list->box());
  const int width = w.list->w() - 2 * inset - (w.listScrolls ? Fl::scrollbar_size() : 0);
  const Fl_Color shade = fl_color_average(FL_BACKGROUND_COLOR, FL_WHITE, 0.45f);
  w.list->begin();
  for (std::size_t i = 0; i < count; ++i) {
    const int top = w.list->y() + inset + static_cast<int>(i) * DeviceRow::Height(scale_);
    w.rows.push_back(std::make_unique<DeviceRow>(w.list->x() + inset, top, width, scale_,
                                                 i % 2 ? shade : FL_BACKGROUND2_COLOR));
  }
  w.list->end();
  // A turn of the mouse wheel moves the list by half a row, not by the
  // toolkit's few pixels.
  w.list->scrollbar.linesize(DeviceRow::Height(scale_) / 2);
}

void WindowFrontEnd::PlaceBelowMessage(std::optional<std::size_t> rowsToMake) {
  Window& w = *window_;
  const UnitsInPixels at{scale_};
  const StatusLayout& layout = w.layout;
  const bool listed = w.list->visible();
  // Without rows, OK beside the bar and the figures beneath both, as the
  // layout has them; with rows, the bar to OK's right edge, and OK beneath
  // the list.
  const int barTop = at.Y(layout.progress.y) + w.reasonBand;
  const int barWidth = listed ? at.X(layout.ok.x + layout.ok.width) - at.X(layout.progress.x)
                              : at.X(layout.progress.width);
  w.progress->resize(w.progress->x(), barTop, barWidth, w.progress->h());
  const int okTop = at.Y(layout.ok.y) + w.reasonBand;
  int below = barTop + w.progress->h();
  if (!listed) below = std::max(below, okTop + w.ok->h());
  w.figures->position(w.figures->x(), below);
  if (listed) {
    PlaceDeviceList(below + w.figuresBand, rowsToMake);
  } else {
    w.ok->position(at.X(layout.ok.x), okTop);
    w.window->size(w.window->w(), w.height + w.reasonBand + w.figuresBand);
  }
  w.window->redraw();
}

void WindowFrontEnd::PlaceDeviceList(int top, std::optional<std::size_t> rowsToMake) {
  Window& w = *window_;
  const UnitsInPixels at{scale_};
  const int gap = at.Y(3);
  const int bottomMargin = w.height - (at.Y(w.layout.ok.y) + w.ok->h());
  const int listTop = top + gap;
  // As high as the rows, up to what the screen has room for beside the
  // rest of the window and the window manager's frame; then the list
  // scrolls.
  int screenX, screenY, screenWidth, screenHeight;
  Fl::screen_work_area(screenX, screenY, screenWidth, screenHeight,
                       w.window->x() + w.window->w() / 2, w.window->y());
  const int frame = Round(kWindowFrame * scale_);
  const int inset = 2 * Fl::box_dy(w.list->box());
  const std::size_t count = rowsToMake ? *rowsToMake : w.rows.size();
  const int wanted = static_cast<int>(count) * DeviceRow::Height(scale_) + inset;
  const int room = screenHeight - frame - (listTop + gap + w.ok->h() + bottomMargin);
  const int listHeight = std::max(std::min(wanted, room), DeviceRow::Height(scale_) + inset);
  w.list->resize(w.list->x(), listTop, w.list->w(), listHeight);
  // The rows are as wide as the list leaves them beside its scrollbar.
  const bool scrolls = wanted > listHeight;
  if (rowsToMake || scrolls != w.listScrolls) {
    w.listScrolls = scrolls;
    std::vector<DeviceRowView> shown;
    for (const auto& row : w.rows) shown.push_back(row->Shown());
    MakeRows(count);
    for (std::size_t i = 0; i < shown.size() && i < w.rows.size(); ++i)
      w.rows[i]->Set(shown[i], w.shown.progressEnd);
  }
  const int summaryTop = listTop + listHeight + gap;
  w.ok->position(at.X(w.layout.ok.x), summaryTop);
  w.summary->position(w.summary->x(), summaryTop);
  const int height = summaryTop + w.ok->h() + bottomMargin;
  // A window grown past the screen's bottom moves up, as far as its frame
  // allows.
  const int windowTop =
      std::max(std::min(screenY + screenHeight - height, w.window->y()), screenY + frame);
  w.window->resize(w.window->x(), w.window->shown() ? windowTop : w.window->y(), w.window->w(),
                   height);
}

UserAction WindowFrontEnd::WaitForAction(Clock::time_point deadline) {
  while (pending_.empty()) {
    const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) break;
    Fl::wait(left);
    // A signal ends the wait early; the dialog loop looks at it.
    if (pending_.empty() && Clock::now() < deadline) break;
  }
  if (pending_.empty()) return UserAction::Nothing;
  const UserAction action = pending_.front();
  pending_.pop_front();
  return action;
}

bool WindowFrontEnd::OpenMessageBox(const Text& text, const Text& caption) {
  const int size = Round(kTextSize * scale_);
  const int margin = Round(16 * scale_);
  const TextMeasure measure = MeasureAt(size);
  Lines lines{WrapLine(text, Round(420 * scale_), measure), size};
  int textWidth = 0;
  for (const Text& line : lines.lines) textWidth = std::max(textWidth, measure(line));
  // Wide enough for the whole caption beside the window manager's buttons.
  const int captionWidth = MeasureAt(Round(12 * scale_))(caption) + Round(140 * scale_);
  const int buttonWidth = Round(75 * scale_), buttonHeight = Round(24 * scale_);
  const int width = std::max({Round(200 * scale_), textWidth + 2 * margin, captionWidth});
  const int textHeight = static_cast<int>(lines.lines.size()) * LineHeight(size);
  const int height = margin + textHeight + margin + buttonHeight + margin;

  auto box = std::make_unique<Box>();
  box->window = std::make_unique<ReportingWindow>(*this, width, height, UserAction::ClickOk);
  box->window->copy_label(Utf8(caption).c_str());
  box->window->xclass("tovren");
  box->window->begin();
  auto* label = new TextWidget(margin, margin, width - 2 * margin, textHeight, 0);
  label->Set(std::move(lines));
  auto* ok = new Fl_Button((width - buttonWidth) / 2, height - margin - buttonHeight, buttonWidth,
                           buttonHeight, "OK");
  ok->labelsize(size);
  ok->callback(PushClickOk, this);
  box->window->end();
  box->window->set_modal();
  box->window->show();
  box_ = std::move(box);
  Fl::flush();
  return true;
}

void WindowFrontEnd::CloseMessageBox() {
  if (box_) box_->window->hide();
  box_.reset();
  Fl::flush();
}

void WindowFrontEnd::Close(const StatusView&, std::string_view) {
  box_.reset();
  if (window_) window_->window->hide();
  Fl::flush();
  window_.reset();
}

}  // namespace tovren
