/*
 * Checks the mounts parser on literal text, then ProcMountTable on a temporary file and on the
 * running system's root. Together they fix the order of results, the decoding of escapes and what
 * happens to cut, short or missing input.
 */
#include "platform/linux/mount_table_linux.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace ardo::platform_linux {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ParseMountPointsTest, TakesTheSecondFieldInOrderAndDecodesEscapes) {
  // The doubled backslashes put a single one in the table. In \08 the 8 is no octal digit, so that
  // text stays unchanged. The last line has no newline but is kept, because the table is not
  // marked as cut.
  const char* table =
      "proc /proc proc rw 0 0\n"
      "/dev/sda1 / ext4 rw 0 0\n"
      "server:/x /mnt/with\\040space nfs rw 0 0\n"
      "tmpfs\t/tab\\011and\\134backslash tmpfs rw 0 0\n"
      "odd /not\\08octal tmpfs rw 0 0\n"
      "short\n"
      "\n"
      "last /last tmpfs rw 0 0";
  EXPECT_THAT(ParseMountPoints(table),
              ElementsAre("/proc", "/", "/mnt/with space", "/tab\tand\\backslash", "/not\\08octal",
                          "/last"));
}

TEST(ParseMountPointsTest, DropsAnIncompleteLastLineOfACutTable) {
  // Without the flag, the fragment /cu would be reported as a mount point.
  EXPECT_THAT(ParseMountPoints("a / ext4 rw 0 0\nb /cu", true), ElementsAre("/"));
  EXPECT_THAT(ParseMountPoints("", false), IsEmpty());
}

TEST(ProcMountTableTest, ReadsATableFileAndAMissingOneIsEmpty) {
  const std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) / "ardo_mount_table_test_mounts";
  {
    std::ofstream file(path);
    file << "rootfs / rootfs rw 0 0\noverlay / overlay rw 0 0\n";
  }
  // Both entries for the root are reported: a later mount over the same point is not merged with
  // the earlier one.
  EXPECT_THAT(ProcMountTable(path.string()).MountPoints(), ElementsAre("/", "/"));
  std::filesystem::remove(path);
  EXPECT_THAT(ProcMountTable(path.string()).MountPoints(), IsEmpty());
}

TEST(ProcMountTableTest, FileSystemIdOfAPathThatDoesNotExistIsNothing) {
  ProcMountTable table;
  EXPECT_FALSE(table.FileSystemIdOf("/nonexistent/ardo/mount/point").has_value());
  EXPECT_TRUE(table.FileSystemIdOf("/").has_value());
}

}  // namespace
}  // namespace ardo::platform_linux
