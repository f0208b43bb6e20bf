/*
 * Keeps the latest published record in an atomic shared pointer and launches its consumer through
 * a starter on the first publication. The record is stored before the starter runs, so the started
 * code can read it at once.
 */
#include "platform/linux/floating_player/notch_standin.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "core/shell.h"

namespace orlune {

namespace {

std::atomic<std::shared_ptr<const NotchState>> published;
std::function<void()> starter;
std::once_flag started;

}  // namespace

std::shared_ptr<const NotchState> publishedNotchState() { return published.load(); }

void setNotchStarter(std::function<void()> start) { starter = std::move(start); }

void notchAction(const std::string& action) {
  Desktop* desktop = activeDesktop.load();
  if (!desktop) return;
  std::thread([desktop, action] {
    if (Shell* shell = desktop->ctx.load()) shell->emitEvent("orlune:notch", action);
  }).detach();
}

void publishNotchStandin(std::shared_ptr<const NotchState> state) {
  published.store(std::move(state));
  // The flag is spent even with no starter set, so setNotchStarter must come before the first
  // publication.
  std::call_once(started, [] {
    if (starter) starter();
  });
}

}  // namespace orlune
