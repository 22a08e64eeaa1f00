// The ids of the executable's resources: the status dialog's layout, its
// icon group and its banner bitmap.
#pragma once

namespace tovren {

inline constexpr int IDD_TOVREN_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDB_BANNER = 134;

}  // namespace tovren
