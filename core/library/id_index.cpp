#include "core/library/id_index.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace orlune {

namespace {
constexpr std::size_t kSmallestTable = 16;

// Slots for count positions: a power of two, never more than half full.
std::size_t tableSizeFor(std::size_t count) { return std::bit_ceil(std::max(kSmallestTable, count * 2)); }
}  // namespace

IdIndex::IdIndex(const std::vector<Track>& tracks) : slots(tableSizeFor(tracks.size()), kEmpty) {
  recordAll(tracks);
}

void IdIndex::recordAll(const std::vector<Track>& tracks) noexcept {
  // Recording in list order keeps the first of two equal ids, as a hand-edited index may have.
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (find(tracks[i].id, tracks) < 0) record(i, tracks);
  }
}

void IdIndex::removed(std::size_t position, const Track& removed, const std::vector<Track>& tracks) noexcept {
  if (slots.empty()) return;
  const std::size_t mask = slots.size() - 1;
  const auto value = static_cast<std::uint32_t>(position + 1);
  std::size_t removedSlot = slots.size();
  for (std::size_t slot = firstSlot(removed.id); slots[slot] != kEmpty; slot = (slot + 1) & mask) {
    if (slots[slot] == value) {
      removedSlot = slot;
      break;
    }
  }
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    if (slots[slot] > value) --slots[slot];
  }
  if (removedSlot == slots.size()) return;  // a later copy of an id, never recorded
  emptySlot(removedSlot, tracks);
  // A hand-edited index may list the id again further on: that copy is the first one now.
  for (std::size_t i = position; i < tracks.size(); ++i) {
    if (tracks[i].id == removed.id) {
      record(i, tracks);
      break;
    }
  }
}

// Empties a slot of the table, moving later entries of its run back so that every probe still
// passes them before it meets an empty slot.
void IdIndex::emptySlot(std::size_t slot, const std::vector<Track>& tracks) noexcept {
  const std::size_t mask = slots.size() - 1;
  std::size_t hole = slot;
  for (std::size_t next = (slot + 1) & mask; slots[next] != kEmpty; next = (next + 1) & mask) {
    const std::size_t home = firstSlot(tracks[slots[next] - 1].id);
    // The entry may fill the hole unless its probe starts after the hole, up to where it is.
    const bool startsAfterHole = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (startsAfterHole) continue;
    slots[hole] = slots[next];
    hole = next;
  }
  slots[hole] = kEmpty;
  --recorded;
}

std::size_t IdIndex::firstSlot(std::string_view id) const {
  return std::hash<std::string_view>{}(id) & (slots.size() - 1);
}

long IdIndex::find(std::string_view id, const std::vector<Track>& tracks) const {
  if (slots.empty()) return -1;
  for (std::size_t slot = firstSlot(id);; slot = (slot + 1) & (slots.size() - 1)) {
    if (slots[slot] == kEmpty) return -1;
    const std::size_t position = slots[slot] - 1;
    if (tracks[position].id == id) return static_cast<long>(position);
  }
}

void IdIndex::record(std::size_t position, const std::vector<Track>& tracks) {
  std::size_t slot = firstSlot(tracks[position].id);
  while (slots[slot] != kEmpty) slot = (slot + 1) & (slots.size() - 1);
  slots[slot] = static_cast<std::uint32_t>(position + 1);
  ++recorded;
}

void IdIndex::addLast(const std::vector<Track>& tracks) {
  if (slots.size() < tableSizeFor(recorded + 1)) {
    IdIndex larger(tracks);  // may throw; this index is untouched until the swap
    std::swap(*this, larger);
    return;
  }
  record(tracks.size() - 1, tracks);
}

void IdIndex::forgetLast(const std::vector<Track>& tracks) noexcept {
  if (slots.empty() || tracks.empty()) return;
  const auto last = static_cast<std::uint32_t>(tracks.size());
  // The last recorded position was the last to take a slot, so no probe runs through its slot:
  // emptying it leaves the table exactly as it was before.
  for (std::size_t slot = firstSlot(tracks.back().id); slots[slot] != kEmpty;
       slot = (slot + 1) & (slots.size() - 1)) {
    if (slots[slot] == last) {
      slots[slot] = kEmpty;
      --recorded;
      return;
    }
  }
}

}  // namespace orlune
