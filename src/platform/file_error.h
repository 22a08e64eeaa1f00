// FileError: raised when a write to a file fails. It is the only failure that
// travels as an exception; every other one is a return value.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/text.h"

namespace tovren {

class FileError : public std::runtime_error {
 public:
  FileError(const Text& path, int errorNumber);

  const Text& path() const { return path_; }
  int errorNumber() const { return errorNumber_; }

 private:
  Text path_;
  int errorNumber_;
};

}  // namespace tovren
