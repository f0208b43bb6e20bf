#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "core/media/media.h"

namespace orlune::test_shell {

// Server-sent event streams of the connected pages. Every open stream gets every event sent
// after it connected; closing the hub ends all streams so the server can stop. A stream never
// holds a thread while it waits: it reports that it has nothing yet and is woken when it has.
class EventHub {
 public:
  struct Subscriber {
    std::deque<std::string> pending;  // whole messages not yet read
    std::function<void()> wake;       // set while the stream waits for a message
  };

  EventHub();
  ~EventHub();
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // A response body that yields this hub's events until the hub closes or the page goes away.
  std::unique_ptr<ResponseBody> subscribe();
  // Queues one message for every stream; returns how many streams it reached.
  std::size_t publish(const std::string& data);
  std::size_t subscriberCount() const;
  void close();

 private:
  friend class EventStream;
  void keepAlive();

  mutable std::mutex mu;
  std::condition_variable changed;
  std::set<std::shared_ptr<Subscriber>> subscribers;
  bool closed = false;
  std::thread ticker;  // sends the keep-alive comments
};

}  // namespace orlune::test_shell
