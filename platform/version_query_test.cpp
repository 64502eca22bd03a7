// What the version query does on every system, run on each of them; what it
// reads from the system is checked by version_query_posix_test.cpp and
// version_query_win32_test.cpp.

#include "platform/version_query.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(QueryOsVersionTest, ARecordOfAnotherSizeIsRefused) {
  for (std::uint32_t size : {0u, 147u, 149u, 156u}) {
    OsVersionRecord record;
    record.size = size;
    EXPECT_FALSE(QueryOsVersion(&record)) << size;
    EXPECT_EQ(record.major_version, 0u) << "a refused record is not filled in";
  }
  EXPECT_FALSE(QueryOsVersion(nullptr));
}

}  // namespace
