/*
 * Checks separator rewriting and both length limits, for a single part and for the whole path, at
 * or just past their edges.
 */
#include "payload/archive_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace tovren {
namespace {

TEST(WithSlashesTest, WritesBothSeparatorsAsSlashes) {
  EXPECT_EQ(WithSlashes(u"Vantrel\\Maps/tur.it.2012.08\\"), u"Vantrel/Maps/tur.it.2012.08/");
  EXPECT_EQ(WithSlashes(u"plain"), u"plain");
}

TEST(PlatformCanNameTest, RefusesPathsAndPartsBeyondTheSystemsLimits) {
  EXPECT_TRUE(PlatformCanName(u"/media/E/" + Text(255, u'a')));
  EXPECT_FALSE(PlatformCanName(u"/media/E/" + Text(256, u'a') + u"/x"));
  Text deep;
  while (deep.size() < 4096) deep += u"/" + Text(200, u'd');
  // Each part has 200 characters, within the part limit, so the total of 21 * 201 = 4221 causes
  // the refusal.
  EXPECT_FALSE(PlatformCanName(deep));
  // Parts are counted in the bytes the kernel sees: 128 two-byte characters.
  EXPECT_FALSE(PlatformCanName(u"/x/" + Text(128, u'\u00E9')));
}

}  // namespace
}  // namespace tovren
