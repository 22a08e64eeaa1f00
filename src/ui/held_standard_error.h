// Standard error held back while a front end owns the terminal: a line
// written there meanwhile ("tovren: not enough space on ...") would be drawn
// over the dialog and go with its screen. While held, what is written to
// standard error is kept in memory, however much it is and from whichever
// thread; once the terminal is given back it is written out, in order.
#pragma once

namespace tovren {

class HeldStandardError {
 public:
  HeldStandardError() = default;
  ~HeldStandardError() { Release(); }
  HeldStandardError(const HeldStandardError&) = delete;
  HeldStandardError& operator=(const HeldStandardError&) = delete;

  // Holds standard error when it is a terminal; one written elsewhere (a
  // file, a pipe) draws over nothing and goes on as it is. True when held.
  bool HoldIfTerminal();
  // Puts standard error back and writes out what was held.
  void Release();

 private:
  int saved_ = -1;  // standard error as it was
  int held_ = -1;   // the memory file that stands in for it
};

}  // namespace tovren
