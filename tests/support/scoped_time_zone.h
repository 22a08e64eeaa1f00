// Sets the process's time zone (TZ) for as long as the object lives and puts
// the earlier one back afterwards, for tests whose outcome depends on the
// local time's offset. The zone is read anew (tzset) on both changes: the
// conversions read it only once.
#pragma once

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tovren::test {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* current = std::getenv("TZ")) saved_ = current;
    setenv("TZ", zone, 1);
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace tovren::test
