#include "platform/worker_thread.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tovren {

namespace {
std::mutex workerMutex;
std::thread worker;
std::atomic<bool> running{false};
// Guards the end of the worker's body for WaitForWorkerEnd: the flag is
// cleared under it, so that a waiter cannot miss the notification.
std::mutex endMutex;
std::condition_variable ended;

void MarkEnded() {
  {
    std::lock_guard lock(endMutex);
    running = false;
  }
  ended.notify_all();
}
}  // namespace

bool StartWorkerThread(std::function<unsigned()> body) {
  std::lock_guard lock(workerMutex);
  if (worker.joinable()) return false;
  running = true;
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
    worker = std::thread([body = std::move(body)] {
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

bool WorkerRunning() { return running; }

bool WaitForWorkerEnd(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(endMutex);
  return ended.wait_until(lock, deadline, [] { return !running; });
}

void JoinWorkerThread() {
  std::thread finished;
  {
    std::lock_guard lock(workerMutex);
    finished = std::move(worker);
  }
  if (finished.joinable()) finished.join();
}

}  // namespace tovren
