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

void IdIndex::shrunk(const std::vector<Track>& tracks) noexcept {
  // The table was large enough for more entries, so it still is.
  std::fill(slots.begin(), slots.end(), kEmpty);
  recorded = 0;
  if (!slots.empty()) recordAll(tracks);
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
