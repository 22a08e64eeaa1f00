#include "ui/window_front_end.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_draw.H>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "ui/window_messages.h"

namespace tovren {

namespace {

// The toolkit's sans-serif face at the size whose character cell matches the
// dialog units' base (about 6 x 13 pixels).
constexpr int kFontSize = 11;

int X(int units) { return DialogUnitsToPixelsX(units); }
int Y(int units) { return DialogUnitsToPixelsY(units); }

// A window that reports Enter, Escape and its close box to the front end
// instead of acting on them itself.
class DialogWindow : public Fl_Double_Window {
 public:
  DialogWindow(WindowFrontEnd& frontEnd, int width, int height, const char* title)
      : Fl_Double_Window(width, height, title), frontEnd_(frontEnd) {
    callback(
        [](Fl_Widget*, void* self) {
          // Reached by the close box; Escape is taken in handle() first.
          static_cast<DialogWindow*>(self)->frontEnd_.Push({UiEvent::Kind::Close, 0});
        },
        this);
  }

  int handle(int event) override {
    if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
      const int key = Fl::event_key();
      if (key == FL_Enter || key == FL_KP_Enter) {
        frontEnd_.Push({UiEvent::Kind::Key, VK_RETURN});
        return 1;
      }
      if (key == FL_Escape) {
        frontEnd_.Push({UiEvent::Kind::Key, VK_ESCAPE});
        return 1;
      }
    }
    return Fl_Double_Window::handle(event);
  }

 private:
  WindowFrontEnd& frontEnd_;
};

void ClickCallback(Fl_Widget* widget, void* frontEnd) {
  static_cast<WindowFrontEnd*>(frontEnd)->Push(
      {UiEvent::Kind::Click, static_cast<int>(widget->argument())});
}

}  // namespace

// What a widget shows now, so that only changes reach the toolkit.
struct WindowFrontEnd::Shown {
  std::string text;
  bool visible = false;
  bool enabled = false;
  int position = -1;
  int lower = 0, upper = 0;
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

bool WindowFrontEnd::OpenDialog(DialogState& dialog) {
  if (!dialog.dialogTemplate) return false;
  dialog_ = &dialog;
  Fl::scheme("gtk+");
  Fl::visual(FL_DOUBLE | FL_RGB);
  FL_NORMAL_SIZE = kFontSize;

  const std::string caption = EncodeUtf8Text(dialog.caption);
  window_ = std::make_unique<DialogWindow>(*this, dialog.clientWidth, dialog.clientHeight, nullptr);
  window_->copy_label(caption.c_str());
  window_->xclass("tovren");
  window_->begin();
  for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
    MakeControl(dialog.controls[i]);
    shown_[static_cast<int>(i)] = std::make_unique<Shown>();
  }
  window_->end();

  // The icon group's 32-bit images become the window's icons.
  if (dialog.bigIcon) {
    const auto found = DecodeIconGroup(dialog.bigIcon->begin,
                                       static_cast<std::size_t>(dialog.bigIcon->end - dialog.bigIcon->begin));
    std::vector<const Fl_RGB_Image*> icons;
    for (const Picture& picture : found) {
      pictures_.push_back(picture);
      images_.push_back(std::make_unique<Fl_RGB_Image>(pictures_.back().rgba.data(), picture.width,
                                                       picture.height, 4));
      icons.push_back(images_.back().get());
    }
    if (!icons.empty()) window_->icons(icons.data(), static_cast<int>(icons.size()));
  }
  return true;
}

void WindowFrontEnd::MakeControl(const ControlState& control) {
  const int index = static_cast<int>(&control - dialog_->controls.data());
  const int x = X(control.x), y = Y(control.y), w = X(control.width), h = Y(control.height);
  Fl_Widget* widget = nullptr;
  switch (control.kind) {
    case ControlKind::PushButton: {
      auto* button = new Fl_Button(x, y, w, h);
      button->callback(ClickCallback, this);
      button->argument(control.id);
      widget = button;
      break;
    }
    case ControlKind::Edit: {
      auto* edit = new Fl_Output(x, y, w, h);
      edit->box((control.style & WS_BORDER) ? FL_DOWN_BOX : FL_FLAT_BOX);
      edit->color(FL_BACKGROUND_COLOR);
      edit->textsize(kFontSize);
      edit->visible_focus(0);
      widget = edit;
      break;
    }
    case ControlKind::ProgressBar: {
      auto* bar = new Fl_Progress(x, y, w, h);
      bar->box(FL_DOWN_BOX);
      bar->color(FL_WHITE);
      bar->selection_color(fl_rgb_color(38, 160, 70));
      widget = bar;
      break;
    }
    case ControlKind::StaticPicture: {
      auto* picture = new Fl_Box(x, y, w, h);
      picture->box(FL_NO_BOX);
      picture->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP_LEFT);
      if (const ResourceRecord* bitmap = LoadResource(FindResource(kResourceTypeBitmap, control.imageId))) {
        if (auto decoded = DecodeBitmap(bitmap->begin, static_cast<std::size_t>(bitmap->end - bitmap->begin))) {
          pictures_.push_back(std::move(*decoded));
          const Picture& stored = pictures_.back();
          images_.push_back(std::make_unique<Fl_RGB_Image>(stored.rgba.data(), stored.width, stored.height, 4));
          picture->image(images_.back().get());
          // A bitmap picture takes the size of its bitmap.
          picture->size(stored.width, stored.height);
        }
      }
      widget = picture;
      break;
    }
    case ControlKind::StaticText: {
      auto* text = new Fl_Box(x, y, w, h);
      text->box((control.style & SS_SUNKEN) ? FL_THIN_DOWN_BOX : FL_NO_BOX);
      text->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP_LEFT | FL_ALIGN_CLIP);
      // The toolkit's face runs wider than the template's: three sizes down
      // keeps the about text's longest line inside its frame.
      text->labelsize(kFontSize - 3);
      widget = text;
      break;
    }
  }
  widget->hide();
  widgets_[index] = widget;
}

void WindowFrontEnd::Apply(const ControlState& control, Shown& shown) {
  Fl_Widget* widget = widgets_[static_cast<int>(&control - dialog_->controls.data())];
  const std::string text = EncodeUtf8Text(ScrubForDisplay(control.text));
  if (text != shown.text) {
    shown.text = text;
    if (control.kind == ControlKind::Edit) {
      static_cast<Fl_Output*>(widget)->value(text.c_str());
      // A read-only line shows its beginning.
      static_cast<Fl_Output*>(widget)->position(0);
    } else if (control.kind != ControlKind::ProgressBar && control.kind != ControlKind::StaticPicture) {
      widget->copy_label(text.c_str());
    }
  }
  if (control.kind == ControlKind::ProgressBar &&
      (control.position != shown.position || control.rangeLower != shown.lower ||
       control.rangeUpper != shown.upper)) {
    auto* bar = static_cast<Fl_Progress*>(widget);
    bar->minimum(static_cast<float>(control.rangeLower));
    bar->maximum(static_cast<float>(control.rangeUpper));
    bar->value(static_cast<float>(control.position));
    shown.position = control.position, shown.lower = control.rangeLower, shown.upper = control.rangeUpper;
  }
  if (control.enabled != shown.enabled) {
    shown.enabled = control.enabled;
    control.enabled ? widget->activate() : widget->deactivate();
  }
  if (control.visible != shown.visible) {
    shown.visible = control.visible;
    control.visible ? widget->show() : widget->hide();
  }
}

void WindowFrontEnd::CloseDialog(const DialogState&, int) {
  box_.reset();
  if (window_) window_->hide();
  Fl::flush();
  window_.reset();
  widgets_.clear();
  shown_.clear();
  dialog_ = nullptr;
}

void WindowFrontEnd::Render(const DialogState& dialog) {
  if (!window_) return;
  for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
    Apply(dialog.controls[i], *shown_[static_cast<int>(i)]);
  }
  if (dialog.visible && !window_->shown()) window_->show();
  if (dialog_) dialog_->iconic = window_->shown() && !window_->visible();
  Fl::flush();
}

UiEvent WindowFrontEnd::WaitForEvent(Clock::time_point deadline) {
  while (pending_.empty()) {
    const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) break;
    Fl::wait(left);
    // A signal ends the wait early; the modal loop looks at it.
    if (pending_.empty() && Clock::now() < deadline) break;
  }
  if (pending_.empty()) return {};
  const UiEvent event = pending_.front();
  pending_.pop_front();
  return event;
}

bool WindowFrontEnd::OpenMessageBox(const Text& text, const Text& caption) {
  const std::string message = EncodeUtf8Text(ScrubForDisplay(text));
  fl_font(FL_HELVETICA, kFontSize);
  int textWidth = 320, textHeight = 0;
  fl_measure(message.c_str(), textWidth, textHeight);
  const int width = std::max(200, textWidth + 40);
  const int height = textHeight + 70;
  box_ = std::make_unique<DialogWindow>(*this, width, height, nullptr);
  box_->copy_label(EncodeUtf8Text(ScrubForDisplay(caption)).c_str());
  box_->begin();
  auto* label = new Fl_Box(20, 16, width - 40, textHeight + 8);
  label->copy_label(message.c_str());
  label->labelsize(kFontSize);
  label->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_WRAP);
  auto* ok = new Fl_Button((width - 75) / 2, height - 36, 75, 23, "OK");
  ok->callback(ClickCallback, this);
  ok->argument(IDOK);
  box_->end();
  box_->set_modal();
  box_->show();
  Fl::flush();
  return true;
}

void WindowFrontEnd::CloseMessageBox() {
  if (box_) box_->hide();
  box_.reset();
  Fl::flush();
}

}  // namespace tovren
