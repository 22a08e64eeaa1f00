// Runs test code in a private mount namespace, where it may mount real file
// systems (tmpfs) without touching the machine's mounts. As root the
// namespace is made directly; otherwise inside a user namespace of one's own.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tovren::test {

// Runs body in a forked child inside a fresh mount namespace, where the
// machine's own volumes are hidden (only the root, the kernel's file systems
// and those holding the test's folders and executable stay), and gives its
// exit status (the body's result). Nothing when namespaces are not permitted
// here; the reason is then in *whyNot.
std::optional<int> RunInMountNamespace(const std::function<int()>& body, std::string* whyNot);

// Mounts a tmpfs at the folder (which must exist); size in bytes, 0 for the
// default. False on failure.
bool MountTmpfs(const std::string& folder, unsigned long long sizeBytes = 0);

// Detaches the file system mounted at the folder at once, as "umount -l"
// does: whoever still holds a file or folder of it keeps it, detached from
// every path. False on failure.
bool UnmountLazily(const std::string& folder);

}  // namespace tovren::test
