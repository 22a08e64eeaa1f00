// The ids of the executable's resources and of the status dialog's controls.
#pragma once

namespace tovren {

inline constexpr int IDD_TOVREN_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDB_BANNER = 134;

inline constexpr int IDC_TITLE = 1000;
inline constexpr int IDC_MESSAGE = 1001;
inline constexpr int IDC_PROGRESS = 1002;

}  // namespace tovren
