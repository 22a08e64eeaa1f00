// The updater's entry point. For now it runs the device search and prints
// what the status window will show.
#include <cstdio>

#include "status/message_catalog.h"
#include "workflow/device_discovery.h"

using namespace tovren;

int main() {
  Text drive;
  Text folder;
  const int count = FindDevice(drive, folder);
  Text title;
  Text message;
  switch (count) {
    case 0:
      title = LookupMessage("error"), message = LookupMessage("no.device");
      break;
    case 1:
      title = FormatText(LookupMessage("found.device"), drive);
      break;
    case kDiscoveryFailed:
      title = LookupMessage("error"), message = LookupMessage("problem.device");
      break;
    default:
      title = LookupMessage("error"), message = LookupMessage("multiple.devices");
      break;
  }
  std::printf("%s\n", EncodeUtf8Text(title).c_str());
  if (!message.empty()) std::printf("%s\n", EncodeUtf8Text(message).c_str());
  return count == 1 ? 0 : 1;
}
