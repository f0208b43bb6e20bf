#include "platform/linux/worker_pool.h"

#include <system_error>

namespace orlune {

void WorkerPool::stop() {
  {
    std::lock_guard lock(mu);
    ending = true;
    tasks.clear();
  }
  queued.notify_all();
  for (std::thread& thread : threads) thread.join();
  threads.clear();
}

bool WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lock(mu);
  if (ending) return false;
  if (idle <= tasks.size() && threads.size() < maxThreads) {
    try {
      threads.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      if (threads.empty()) return false;  // nothing would ever take the task
    }
  }
  tasks.push_back(std::move(task));
  queued.notify_one();
  return true;
}

void WorkerPool::work() {
  std::unique_lock lock(mu);
  for (;;) {
    ++idle;
    queued.wait(lock, [this] { return ending || !tasks.empty(); });
    --idle;
    if (ending) return;
    std::function<void()> task = std::move(tasks.front());
    tasks.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task answers for its own failures; the thread stays for the next one.
    }
    lock.lock();
  }
}

}  // namespace orlune
