/*
 * Runs a modal dialog: DoModal builds the state from a template, opens it on the current front
 * end, then turns Pump until EndDialog sets ended_. Each turn waits for one event, acts on it,
 * fires due timers, settles postponed closes and renders the state. A message box runs the same
 * Pump in a nested loop, so timers go on while it is open. Messages reach handlers through the
 * message map, with DefaultHandling as the fallback.
 */
#include "ui/dialog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/file_error.h"
#include "platform/message_box.h"
#include "ui/close_request.h"
#include "ui/win_app.h"

namespace tovren {

namespace {

// Not owned. DoModal reads it once at its start, so a change takes effect with the next dialog
// run.
FrontEnd* currentFrontEnd = nullptr;

// The loop looks at close requests from signals at least this often, even
// when no timer runs.
constexpr auto kLongestWait = std::chrono::milliseconds(100);

}  // namespace

void SetFrontEnd(FrontEnd* frontEnd) { currentFrontEnd = frontEnd; }
FrontEnd* CurrentFrontEnd() { return currentFrontEnd; }

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
  // Data exchange runs again with every UpdateData; an object already bound keeps its binding and
  // is listed in bound_ only once.
  if (control.control_) return;
  CDialog& dialog = *pDX->m_pDlgWnd;
  ControlState* state = dialog.state_.Control(id);
  if (!state) return;
  control.control_ = state;
  dialog.bound_.push_back(&control);
}

CDialog::CDialog(int templateId, CWnd*) : templateId_(templateId) {}

CDialog::~CDialog() { Unbind(); }

const MessageMap* CDialog::BaseMessageMap() {
  static const MessageMap map{nullptr, {}};
  return &map;
}

const MessageMap* CDialog::GetMessageMap() const { return BaseMessageMap(); }

bool CDialog::CreateFromTemplate() {
  const DialogTemplate* source = FindDialogTemplate(templateId_);
  if (!source) return false;
  // Each run starts from the template again, so nothing changed in an earlier run carries over.
  state_ = DialogState{};
  state_.dialogTemplate = source;
  state_.caption = Text(source->caption);
  state_.clientWidth = DialogUnitsToPixelsX(source->width);
  state_.clientHeight = DialogUnitsToPixelsY(source->height);
  for (const ControlTemplate& item : source->controls) {
    ControlState control;
    control.id = item.id;
    control.kind = item.kind;
    control.x = item.x, control.y = item.y;
    control.width = item.width, control.height = item.height;
    control.style = item.style;
    control.imageId = item.imageId;
    control.text = Text(item.text);
    control.visible = (item.style & WS_VISIBLE) != 0;
    control.enabled = (item.style & WS_DISABLED) == 0;
    state_.controls.push_back(std::move(control));
  }
  return true;
}

void CDialog::Unbind() {
  for (CWnd* control : bound_) control->control_ = nullptr;
  bound_.clear();
}

int CDialog::DoModal() {
  frontEnd_ = CurrentFrontEnd();
  // On failure frontEnd_ goes back to null, which is what SetTimer, UpdateWindow and RunMessageBox
  // test to see whether the dialog is running.
  if (!frontEnd_ || !CreateFromTemplate() || !frontEnd_->OpenDialog(state_)) {
    frontEnd_ = nullptr;
    return -1;
  }
  ended_ = false;
  result_ = -1;
  closeHeld_ = false;
  closeAfterBox_ = false;

  // Boxes are served by this loop, on this thread only; one asked for on
  // another thread cannot wait here and is told on standard error.
  const auto uiThread = std::this_thread::get_id();
  // Installed before OnInitDialog, so that a box raised during initialisation is already served by
  // this dialog.
  SetMessageBoxPresenter([this, uiThread](const Text& text, const Text& caption) {
    if (std::this_thread::get_id() == uiThread) {
      RunMessageBox(text, caption);
    } else {
      std::fprintf(stderr, "%s: %s\n", EncodeUtf8Text(caption).c_str(),
                   EncodeUtf8Text(text).c_str());
    }
  });

  // OnInitDialog is called directly rather than through SendMessage, so a FileError needs its own
  // catch here. The dialog still opens after the box.
  try {
    OnInitDialog();
  } catch (const FileError& error) {
    ShowMessageBox(DecodeUtf8(error.what()), AfxGetAppName());
  }
  if (state_.dialogTemplate->style & WS_VISIBLE) state_.visible = true;
  if (!ended_) frontEnd_->Render(state_);
  while (!ended_) Pump(nullptr);

  frontEnd_->CloseDialog(state_, result_);
  // The presenter captures this, so it must be gone before the dialog can be destroyed.
  SetMessageBoxPresenter({});
  timers_.clear();
  Unbind();
  frontEnd_ = nullptr;
  return result_;
}

void CDialog::EndDialog(int result) {
  // Only marks the end: the calling handler runs on to its return, and the loop in DoModal stops
  // at its next check.
  ended_ = true;
  result_ = result;
}

void CDialog::HoldCloseWhile(std::function<bool()> busy) { busy_ = std::move(busy); }

void CDialog::RunMessageBox(const Text& text, const Text& caption) {
  if (!frontEnd_ || !frontEnd_->OpenMessageBox(text, caption)) return;
  bool open = true;
  while (open) Pump(&open);
  frontEnd_->CloseMessageBox();
  frontEnd_->Render(state_);
}

void CDialog::Pump(bool* boxOpen) {
  // The wait ends no later than NextDue, which bounds how long a signal's close request goes
  // unnoticed.
  UiEvent event = frontEnd_->WaitForEvent(NextDue());
  if (TakeCloseRequest()) event = UiEvent{UiEvent::Kind::Close, 0};
  switch (event.kind) {
    case UiEvent::Kind::None:
      break;
    case UiEvent::Kind::Key:
      HandleKey(event.value, boxOpen);
      break;
    case UiEvent::Kind::Click:
      // With a box open, a click dismisses it whatever id it carries; the dialog's own buttons get
      // nothing.
      if (boxOpen) {
        *boxOpen = false;
      } else if (const ControlState* button = state_.Control(event.value);
                 button && button->enabled && button->visible) {
        Command(event.value);
      }
      break;
    case UiEvent::Kind::Close:
      // The box goes first; the dialog takes the close once it is back in
      // its own loop.
      if (boxOpen) {
        *boxOpen = false;
        closeAfterBox_ = true;
      } else {
        Close();
      }
      break;
    case UiEvent::Kind::Paint:
      SendMessage(WM_PAINT);
      break;
    case UiEvent::Kind::Finish:
      if (!boxOpen) Command(IDOK);
      break;
  }
  // Also runs while a box is open, which keeps the dialog's timers going behind it.
  if (!ended_) FireDueTimers(boxOpen != nullptr);
  if (!boxOpen && closeAfterBox_ && !ended_) {
    closeAfterBox_ = false;
    Close();
  }
  // Asked again on every turn, since nothing announces the end of the busy state. OnCancel is
  // called directly, without sending a second WM_CLOSE.
  if (closeHeld_ && !ended_ && !(busy_ && busy_())) {
    closeHeld_ = false;
    OnCancel();
  }
  if (!ended_) frontEnd_->Render(state_);
}

void CDialog::HandleKey(int virtualKey, bool* boxOpen) {
  if (boxOpen) {
    if (virtualKey == VK_RETURN || virtualKey == VK_ESCAPE || virtualKey == VK_SPACE) {
      *boxOpen = false;
    }
    return;
  }
  MSG message{WM_KEYDOWN, static_cast<WPARAM>(virtualKey), 0};
  PreTranslateMessage(&message);
}

void CDialog::FireDueTimers(bool insideBox) {
  const auto now = frontEnd_->Now();
  // Indexed because a handler may add or remove timers, which would invalidate iterators. With a
  // 50 ms period, a tick due at 100 ms but fired at 180 ms is next due at 230 ms. That time is set
  // before the handler runs, so a box opened by the handler doesn't fire the same tick again at
  // once.
  for (std::size_t i = 0; i < timers_.size() && !ended_; ++i) {
    if (now < timers_[i].due) continue;
    // Late ticks are not made up for: one tick, then a full period.
    timers_[i].due = now + timers_[i].period;
    // Copied first, as the handler may kill this timer.
    const UINT_PTR id = timers_[i].id;
    if (!insideBox) frontEnd_->TickStarting();
    SendMessage(WM_TIMER, id);
    if (!insideBox && frontEnd_) frontEnd_->TickEnded();
  }
}

FrontEnd::Clock::time_point CDialog::NextDue() const {
  auto due = frontEnd_->Now() + kLongestWait;
  for (const Timer& timer : timers_) due = std::min(due, timer.due);
  return due;
}

LRESULT CDialog::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const MSG sent{message, wParam, lParam};
  try {
    return Dispatch(sent);
  } catch (const FileError& error) {
    // The class library's standard error box for a file error that leaves
    // a handler.
    ShowMessageBox(DecodeUtf8(error.what()), AfxGetAppName());
    return 0;
  }
}

LRESULT CDialog::Dispatch(const MSG& message) {
  // Handlers can send further messages, so current_ works as a stack: the outer message comes back
  // when the inner one is done, even if the handler throws. Default relies on this to act on the
  // message being handled.
  const MSG* outer = current_;
  current_ = &message;
  struct Restore {
    const MSG*& current;
    const MSG* outer;
    ~Restore() { current = outer; }
  } restore{current_, outer};
  if (const MessageMapEntry* entry = GetMessageMap()->Find(message)) {
    return entry->handler(*this, message);
  }
  return DefaultHandling(message);
}

LRESULT CDialog::Default() { return current_ ? DefaultHandling(*current_) : 0; }

LRESULT CDialog::DefaultHandling(const MSG& message) {
  switch (message.message) {
    case WM_CLOSE:
      // Only notes the close; Pump carries it out once busy_ gives false.
      if (busy_ && busy_()) {
        closeHeld_ = true;
      } else {
        Command(IDCANCEL);
      }
      return 0;
    case WM_SETICON:
      (message.wParam == ICON_BIG ? state_.bigIcon : state_.smallIcon) =
          reinterpret_cast<HICON>(message.lParam);
      return 0;
    default:
      return 0;
  }
}

void CDialog::Command(int id) {
  // OK and Cancel go straight to the virtual methods; other ids become WM_COMMAND and look for a
  // map entry.
  if (id == IDOK) {
    OnOK();
  } else if (id == IDCANCEL) {
    OnCancel();
  } else {
    SendMessage(WM_COMMAND, static_cast<WPARAM>(id));
  }
}

void CDialog::Close() { SendMessage(WM_CLOSE); }

void CDialog::DoDataExchange(CDataExchange*) {}

// The dialog manager's keyboard handling: Enter is the OK command, Escape
// the Cancel command.
BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message != WM_KEYDOWN) return false;
  if (pMsg->wParam == VK_RETURN) {
    Command(IDOK);
    return true;
  }
  if (pMsg->wParam == VK_ESCAPE) {
    Command(IDCANCEL);
    return true;
  }
  return false;
}

BOOL CDialog::OnInitDialog() {
  // Runs DoDataExchange, where a derived dialog can bind its controls. An override should call
  // this before using them, since calls on unbound controls do nothing.
  UpdateData(false);
  return true;
}

void CDialog::OnOK() {
  UpdateData(true);
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnTimer(UINT_PTR) { Default(); }

void CDialog::OnPaint() { Default(); }

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
  CDataExchange exchange(*this, saveAndValidate != 0);
  DoDataExchange(&exchange);
  return true;
}

void CDialog::SetIcon(HICON icon, BOOL bigIcon) {
  SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

UINT_PTR CDialog::SetTimer(UINT_PTR id, UINT periodMilliseconds) {
  if (!frontEnd_) return 0;
  const auto period = std::chrono::milliseconds(periodMilliseconds);
  const auto due = frontEnd_->Now() + period;
  // Setting an id that is already running replaces its period and restarts the wait instead of
  // adding a second timer.
  for (Timer& timer : timers_) {
    if (timer.id == id) {
      timer.period = period, timer.due = due;
      return id;
    }
  }
  timers_.push_back(Timer{id, period, due});
  return id;
}

BOOL CDialog::KillTimer(UINT_PTR id) {
  const auto removed = std::erase_if(timers_, [id](const Timer& timer) { return timer.id == id; });
  return removed > 0;
}

void CDialog::UpdateWindow() {
  if (frontEnd_) frontEnd_->Render(state_);
}

BOOL CDialog::ShowWindow(int showCommand) {
  const bool wasVisible = state_.visible;
  // Changes the state alone; the window follows at the next render, or at once through
  // UpdateWindow.
  state_.visible = showCommand != SW_HIDE;
  return wasVisible;
}

BOOL CDialog::IsIconic() const { return state_.iconic; }

void CDialog::GetClientRect(CRect* rect) const {
  *rect = CRect{0, 0, state_.clientWidth, state_.clientHeight};
}

CPaintDC::CPaintDC(CDialog* window) : window_(window) {}

CPaintDC::~CPaintDC() = default;

BOOL CPaintDC::DrawIcon(int x, int y, HICON icon) {
  // Kept in the dialog's state for the front end; a later call replaces the icon recorded before.
  window_->state_.paintedIcon = PaintedIcon{icon, x, y};
  return icon != nullptr;
}

}  // namespace tovren
