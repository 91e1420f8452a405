// One target's facts read through a scripted row source: the reading of
// what an upgrade discards comes last, and when its reads do not end (a
// count over a large table outlasting the report's patience) that fact
// alone is unknown, unless the host is gone.
#include "inspect/KnStatusReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A storage at 17 with nothing else to tell; the reads of the upgrade's
// reading (information_schema.COLUMNS with their types) fail, and so does
// "SELECT 1" when the host is gone.
class StalledSource : public KnRowSource {
 public:
  explicit StalledSource(bool gone) : gone_(gone) {}
  bool rows(const std::string& sql, std::vector<Row>* out) override {
    if (sql.find("DATA_TYPE") != std::string::npos) return false;
    if (sql == "SELECT 1") return !gone_;
    if (sql.find("information_schema.SCHEMATA") != std::string::npos) out->push_back({"1"});
    if (sql.find("SUM(TABLE_NAME = 'tableversion')") != std::string::npos)
      out->push_back({"30", "1"});
    if (sql.find(".tableversion") != std::string::npos) out->push_back({"17"});
    return true;
  }
  bool run(const std::string&) override { return false; }

 private:
  bool gone_;
};

TEST(KnStatusReport, AReadingThatDoesNotEndLeavesThatFactAloneUnknown) {
  StalledSource stalled(false);
  KnStatusReport::Facts facts;
  ASSERT_TRUE(KnStatusReport::read(stalled, "kinu", 32, false, &facts));
  EXPECT_EQ(facts.version, 17);
  EXPECT_FALSE(facts.forecastKnown);
  KnStatusReport::Report report;
  report.storage = "kinu";
  report.target = 32;
  report.hosts.push_back(KnHostProbe::Host{"db1:3300", "10.11", "", KnHostIdentity()});
  KnStatusReport::Target target;
  target.address = "db1:3300";
  target.host = 0;
  target.answered = true;
  target.facts = facts;
  report.targets.push_back(target);
  std::vector<std::string> lines = KnStatusReport::lines(report);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "an upgrade discards: unknown"), lines.end());
  KnJson json;
  KnStatusReport::writeJson(json, report);
  EXPECT_NE(json.text().find("\"upgrade_discards\":null"), std::string::npos) << json.text();

  StalledSource gone(true);
  EXPECT_FALSE(KnStatusReport::read(gone, "kinu", 32, false, &facts)) << "the host did not answer";
}

}  // namespace
