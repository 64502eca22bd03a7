/*
 * Checks on Windows that QueryOsVersion fills each numeric field and csd_version with what
 * GetVersionExA reports to the same process, and that it marks the platform as kPlatformWin32Nt.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/version_query.h"

namespace {

TEST(QueryOsVersionTest, FillsTheRecordAsTheSystemDoes) {
  OsVersionRecord record;
  ASSERT_EQ(record.size, 148u);
  ASSERT_TRUE(QueryOsVersion(&record));
  OSVERSIONINFOA expected{};
  expected.dwOSVersionInfoSize = sizeof expected;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // GetVersionExA is deprecated, so its warning is silenced only around this one call.
  ASSERT_TRUE(GetVersionExA(&expected));
#pragma GCC diagnostic pop
  EXPECT_EQ(record.major_version, expected.dwMajorVersion);
  EXPECT_EQ(record.minor_version, expected.dwMinorVersion);
  EXPECT_EQ(record.build_number, expected.dwBuildNumber);
  EXPECT_EQ(record.platform_id, kPlatformWin32Nt);
  EXPECT_STREQ(record.csd_version, expected.szCSDVersion);
}

}  // namespace
