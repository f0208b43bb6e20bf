/*
 * Fills a temporary library folder with matching and nearly matching names, runs removeLeftovers
 * and compares the sorted names that stay. Files starting with .import- or .library- go from the
 * root, and those starting with .artwork- from Artwork; each prefix counts only in its own folder.
 */
#include "core/app/leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

namespace fs = std::filesystem;

// A directory iterator has no fixed order, so the names are sorted by character code: the expected
// lists need "." before "A" and "A" before "a".
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Leftovers, OnlyTheProgramsOwnTemporaryFilesAreRemoved) {
  test::TempDir root;
  const std::string artwork = root.file("Artwork");
  fs::create_directories(artwork);
  // A folder with a matching name must stay.
  fs::create_directories(root.file(".import-folder"));
  const std::string id(64, 'a');
  for (const std::string& name : std::vector<std::string>{
           ".import-0123456789abcdef", ".import-", ".library-fedcba9876543210", "library.json", id + ".mp3",
           id + ".cover", ".import", "import-x", ".Import-x", ".library.json", "notes .import-x",
           ".artwork-0123456789abcdef"}) {
    test::writeFile(root.file(name), "x");
  }
  for (const std::string& name : std::vector<std::string>{".artwork-0123456789abcdef", ".artwork-",
                                                          id + ".cover", ".import-x", "x.artwork-"}) {
    test::writeFile(artwork + "/" + name, "x");
  }

  removeLeftovers(root.path());

  EXPECT_EQ(namesIn(root.path()),
            (std::vector<std::string>{".Import-x", ".artwork-0123456789abcdef", ".import", ".import-folder",
                                      ".library.json", "Artwork", id + ".cover", id + ".mp3", "import-x",
                                      "library.json", "notes .import-x"}));
  EXPECT_EQ(namesIn(artwork), (std::vector<std::string>{".import-x", id + ".cover", "x.artwork-"}));
}

TEST(Leftovers, AMissingArtworkFolderOrRootIsNoError) {
  test::TempDir root;
  test::writeFile(root.file(".library-1"), "x");
  removeLeftovers(root.path());
  EXPECT_TRUE(namesIn(root.path()).empty());
  // This folder was never created; the call only has to return without throwing.
  removeLeftovers(root.file("gone"));
}

}  // namespace
}  // namespace orlune
