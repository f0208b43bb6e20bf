#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/error.h"

namespace orlune {

// A whole file's bytes mapped read-only, followed by zero bytes up to `padding` past its end, so
// that a parser reading in wide blocks can read it in place. Mapping instead of reading spares
// copying the file into fresh memory, which costs more than parsing it.
//
// The file must not shrink while it is mapped (reading a page that a truncation cut off stops
// the process): map only files that are replaced by renaming, never rewritten in place.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept { *this = std::move(other); }
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view bytes() const { return {static_cast<const char*>(region), size}; }

 private:
  friend Result<MappedFile> mapWholeFile(const std::string& path, std::size_t padding, bool& notFound);

  void* region = nullptr;  // the file's pages, then zero pages; nullptr when nothing is mapped
  std::size_t regionSize = 0;
  std::size_t size = 0;  // the file's length
};

// Maps a regular file. A missing file is reported through notFound with an empty error; errors
// read "op path: reason" as the system states them.
Result<MappedFile> mapWholeFile(const std::string& path, std::size_t padding, bool& notFound);

}  // namespace orlune
