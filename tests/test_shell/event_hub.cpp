#include "tests/test_shell/event_hub.h"

#include <chrono>
#include <cstring>

namespace orlune::test_shell {

namespace {
// A comment line now and then lets the server notice a page that went away.
constexpr auto kKeepAlive = std::chrono::seconds(5);
}  // namespace

class EventStream : public ResponseBody {
 public:
  EventStream(EventHub& hub, std::shared_ptr<EventHub::Subscriber> subscriber)
      : hub(hub), subscriber(std::move(subscriber)) {}

  ~EventStream() override {
    std::lock_guard lock(hub.mu);
    hub.subscribers.erase(subscriber);
  }

  long read(char* buffer, std::size_t size) override {
    if (offset == chunk.size()) {
      if (!nextChunk()) return 0;
    }
    const std::size_t count = std::min(size, chunk.size() - offset);
    std::memcpy(buffer, chunk.data() + offset, count);
    offset += count;
    return static_cast<long>(count);
  }

 private:
  bool nextChunk() {
    std::unique_lock lock(hub.mu);
    const bool ready =
        hub.changed.wait_for(lock, kKeepAlive, [&] { return hub.closed || !subscriber->pending.empty(); });
    if (hub.closed) return false;
    if (ready) {
      chunk = std::move(subscriber->pending.front());
      subscriber->pending.pop_front();
    } else {
      chunk = ": keep-alive\n\n";
    }
    offset = 0;
    return true;
  }

  EventHub& hub;
  std::shared_ptr<EventHub::Subscriber> subscriber;
  std::string chunk = "retry: 300\n\n";
  std::size_t offset = 0;
};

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
  for (const auto& subscriber : subscribers) subscriber->pending.push_back("data: " + data + "\n\n");
  changed.notify_all();
  return subscribers.size();
}

std::size_t EventHub::subscriberCount() const {
  std::lock_guard lock(mu);
  return subscribers.size();
}

void EventHub::close() {
  std::lock_guard lock(mu);
  closed = true;
  changed.notify_all();
}

}  // namespace orlune::test_shell
