/*
 * Checks on a POSIX system that QueryOsVersion fills the record from the running kernel. Its three
 * numbers must open uname's release text, and its csd_version must match the start of uname's
 * version text.
 */
#include "platform/version_query.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstring>
#include <string>

namespace {

TEST(QueryOsVersionTest, FillsTheRecordFromTheRunningKernel) {
  OsVersionRecord record;
  ASSERT_EQ(record.size, 148u);
  ASSERT_TRUE(QueryOsVersion(&record));

  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  // The three numbers joined with dots, such as "6.1.0", must be exactly the first characters of
  // the release.
  std::string expected = std::to_string(record.major_version) + "." +
                         std::to_string(record.minor_version) + "." +
                         std::to_string(record.build_number);
  // The release starts with the three numbers ("6.1.0-13-amd64").
  EXPECT_EQ(std::string(names.release).substr(0, expected.size()), expected);
  EXPECT_GT(record.major_version, 0u);
  EXPECT_EQ(record.platform_id, kPlatformWin32Nt);
  // The version text is cut to the array's size less one, leaving room for the terminating zero.
  EXPECT_EQ(std::string(record.csd_version),
            std::string(names.version).substr(0, sizeof record.csd_version - 1));
}

}  // namespace
