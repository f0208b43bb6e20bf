#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orlune {

// A cover decoded for the floating player: the path asked for and its pixels (empty when the
// picture could not be used).
struct DecodedCover {
  std::string path;
  std::vector<std::uint32_t> pixels;
};

// Decodes covers on a thread of its own, so that no picture, however slow to decode, holds up
// the floating player's window. Only the newest request counts: one asked for while another
// decodes replaces any that is still waiting.
// Invariants: at most one request waits and at most one result is ready; `wake` is called once
// for each result, on the decoding thread.
class CoverLoader {
 public:
  using Decode = std::function<std::vector<std::uint32_t>(const std::string&)>;

  // decode turns a path into pixels (coverPixels unless a test says otherwise); wake tells the
  // window's loop that take() has something.
  explicit CoverLoader(std::function<void()> wake, Decode decode = {});
  // Waits for a decode in progress to end.
  ~CoverLoader();
  CoverLoader(const CoverLoader&) = delete;
  CoverLoader& operator=(const CoverLoader&) = delete;

  void request(const std::string& path);
  // The latest finished decode, once.
  std::optional<DecodedCover> take();

 private:
  void work();

  const std::function<void()> wake;
  const Decode decode;
  std::mutex mu;  // guards everything below
  std::condition_variable changed;
  std::optional<std::string> waiting;
  std::optional<DecodedCover> ready;
  bool stopping = false;
  std::thread worker;
};

}  // namespace orlune
