#include "run_fixture.h"

#include <algorithm>
#include <functional>

#include "platform/volumes.h"
#include "workflow/run_outcome.h"
#include "workflow/shared_device.h"

namespace tovren::testing {

namespace fs = std::filesystem;

void RunFixture::SetUp() {
  workDir_ = temp_.path() / "work";
  fs::create_directories(workDir_);
  savedDir_ = fs::current_path();
  fs::current_path(workDir_);
  SetVolumeSource([this](std::vector<Text>& roots) {
    for (const auto& name : volumes_) roots.push_back(VolumeRoot(name));
    return true;
  });
  ResetBoard();
  RecordRunOutcome(RunOutcome::Pending);
  WatchPosts([this](const BoardSnapshot& post) { posts_.push_back(post); });
}

void RunFixture::TearDown() {
  // The device a run held is let go, with its update lock.
  DeviceHeld.reset();
  WatchPosts(nullptr);
  SetVolumeSource(nullptr);
  fs::current_path(savedDir_);
}

fs::path RunFixture::AddVolume(const std::string& name) {
  const fs::path root = temp_.path() / "volumes" / name;
  fs::create_directories(root);
  volumes_.push_back(name);
  return root;
}

Text RunFixture::VolumeRoot(const std::string& name) const { return temp_.text("volumes/" + name); }

std::vector<BoardSnapshot> RunFixture::Posts() const { return posts_; }

BoardSnapshot RunFixture::LastPost() const {
  return posts_.empty() ? BoardSnapshot{} : posts_.back();
}

std::vector<std::pair<std::string, std::string>> FilesBelow(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) {
      std::string content = ReadFile(item.path());
      // Large contents are told by size and digest, so a failure stays readable.
      if (content.size() > 64) {
        content = std::to_string(content.size()) + " bytes, digest " +
                  std::to_string(std::hash<std::string>{}(content));
      }
      files.emplace_back(fs::relative(item.path(), root).string(), std::move(content));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace tovren::testing
