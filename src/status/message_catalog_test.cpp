/*
 * Checks the message table from both sides: by key through LookupMessage, and by row index or a
 * walk over the rows for the column that lookups leave out. The expected English texts are written
 * out again here, so changing a text in the table means changing it here too.
 */
#include "status/message_catalog.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

TEST(MessageCatalogTest, LooksUpEveryKeyInEnglish) {
  const std::pair<const char*, Text> rows[] = {
      {"search.devices", u"Searching devices ..."},
      {"found.device", u"Found device on %s"},
      {"error", u"ERROR"},
      {"info", u"INFORMATION"},
      {"problem.device", u"Problem with reading a device !"},
      {"maps.uptodate", u"Your version is up-to-date !"},
      {"no.device", u"No device to update detected ! Please connect your PND and retry !"},
      {"multiple.devices", u"Multiple devices connected !"},
      {"updating", u"Updating %s"},
      {"update.error", u"Update error, please retry !"},
      {"update.success", u"Update successful"},
      {"checking", u"Checking %s"},
  };
  for (const auto& [key, english] : rows) EXPECT_EQ(LookupMessage(key), english) << key;
}

TEST(MessageCatalogTest, KeysMatchExactlyOrGiveAQuestionMark) {
  // Each is a near miss: wrong case, an added space or dot, a mere beginning ("inf" of "info"), or
  // the fallback text itself.
  for (const char* key : {"Info", "info ", " info", "", "inf", "information", "updating.", "?"}) {
    EXPECT_EQ(LookupMessage(key), u"?") << '"' << key << '"';
  }
}

TEST(MessageCatalogTest, HoldsThePortugueseColumnThatNothingShows) {
  EXPECT_EQ(MessageCatalog[3].portuguese, u"Indorma\u00e7\u00e3o");
  EXPECT_EQ(MessageCatalog[5].portuguese, u"O Mapa est\u00e1 atualizado !");
  EXPECT_EQ(MessageCatalog[10].portuguese, u"Atualiza\u00e7\u00e3o bem sucedida");
  EXPECT_EQ(MessageCatalog[11].portuguese, u"Verificando %s");
  for (const MessageRow& row : MessageCatalog) {
    // This holds only while a row's two languages differ, so a row with the same text in both
    // would fail here.
    EXPECT_NE(LookupMessage(row.key), row.portuguese);
    EXPECT_EQ(LookupMessage(row.key), row.english);
  }
}

}  // namespace
}  // namespace tovren
