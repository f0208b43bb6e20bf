/*
 * Gives tests a scratch folder that lives as long as its object, plus small helpers for whole
 * files and shell commands.
 */
#include "tests/unit/support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orlune::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orlune-test-XXXXXX").string();
  // mkdtemp replaces the X's inside pattern itself, so pattern holds the real folder name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests make folders read-only; give the permission back so everything can be removed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ignored)) {
    // The iterator enters a folder only when it advances, so the permission is back before the
    // contents are listed.
    if (entry.is_directory(ignored)) ::chmod(entry.path().c_str(), 0700);
  }
  ::chmod(dir.c_str(), 0700);
  std::filesystem::remove_all(dir, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

void run(const std::string& command) {
  const int status = std::system(command.c_str());
  // A fatal assertion returns from this function only; the caller carries on after a failed
  // command.
  ASSERT_EQ(status, 0) << "command failed: " << command;
}

}  // namespace orlune::test
