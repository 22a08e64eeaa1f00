#include "platform/worker_thread.h"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tovren {

namespace {
std::mutex workerMutex;
std::thread worker;
std::atomic<bool> running{false};
}  // namespace

bool StartWorkerThread(std::function<unsigned()> body) {
  std::lock_guard lock(workerMutex);
  if (worker.joinable()) return false;
  running = true;
  try {
    worker = std::thread([body = std::move(body)] {
      body();
      running = false;
    });
  } catch (const std::system_error&) {
    running = false;
    return false;
  }
  return true;
}

bool WorkerRunning() { return running; }

void JoinWorkerThread() {
  std::thread finished;
  {
    std::lock_guard lock(workerMutex);
    finished = std::move(worker);
  }
  if (finished.joinable()) finished.join();
}

}  // namespace tovren
