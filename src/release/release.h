// The release this updater carries: fixed when the tool is built, and read
// by the workflow, the payload and the program alike.
#pragma once

#include <string_view>

namespace tovren::release {

inline constexpr std::string_view kProductFolder = "Vantrel";
inline constexpr std::string_view kMapsFolder = "Vantrel/Maps";
inline constexpr std::string_view kOldMapFolder = "Vantrel/Maps/tur.it.2012.01";
inline constexpr std::string_view kNewMapFolder = "Vantrel/Maps/tur.it.2012.08";
inline constexpr std::string_view kReleaseId = "120831";
// At the device's root.
inline constexpr std::string_view kVersionMarkerName = "version.log";
inline constexpr std::string_view kTrafficDebugLogName = "TMC_debug.log";
// Relative to the current directory.
inline constexpr std::string_view kSpillFile = "upd@.zip";
// The payload resource: a string type and a numeric identifier.
inline constexpr std::string_view kPayloadResourceType = "FILE";
inline constexpr int kPayloadResourceId = 4444;

}  // namespace tovren::release
