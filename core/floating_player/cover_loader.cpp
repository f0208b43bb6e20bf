/*
 * Runs a decoder on one worker thread: request() leaves a path in a one-place slot, work() takes
 * it, decodes it with the mutex released, and puts the result in ready for take() to collect.
 */
#include "core/floating_player/cover_loader.h"

#include "core/floating_player/cover_pixels.h"

namespace orlune {

CoverLoader::CoverLoader(std::function<void()> wakeLoop, Decode decoder)
    : wake(std::move(wakeLoop)), decode(decoder ? std::move(decoder) : Decode(coverPixels)) {
  worker = std::thread([this] { work(); });
}

CoverLoader::~CoverLoader() {
  {
    std::lock_guard lock(mu);
    stopping = true;
  }
  changed.notify_all();
  worker.join();
}

void CoverLoader::request(const std::string& path) {
  {
    std::lock_guard lock(mu);
    waiting = path;
  }
  changed.notify_all();
}

std::optional<DecodedCover> CoverLoader::take() {
  std::lock_guard lock(mu);
  std::optional<DecodedCover> out = std::move(ready);
  ready.reset();
  return out;
}

void CoverLoader::work() {
  std::unique_lock lock(mu);
  for (;;) {
    changed.wait(lock, [this] { return stopping || waiting; });
    if (stopping) return;
    DecodedCover cover{std::move(*waiting), {}};
    waiting.reset();
    lock.unlock();
    cover.pixels = decode(cover.path);
    lock.lock();
    if (stopping) return;
    ready = std::move(cover);
    // wake runs without the lock, so it may itself call take() or request() without deadlocking on
    // mu.
    lock.unlock();
    if (wake) wake();
    lock.lock();
  }
}

}  // namespace orlune
