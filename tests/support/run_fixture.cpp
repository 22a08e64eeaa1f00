/*
 * Builds one UpdateRun at a time over folders in the test's scratch folder and collects what its
 * board posts. The run is made at the first call of run(), so settings and volumes can be prepared
 * before it. Posts taken from a board are kept in posts_, which outlives the runs, so a test that
 * makes several runs sees one list in order.
 */
#include "run_fixture.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace tovren::test {

namespace fs = std::filesystem;

void RunFixture::SetUp() {
  workDir_ = temp_.path() / "work";
  fs::create_directories(workDir_);
}

void RunFixture::TearDown() { run_.reset(); }

void RunFixture::NextRun() {
  // The board is reached through the run, so its posts must be taken before the run is destroyed.
  Posts();
  run_.reset();
}

UpdateRun& RunFixture::run() {
  if (!run_) {
    RunSettings settings = DefaultRunSettings();
    settings.spillFolder = temp_.text("work");
    // The list is read at each call, not copied here, so a volume added after the run was made is
    // still found at the next listing.
    run_.emplace(std::move(settings), [this](std::vector<Text>& roots) {
      for (const auto& name : volumes_) roots.push_back(VolumeRoot(name));
      return true;
    });
  }
  return *run_;
}

fs::path RunFixture::AddVolume(const std::string& name) {
  const fs::path root = temp_.path() / "volumes" / name;
  fs::create_directories(root);
  volumes_.push_back(name);
  return root;
}

Text RunFixture::VolumeRoot(const std::string& name) const { return temp_.text("volumes/" + name); }

std::vector<BoardSnapshot> RunFixture::Posts() const {
  if (run_) {
    for (BoardSnapshot& post : run_->board().TakePosts()) posts_.push_back(std::move(post));
  }
  return posts_;
}

BoardSnapshot RunFixture::LastPost() const {
  const std::vector<BoardSnapshot> posts = Posts();
  return posts.empty() ? BoardSnapshot{} : posts.back();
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
  // Directory iteration has no fixed order; sorting lets two listings be compared.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace tovren::test
