/*
 * Pins the encoded form of a library without tracks: exactly "[]", nothing around it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/desktop.h"
#include "tests/unit/support/temp_dir.h"

namespace orlune {
namespace {

using test::TempDir;

TEST(LibraryFile, EmptyLibraryIsTwoBrackets) { EXPECT_EQ(encodeLibrary({}), "[]"); }

}  // namespace
}  // namespace orlune
