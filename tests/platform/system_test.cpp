#include <gtest/gtest.h>

#include "platform/system.h"

namespace pelmora::platform {
namespace {

TEST(ProfileFolderTest, TheProfileComesFirstThenDriveAndPathTogether) {
  struct Case {
    std::string userProfile, homeDrive, homePath, home;
  };
  const Case cases[] = {
      {"C:\\Users\\ann", "D:", "\\home\\ann", "C:\\Users\\ann"},
      {"", "D:", "\\home\\ann", "D:\\home\\ann"},
      {"  ", "D:", "\\home\\ann", "D:\\home\\ann"},
      {"", "D:", "", ""},  // half a home is none
      {"", "", "\\home\\ann", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProfileFolder(c.userProfile, c.homeDrive, c.homePath), c.home)
        << c.userProfile << "|" << c.homeDrive << "|" << c.homePath;
  }
}

TEST(CalendarTest, LocalFieldsAndOffsetDescribeTheSameInstantAsUTC) {
  std::time_t instant = 1'700'000'000;
  Calendar local = LocalCalendar(instant);
  std::tm utc = UTCCalendar(instant);
  EXPECT_EQ(utc.tm_year + 1900, 2023);
  EXPECT_EQ(utc.tm_hour, 22);
  long localMinutes = local.Fields.tm_yday * 1440L + local.Fields.tm_hour * 60L + local.Fields.tm_min;
  long utcMinutes = utc.tm_yday * 1440L + utc.tm_hour * 60L + utc.tm_min;
  EXPECT_EQ(localMinutes - utcMinutes, local.UTCOffsetSeconds / 60);
}

}  // namespace
}  // namespace pelmora::platform
