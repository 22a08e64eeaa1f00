// A run's worker thread. It is started here and kept joinable, so that the
// one who started it can wait for it before the process ends: a running
// update and its final marker write are never cut short.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tovren {

class WorkerThread {
 public:
  WorkerThread() = default;
  // Waits for the worker, if one was started.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts the worker at once. False when a worker was already started or
  // the thread cannot be created.
  bool Start(std::function<void()> body);

  // True from the start of the worker until its body has returned.
  bool Running() const { return running_; }

  // Waits until the worker's body has returned or the deadline has passed,
  // whichever comes first. True when no worker runs (it has ended, or none
  // was started), so that a waiter learns of the end as it happens.
  bool WaitForEnd(std::chrono::steady_clock::time_point deadline);

  // Waits for the worker, if one was started; afterwards a new one may start.
  void Join();

 private:
  void MarkEnded();

  std::mutex threadMutex_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  // Guards the end of the worker's body for WaitForEnd: the flag is cleared
  // under it, so that a waiter cannot miss the notification.
  std::mutex endMutex_;
  std::condition_variable ended_;
};

}  // namespace tovren
