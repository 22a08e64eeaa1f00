#include "platform/worker_thread.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <utility>

namespace tovren {

WorkerThread::~WorkerThread() { Join(); }

void WorkerThread::MarkEnded() {
  {
    std::lock_guard lock(endMutex_);
    running_ = false;
  }
  ended_.notify_all();
}

bool WorkerThread::Start(std::function<void()> body) {
  std::lock_guard lock(threadMutex_);
  if (thread_.joinable()) return false;
  running_ = true;
  // The worker starts with the signals that ask for a close blocked, so they
  // are always taken by the user-interface thread and never interrupt what
  // the worker does to the device.
  sigset_t closeSignals;
  sigset_t previous;
  sigemptyset(&closeSignals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&closeSignals, signal);
  pthread_sigmask(SIG_BLOCK, &closeSignals, &previous);
  bool started = true;
  try {
    thread_ = std::thread([this, body = std::move(body)] {
      body();
      MarkEnded();
    });
  } catch (const std::system_error&) {
    MarkEnded();
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

bool WorkerThread::WaitForEnd(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(endMutex_);
  return ended_.wait_until(lock, deadline, [this] { return !running_; });
}

void WorkerThread::Join() {
  std::thread finished;
  {
    std::lock_guard lock(threadMutex_);
    finished = std::move(thread_);
  }
  if (finished.joinable()) finished.join();
}

}  // namespace tovren
