#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orlune {

// Runs tasks on at most `maxThreads` threads, started as the work needs them and kept until the
// pool ends. Tasks wait in order when every thread is busy.
//
// Invariants: idle <= threads.size() <= maxThreads; once `ending` is set no task is taken.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t maxThreads) : maxThreads(maxThreads) {}
  ~WorkerPool() { stop(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when no thread could be started for the task and none is free to take it.
  bool submit(std::function<void()> task);
  // Waits for the running tasks and drops those that have not started; later submits fail.
  void stop();

 private:
  void work();

  const std::size_t maxThreads;
  std::mutex mu;
  std::condition_variable queued;
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> threads;
  std::size_t idle = 0;
  bool ending = false;
};

}  // namespace orlune
