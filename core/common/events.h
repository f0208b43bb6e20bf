#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orlune {

// Where the back end sends named events for the page; may be called from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // Emits a named event with one argument to the page.
  virtual void emitEvent(const std::string& name, const nlohmann::json& argument) = 0;
};

}  // namespace orlune
