/*
 * Queues each published message per subscriber and hands it to the server through a body that is
 * read piece by piece. When read reports kNotYet, the reader leaves a callback with whenReadable;
 * publish, keepAlive and close call it once and clear it. One mutex guards the subscriber set, the
 * queues, the callbacks and the closed flag, while the chunk being sent belongs to its stream
 * alone.
 */
#include "tests/test_shell/event_hub.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace orlune::test_shell {

namespace {
// A comment line now and then lets the server notice a page that went away.
constexpr auto kKeepAlive = std::chrono::seconds(5);
constexpr std::string_view kKeepAliveMessage = ": keep-alive\n\n";
}  // namespace

class EventStream : public ResponseBody {
 public:
  EventStream(EventHub& hub, std::shared_ptr<EventHub::Subscriber> subscriber)
      : hub(hub), subscriber(std::move(subscriber)) {}

  ~EventStream() override {
    std::lock_guard lock(hub.mu);
    hub.subscribers.erase(subscriber);
    subscriber->wake = nullptr;
  }

  // Copies from one message at a time: the 12-byte opening chunk read with size 5 gives 5, 5 and 2
  // bytes. The queue is looked at only once the chunk is used up, so after a close the message
  // under way still finishes, but those queued are dropped.
  long read(char* buffer, std::size_t size) override {
    if (offset == chunk.size()) {
      std::lock_guard lock(hub.mu);
      if (hub.closed) return 0;
      if (subscriber->pending.empty()) return kNotYet;
      chunk = std::move(subscriber->pending.front());
      subscriber->pending.pop_front();
      offset = 0;
    }
    const std::size_t count = std::min(size, chunk.size() - offset);
    std::memcpy(buffer, chunk.data() + offset, count);
    offset += count;
    return static_cast<long>(count);
  }

  void whenReadable(std::function<void()> wake) override {
    std::unique_lock lock(hub.mu);
    if (hub.closed || !subscriber->pending.empty()) {
      // mu is not recursive, so it is released first: a callback that reads at once would lock it
      // again in read.
      lock.unlock();
      wake();
      return;
    }
    subscriber->wake = std::move(wake);
  }

 private:
  EventHub& hub;
  std::shared_ptr<EventHub::Subscriber> subscriber;
  std::string chunk = "retry: 300\n\n";
  std::size_t offset = 0;
};

// ticker is the last member, so mu, changed and closed exist before its thread uses them.
EventHub::EventHub() : ticker([this] { keepAlive(); }) {}

EventHub::~EventHub() {
  close();
  ticker.join();
}

std::unique_ptr<ResponseBody> EventHub::subscribe() {
  auto subscriber = std::make_shared<Subscriber>();
  {
    std::lock_guard lock(mu);
    subscribers.insert(subscriber);
  }
  return std::make_unique<EventStream>(*this, std::move(subscriber));
}

std::size_t EventHub::publish(const std::string& data) {
  std::lock_guard lock(mu);
  for (const auto& subscriber : subscribers) {
    subscriber->pending.push_back("data: " + data + "\n\n");
    if (subscriber->wake) std::exchange(subscriber->wake, nullptr)();
  }
  return subscribers.size();
}

std::size_t EventHub::subscriberCount() const {
  std::lock_guard lock(mu);
  return subscribers.size();
}

void EventHub::close() {
  std::lock_guard lock(mu);
  closed = true;
  for (const auto& subscriber : subscribers) {
    if (subscriber->wake) std::exchange(subscriber->wake, nullptr)();
  }
  changed.notify_all();
}

void EventHub::keepAlive() {
  std::unique_lock lock(mu);
  while (!changed.wait_for(lock, kKeepAlive, [this] { return closed; })) {
    // Only streams that wait get one; a stream with messages queued shows its page is there.
    for (const auto& subscriber : subscribers) {
      if (!subscriber->wake) continue;
      subscriber->pending.push_back(std::string(kKeepAliveMessage));
      std::exchange(subscriber->wake, nullptr)();
    }
  }
}

}  // namespace orlune::test_shell
