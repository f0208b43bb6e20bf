#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/library/track.h"

namespace orlune {

// Which library.json a journal extends. A whole save writes a new file under the name (a new
// inode while the old one still exists), so a journal left behind by a save that died before
// deleting it names another index and is ignored, as is one whose index was edited in place.
struct IndexIdentity {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const IndexIdentity&) const = default;
};

// The identity of the index file in root; nothing when it cannot be read.
std::optional<IndexIdentity> indexIdentity(const std::string& root);

// Songs added to a large library since its index was last written whole, in library.journal
// beside it: adding a song then writes and syncs that song's entry instead of tens of megabytes.
// The file is a header line naming the index it extends, then records, each the byte count of
// an encoded track list on a line of its own, those bytes and a line end. A record cut short by
// a kill or a full disk ends the journal: the records before it hold; the next append
// overwrites it. Used only with the store's saveMu held (or before anyone else uses the store).
//
// Invariants: `length` is the end of the last whole record of the journal of `extends`, and
// `entries` the number of tracks in its records; with no journal, `extends` is empty and both
// are zero. `fd`, when open, is that file.
class IndexJournal {
 public:
  explicit IndexJournal(std::string libraryRoot);
  ~IndexJournal();
  IndexJournal(const IndexJournal&) = delete;
  IndexJournal& operator=(const IndexJournal&) = delete;

  // The tracks the journal adds to the index with this identity, in order; none when there is
  // no journal or it extends another index.
  Result<std::vector<Track>> load(const IndexIdentity& index);

  // Appends added (at least one track) as one record, synced, starting a new journal when the
  // current one does not extend index. On an error the journal is as it was, unless uncertain()
  // says that could not be made sure of.
  Error append(const IndexIdentity& index, const std::vector<Track>& added);
  bool uncertain() const { return unsure; }

  // The index was written whole with every journaled track in it: the journal goes.
  void clear();

  std::size_t entries() const { return count; }

 private:
  Error start(const IndexIdentity& index, const std::string& record);
  Error appendRecord(const std::string& record);
  void closeFile();

  const std::string root;
  std::optional<IndexIdentity> extends;
  std::uint64_t length = 0;
  std::size_t count = 0;
  int fd = -1;
  bool unsure = false;
};

}  // namespace orlune
