#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/library/track.h"

namespace orlune {

// Finds where an id first appears in a track list, in constant time. It keeps positions only
// (a library of 100,000 songs costs one megabyte and no copy of any id); every call is given
// the list it describes, which the caller keeps in step with it.
//
// Invariant: slots.size() is a power of two at least twice the number of recorded positions,
// so every probe ends at an empty slot.
class IdIndex {
 public:
  IdIndex() = default;
  explicit IdIndex(const std::vector<Track>& tracks);

  // Position of the first track whose id equals id byte for byte, or -1.
  long find(std::string_view id, const std::vector<Track>& tracks) const;
  // Records the position of tracks.back(), whose id the list held nowhere else. On an exception
  // nothing changed.
  void addLast(const std::vector<Track>& tracks);
  // Takes back addLast, when tracks.back() is still the track it recorded; does not allocate.
  void forgetLast(const std::vector<Track>& tracks) noexcept;
  // Follows the list after it lost the track removed, which was at position: that track's slot
  // goes and later positions move down by one. tracks is the list without it. Does not
  // allocate.
  void removed(std::size_t position, const Track& removed, const std::vector<Track>& tracks) noexcept;

 private:
  static constexpr std::uint32_t kEmpty = 0;  // a slot holds a position plus one

  std::size_t firstSlot(std::string_view id) const;
  void recordAll(const std::vector<Track>& tracks) noexcept;
  void emptySlot(std::size_t slot, const std::vector<Track>& tracks) noexcept;
  void record(std::size_t position, const std::vector<Track>& tracks);

  std::vector<std::uint32_t> slots;
  std::size_t recorded = 0;
};

}  // namespace orlune
