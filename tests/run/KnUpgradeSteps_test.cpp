/*
 * Tests KnUpgradeSteps::runStep with a KnStepRunner that records each call as a line of text and
 * sends nothing to a server, so a test can compare the exact order of statements, id reads and
 * high-water mark writes a step makes. Written-out statement lists and per-job builders give the
 * expected sequences for some steps, while kShapes gives counts for every step from 0 to kLatest -
 * 1. The runner's failAt makes one chosen call fail, to check that a step stops there. Other tests
 * pass a KnStepResume and tookEffect answers to check that a resumed step sends only what its
 * progress records do not mark as done. The last test uses passWorkers and runJobsApart to check
 * which jobs of a pass go to workers.
 */
#include "run/KnUpgradeSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "schema/KnSchemaData.h"

namespace {

using Events = std::vector<std::string>;

// Records every call in order: "R text" reported, "S text" silent, "gather",
// "gather ascending", "mark [ids] row", "write id row|norow", "log id". The
// call numbered `failAt` (counting the calls that can fail) returns false.
class RecordingRunner : public KnStepRunner {
 public:
  // With the default failAt of 0 no call ever fails, because `calls` is incremented before it is
  // compared and so starts at 1.
  explicit RecordingRunner(std::vector<int> jobs, int failAt = 0) : jobs_(jobs), failAt_(failAt) {}

  // Reported statements get "R " and silent ones "S ", so tests can count each kind with
  // countPrefix.
  KnOutcome runReported(const KnString& statement) override {
    return record("R " + std::string(statement.chars()));
  }
  KnOutcome runSilent(const KnString& statement) override {
    return record("S " + std::string(statement.chars()));
  }
  // Ids are appended in the order given, which stands for server order, and only when the recorded
  // call succeeded; a failing gather leaves the list empty.
  KnOutcome gatherJobIds(KnJobIdList* ids) override {
    KnOutcome outcome = record("gather");
    if (outcome.isOk())
      for (int id : jobs_) ids->append(new KnJobId(id));
    return outcome;
  }
  // Sorts a copy and leaves jobs_ as it is; jobs {40, 7, 12} arrive as 7, 12, 40, so the highest
  // id is the last one.
  KnOutcome gatherJobIdsAscending(KnIntList* ids) override {
    KnOutcome outcome = record("gather ascending");
    if (!outcome.isOk()) return outcome;
    std::vector<int> sorted = jobs_;
    std::sort(sorted.begin(), sorted.end());
    for (int id : sorted) ids->append(id);
    return outcome;
  }
  // Joins the ids with commas in list order, giving for example "mark [300,5] row", or "mark []
  // row" for an empty list.
  KnOutcome markJobIdHigh(const KnJobIdList& ids, bool withJobIdRow) override {
    std::string text = "mark [";
    for (int i = 0; i < ids.count(); ++i) {
      text += (i > 0 ? "," : "") + std::to_string(ids.at(i)->id());
    }
    return record(text + (withJobIdRow ? "] row" : "] norow"));
  }
  KnOutcome writeJobIdHigh(int highest, bool withJobIdRow) override {
    return record("write " + std::to_string(highest) + (withJobIdRow ? " row" : " norow"));
  }
  // Goes straight to events and not through record, so a log line is never counted as a call and
  // can never be the call that fails.
  void logUpgradingJob(int jobId) override { events.push_back("log " + std::to_string(jobId)); }
  // The bucket number is jobId >> 7: job 130 goes to `1kinu`, 300 to `2kinu`, and 999 and 1003
  // both go to `7kinu`.
  KnString bucketDatabase(int jobId) override { return KnString("`") + (jobId >> 7) + "kinu`"; }
  // Job 300 with suffix "subjob" gives `2kinu`.`300subjob`, the form the expected statements use.
  KnString jobTable(int jobId, const char* suffix) override {
    return bucketDatabase(jobId) + ".`" + jobId + suffix + "`";
  }
  // Progress goes to its own list, so the statement lists stay as they are.
  KnOutcome positionsDone(int next) override {
    // Neither counted as a call nor able to fail, so progress records never shift where failAt
    // strikes.
    progress.push_back("done " + std::to_string(next));
    return KnOutcome::ok();
  }
  KnOutcome jobDone(int position, int jobsDone, int jobId) override {
    progress.push_back("job " + std::to_string(position) + " " + std::to_string(jobsDone) + " " +
                       std::to_string(jobId));
    return KnOutcome::ok();
  }
  // Answers true only when the statement text equals what answerTook set. Each question is logged
  // as "asked ..." so tests can count which statements a resumed run checked.
  KnOutcome tookEffect(const KnString& statement, bool* took) override {
    *took = tookEffect_ && std::string(statement.chars()) == tookText_;
    progress.push_back(std::string("asked ") + statement.chars());
    return KnOutcome::ok();
  }
  KnOutcome markBefore(const KnString& statement) override {
    progress.push_back(std::string("marked ") + statement.chars());
    return KnOutcome::ok();
  }
  int passWorkers() override { return workers; }
  // The workers' jobs in the order given, each job's statements as "W text"
  // and its record as "apart position id" (in the progress list).
  KnOutcome runJobsApart(int position, const KnIntList& ids, const JobStatements& statements,
                         bool logJobs, KnProgressMeter*) override {
    for (int i = 0; i < ids.count(); ++i) {
      if (logJobs) logUpgradingJob(ids.at(i));
      KnStringList list;
      statements(ids.at(i), &list);
      for (int k = 0; k < list.count(); ++k) {
        KnOutcome outcome = record("W " + std::string(list.at(k)->chars()));
        if (!outcome.isOk()) return outcome;
      }
      progress.push_back("apart " + std::to_string(position) + " " + std::to_string(ids.at(i)));
    }
    return KnOutcome::ok();
  }
  // tookEffect answers true for `text`.
  void answerTook(const std::string& text) {
    tookEffect_ = true;
    tookText_ = text;
  }

  Events events;
  Events progress;
  // Counts gather, mark, write and every R, S or W statement; a test reads it after a full run to
  // know how many calls a step can fail at.
  int calls = 0;    // calls that can fail, the failing one included
  int workers = 1;  // passWorkers

 private:
  // The event is stored before the failure is decided, so the failing call is always the last
  // event and the following test can compare prefixes.
  KnOutcome record(const std::string& event) {
    events.push_back(event);
    if (++calls != failAt_) return KnOutcome::ok();
    return KnOutcome::stop(KnOutcome::kUnreachable, "no server");
  }

  std::vector<int> jobs_;
  int failAt_;
  bool tookEffect_ = false;
  std::string tookText_;
};

Events concat(const Events& a, const Events& b) {
  Events all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// A string shorter than the prefix does not compare equal, so it is not counted.
int countPrefix(const Events& events, const std::string& prefix) {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
    return e.compare(0, prefix.size(), prefix) == 0;
  }));
}

// Compares line by line so that a difference names its position.
void expectEvents(const Events& expected, const Events& actual) {
  // Only the common length is compared item by item; any extra or missing items are each reported
  // as their own failure.
  size_t common = std::min(expected.size(), actual.size());
  for (size_t i = 0; i < common; ++i) EXPECT_EQ(expected[i], actual[i]) << "event " << i;
  EXPECT_EQ(expected.size(), actual.size());
  for (size_t i = common; i < actual.size(); ++i) ADD_FAILURE() << "extra event: " << actual[i];
  for (size_t i = common; i < expected.size(); ++i) ADD_FAILURE() << "missing: " << expected[i];
}

// The fixed statements of some steps, as the server receives them.
const Events kFixed0to1 = {
    "R ALTER TABLE job CHANGE COLUMN branch cluster TEXT\n",
    "R ALTER TABLE job CHANGE COLUMN name name CHAR(255)\n",
    "R ALTER TABLE job DROP COLUMN memory\n",
    "R ALTER TABLE job CHANGE COLUMN label label CHAR(255)\n",
    "R ALTER TABLE job ADD COLUMN (reservations CHAR(255), hosts TEXT)\n",
    "R ALTER TABLE host CHANGE COLUMN name name CHAR(255)\n",
    "R ALTER TABLE host CHANGE COLUMN branch cluster TEXT\n",
    "R ALTER TABLE host DROP COLUMN total_memory\n",
    "R ALTER TABLE host DROP COLUMN used_memory\n",
};

const Events kFixed4to5 = {
    "R CREATE INDEX job_pgrp ON job (pgrp)\n",
    "R CREATE INDEX job_user ON job (user)\n",
    "R CREATE INDEX job_status ON job (status)\n",
    "R CREATE INDEX host_state ON host (state)\n",
    "R ALTER TABLE globalcallback DROP COLUMN valid\n",
    "R CREATE TABLE assignment\n"
    "(\n"
    "\tname CHAR(255) PRIMARY KEY,\n"
    "\tused INTEGER,\n"
    "\tjobid INTEGER,\n"
    "\tsubid INTEGER\n"
    ")\n",
};

const Events kFixed14to15 = {
    "R ALTER TABLE passwd ADD COLUMN \n"
    "(\n"
    "\tverified INTEGER\n"
    ")\n",
    "R ALTER TABLE duty ADD COLUMN \n"
    "(\n"
    "\tlastupdate INTEGER\n"
    ")\n",
    "R ALTER TABLE globalevent ADD COLUMN \n"
    "(\n"
    "\tuq INTEGER PRIMARY KEY AUTO_INCREMENT,\n"
    "\tlastupdate INTEGER\n"
    ")\n",
    "R ALTER TABLE lostevent ADD COLUMN \n"
    "(\n"
    "\tuq INTEGER PRIMARY KEY AUTO_INCREMENT,\n"
    "\tlastupdate INTEGER\n"
    ")\n",
    "R ALTER TABLE lostevent CHANGE workid workid TEXT\n",
    "R ALTER TABLE globalcallback ADD COLUMN \n"
    "(\n"
    "\tlastupdate INTEGER\n"
    ")\n",
    "R CREATE TABLE cluster\n"
    "(\n"
    "\tname CHAR(255) PRIMARY KEY,\n"
    "\tweight INTEGER\n"
    ")\n",
    "R ALTER TABLE assignment ADD COLUMN \n"
    "(\n"
    "\tlastupdate INTEGER\n"
    ")\n",
    "R ALTER TABLE job ADD COLUMN \n"
    "(\n"
    "\tserverid INTEGER,\n"
    "\thostorder TEXT,\n"
    "\tkind CHAR(255),\n"
    "\treasonlevel INTEGER,\n"
    "\ttimeout INTEGER,\n"
    "\tpending INTEGER,\n"
    "\tstub TEXT\n"
    ")\n",
    "R CREATE INDEX job_stub ON job (stub(255))\n",
    "R ALTER TABLE hostconfig ADD COLUMN \n"
    "(\n"
    "\tlastupdate INTEGER\n"
    ")\n",
    "R DROP TABLE joblog\n",
    "R CREATE TABLE log\n"
    "(\n"
    "\tid INTEGER PRIMARY KEY AUTO_INCREMENT, \n"
    "\tjobid INTEGER,\n"
    "\tsubid INTEGER,\n"
    "\ttouched INTEGER,\n"
    "\tworkid TEXT,\n"
    "\ttype INTEGER,\n"
    "\tlocation TEXT,\n"
    "\tdata TEXT\n"
    ")\n",
    "R CREATE TABLE mode\n"
    "(\n"
    "\tvalue INT PRIMARY KEY\n"
    ")\n",
};

// The double blank in "R  ALTER" is a statement that itself begins with a space.
const Events kFixed17to18 = {
    "R CREATE TABLE supervisor\n"
    "(\n"
    "\tid INTEGER PRIMARY KEY,\n"
    "\taddress INTEGER,\n"
    "\tstate INTEGER,\n"
    "\tlastsync INTEGER\n"
    ")\n",
    "R DROP TABLE passwd\n",
    "R CREATE TABLE passwd\n"
    "(\n"
    "\tuq CHAR(255) BINARY PRIMARY KEY,\n"
    "\tuser CHAR(255) BINARY,\n"
    "\tdomain CHAR(255),\n"
    "\tpasswd CHAR(255),\n"
    "\tverified INTEGER,\n"
    "\tvalid INTEGER,\n"
    "\tlastupdate INTEGER\n"
    ")\n",
    "R ALTER TABLE user ADD COLUMN (valid INTEGER DEFAULT 1, lastupdate INTEGER)\n",
    "R ALTER TABLE grp ADD COLUMN (valid INTEGER DEFAULT 1, lastupdate INTEGER)\n",
    "R CREATE TABLE banned\n"
    "(\n"
    "\tmacaddress CHAR(17) PRIMARY KEY\n"
    ")\n",
    "R DROP TABLE restriction\n",
    "R CREATE TABLE restriction\n"
    "(\n"
    "\taddress CHAR(17), INDEX(address), \n"
    "\tjobid INTEGER, INDEX(jobid), \n"
    "\ttimeout INTEGER\n"
    ")\n",
    "R ALTER TABLE reservation ADD COLUMN (timeout INTEGER, lastupdate INTEGER)\n",
    "R DROP TABLE badsubjob\n",
    "R CREATE TABLE badsubjob\n"
    "(\n"
    "\tpid INTEGER,\n"
    "\tid INTEGER, \n"
    "\tcount INTEGER, \n"
    "\tretry INTEGER, \n"
    "\tstatus INTEGER, \n"
    "\thost CHAR(255), \n"
    "\tmacaddress CHAR(17),\n"
    "\taddress INTEGER,\n"
    "\tdata TEXT, \n"
    "\tproblem TEXT\n"
    ")\n",
    "R ALTER TABLE duty ADD COLUMN (macaddress CHAR(17), ghost INTEGER)\n",
    "R CREATE TABLE missedevent\n"
    "(\n"
    "\tuq INTEGER PRIMARY KEY AUTO_INCREMENT,\n"
    "\tpid INTEGER,\n"
    "\tpgrp INTEGER,\n"
    "\tcategory INTEGER, \n"
    "\tjobid INTEGER,\n"
    "\tsubid INTEGER,\n"
    "\tworkid TEXT,\n"
    "\ttextid TEXT,\n"
    "\tstart INTEGER, \n"
    "\tinter INTEGER, \n"
    "\textra CHAR(255), \n"
    "\tname CHAR(128), \n"
    "\tflag INTEGER, \n"
    "\tcallback INTEGER, \n"
    "\tlabel CHAR(255)\n"
    ")\n",
    "R ALTER TABLE lostevent ADD COLUMN (jobid INTEGER, textid TEXT)\n",
    "R ALTER TABLE globalcallback ADD COLUMN (timesubmit INTEGER)\n",
    "R CREATE TABLE jobidmax \n"
    "(\n"
    "        id INTEGER\n"
    ")\n",
    "R INSERT INTO jobidmax (id) VALUES (999)\n",
    "R CREATE TABLE jobid \n"
    "(\n"
    "        id INTEGER PRIMARY KEY AUTO_INCREMENT,\n"
    "        serverid INTEGER\n"
    ")\n",
    "R INSERT INTO jobid (id) VALUES (249)\n",
    "R  ALTER TABLE job CHANGE id tmpid INTEGER NOT NULL\n",
    "R  ALTER TABLE job CHANGE tmpid id INTEGER NOT NULL\n",
    "R ALTER TABLE job ADD COLUMN\n"
    "(\n"
    "\tsubjobstatus INTEGER,\n"
    "\tagendastatus INTEGER,\n"
    "\tomithosts TEXT,\n"
    "\tomitgroups TEXT,\n"
    "\tpathmap TEXT,\n"
    "\tstart INTEGER,\n"
    "\twaiting INTEGER,\n"
    "\tdone INTEGER,\n"
    "\tretrysubjob INTEGER,\n"
    "\tretrywork INTEGER,\n"
    "\tdependency TEXT,\n"
    "\tmailaddress TEXT,\n"
    "\tprototypepath TEXT,\n"
    "\tsourcehost INTEGER,\n"
    "\tdeadline INTEGER\n"
    ")\n",
    "R CREATE INDEX job_agendastatus ON job (agendastatus)\n",
    "R CREATE INDEX job_subjobstatus ON job (subjobstatus)\n",
    "R  ALTER TABLE host ADD COLUMN tmpaddress INTEGER NOT NULL\n",
    "R  UPDATE host SET tmpaddress = address\n",
    "R  ALTER TABLE host DROP PRIMARY KEY\n",
    "R  ALTER TABLE host DROP COLUMN address\n",
    "R  ALTER TABLE host CHANGE tmpaddress address INTEGER NOT NULL\n",
    "R  ALTER TABLE host ADD COLUMN (macaddress CHAR(17) PRIMARY KEY, jobtypes TEXT)\n",
    "R CREATE TABLE postboard\n"
    "(\n"
    "        id INTEGER PRIMARY KEY AUTO_INCREMENT,\n"
    "        address INTEGER,\n"
    "        port INTEGER,\n"
    "        triggers TEXT,\n"
    "        recontact INTEGER\n"
    ")\n",
};

// DELETE FROM jobid is not listed here: the step sends it after gathering ids, as the 20 to 21
// case shows.
const Events kFixed20to21 = {
    "R CREATE TABLE setting\n"
    "(\n"
    "\tuser CHAR(255) BINARY,\n"
    "\tname CHAR(255),\n"
    "\tvalue TEXT\n"
    ")\n",
    "R ALTER TABLE jobid ADD COLUMN\n"
    "(\n"
    "\trealid INTEGER\n"
    ")\n",
    "R CREATE INDEX jobid_realid ON jobid (realid)\n",
    "R ALTER TABLE supervisor ADD COLUMN\n"
    "(\n"
    "\tname TEXT,\n"
    "\tregion CHAR(255)\n"
    ")\n",
    "R ALTER TABLE job ADD COLUMN\n"
    "(\n"
    "\tnotes TEXT,\n"
    "\tmaskstatus INTEGER,\n"
    "\tmigrate INTEGER\n"
    ")\n",
    "R ALTER TABLE host ADD COLUMN\n"
    "(\n"
    "\tmigrate INTEGER\n"
    ")\n",
    "R CREATE TABLE locked\n"
    "(\n"
    "\tmacaddress CHAR(17) PRIMARY KEY\n"
    ")\n",
    "R CREATE TABLE configured\n"
    "(\n"
    "\tmacaddress CHAR(17) PRIMARY KEY\n"
    ")\n",
    "R CREATE TABLE pendingreason\n"
    "(\n"
    "\tuq CHAR(255) PRIMARY KEY,\n"
    "\tvalue TEXT,\n"
    "\tjobid INTEGER,\n"
    "\ttype INTEGER\n"
    ")\n",
    "R CREATE TABLE mailqueue\n"
    "(\n"
    "\tid INTEGER PRIMARY KEY AUTO_INCREMENT,\n"
    "\tcount INTEGER,\n"
    "\tdata TEXT,\n"
    "\ttto TEXT,\n"
    "\tdomain TEXT,\n"
    "\tcc TEXT,\n"
    "\tfrm TEXT,\n"
    "\tlogfile TEXT\n"
    ")\n",
};

const Events kFixed22to23 = {
    "R CREATE TABLE tally\n"
    "(\n"
    "\tname CHAR(255) PRIMARY KEY,\n"
    "\ttarget CHAR(255),\n"
    "\tparameters CHAR(255),\n"
    "\tclass INTEGER\n"
    ")\n",
    "R CREATE TABLE chromo\n"
    "(\n"
    "\tdna TEXT,\n"
    "\tfitness FLOAT\n"
    ")\n",
    "R CREATE TABLE token\n"
    "(\n"
    "\tvalue CHAR(255) PRIMARY KEY\n"
    ")\n",
    "R ALTER TABLE job MODIFY COLUMN data LONGTEXT\n",
    "R ALTER TABLE badsubjob MODIFY COLUMN data LONGTEXT\n",
    "R ALTER TABLE log MODIFY COLUMN data LONGTEXT\n",
    "R ALTER TABLE mailqueue MODIFY COLUMN data LONGTEXT\n",
    "R ALTER TABLE job ADD COLUMN\n"
    "(\n"
    "\teta INTEGER,\n"
    "\tevents INTEGER\n"
    ")\n",
    "R CREATE TABLE saved\n"
    "(\n"
    "\tid INTEGER PRIMARY KEY,\n"
    "\tserverid INTEGER,\n"
    "\tpid INTEGER,\n"
    "\tpgrp INTEGER, INDEX(pgrp), \n"
    "\tcluster TEXT,\n"
    "\tpriority INTEGER,\n"
    "\tlocalorder INTEGER,\n"
    "\tglobalorder INTEGER,\n"
    "\tstatus INTEGER, INDEX(status), \n"
    "\tsubjobstatus INTEGER, INDEX(subjobstatus), \n"
    "\tagendastatus INTEGER, INDEX(agendastatus), \n"
    "\tuser CHAR(64) BINARY, INDEX(user), \n"
    "\tdomain CHAR(255), INDEX(domain), \n"
    "\tname CHAR(255),\n"
    "\tlabel CHAR(255),\n"
    "\tqueue CHAR(255),\n"
    "\tpackage LONGTEXT,\n"
    "\tflags INTEGER,\n"
    "\tcpus INTEGER,\n"
    "\timmediatecpus INTEGER,\n"
    "\ttodo INTEGER,\n"
    "\twatch INTEGER,\n"
    "\trestrictions TEXT,\n"
    "\trequirements TEXT,\n"
    "\treservations TEXT,\n"
    "\thosts TEXT,\n"
    "\tomithosts TEXT,\n"
    "\thostorder TEXT,\n"
    "\tgroups TEXT,\n"
    "\tomitgroups TEXT,\n"
    "\tdata LONGTEXT,\n"
    "\tenv TEXT,\n"
    "\tpathmap TEXT,\n"
    "\tnotes TEXT,\n"
    "\taccount TEXT,\n"
    "\tprototype CHAR(255),\n"
    "\tkind CHAR(255),\n"
    "\tpath TEXT,\n"
    "\treason TEXT,\n"
    "\tcpustally CHAR(128),\n"
    "\ttodotally CHAR(128),\n"
    "\tlastupdate INTEGER,\n"
    "\ttimesubmit INTEGER,\n"
    "\ttimestart INTEGER,\n"
    "\ttimecomplete INTEGER,\n"
    "\ttimeout INTEGER,\n"
    "\tstart INTEGER,\n"
    "\tpending INTEGER,\n"
    "\tmaskstatus INTEGER,\n"
    "\twaiting INTEGER,\n"
    "\tdone INTEGER,\n"
    "\tretrysubjob INTEGER,\n"
    "\tretrywork INTEGER,\n"
    "\tstub TEXT, INDEX(stub(255)),\n"
    "\tdependency TEXT,\n"
    "\tmailaddress TEXT,\n"
    "\tprototypepath TEXT,\n"
    "\tsourcehost INTEGER,\n"
    "\tdeadline INTEGER,\n"
    "\tevents INTEGER,\n"
    "\teta INTEGER\n"
    ")\n",
};

// In step 31 to 32 these come after "gather ascending", unlike the steps that gather after their
// fixed statements.
const Events kFixed31to32 = {
    "R CREATE TABLE supeconfig\n"
    "(\n"
    "   name VARCHAR(255) PRIMARY KEY,\n"
    "   intval INTEGER,\n"
    "   strval VARCHAR(65000)\n"
    ") ENGINE=MEMORY DEFAULT CHARSET=latin1\n",
    "R CREATE TABLE user_subjob_limits\n"
    "(\n"
    "   user CHAR(64) PRIMARY KEY,\n"
    "   value INTEGER\n"
    ") ENGINE=MEMORY\n",
    "R CREATE TABLE pgrp_subjob_limits\n"
    "(\n"
    "   user CHAR(64) PRIMARY KEY,\n"
    "   value INTEGER\n"
    ") ENGINE=MEMORY\n",
    "R ALTER TABLE job ADD COLUMN\n"
    "(\n"
    "\tprod_show TEXT,\n"
    "\tprod_shot TEXT,\n"
    "\tprod_seq TEXT,\n"
    "\tprod_client TEXT,\n"
    "\tprod_dept TEXT,\n"
    "\tprod_custom1 TEXT,\n"
    "\tprod_custom2 TEXT,\n"
    "\tprod_custom3 TEXT,\n"
    "\tprod_custom4 TEXT,\n"
    "\tprod_custom5 TEXT,\n"
    "   dbversion INTEGER\n"
    ")\n",
};

// Per-job statements of step 4 to 5: the bucket, then the four moves.
Events moved(int job, const char* bucket) {
  // moved(5, "0kinu") gives CREATE DATABASE IF NOT EXISTS `0kinu` and then RENAME TABLE 5callback
  // TO `0kinu`.`5callback` and so on: five silent statements per job, matching perJob 5 for step 4
  // in kShapes.
  std::string j = std::to_string(job);
  std::string target = std::string("`") + bucket + "`.`" + j;
  return {
      std::string("S CREATE DATABASE IF NOT EXISTS `") + bucket + "`",
      "S RENAME TABLE " + j + "callback TO " + target + "callback`",
      "S RENAME TABLE " + j + "event TO " + target + "event`",
      "S RENAME TABLE " + j + "work TO " + target + "work`",
      "S RENAME TABLE " + j + "subjob TO " + target + "subjob`",
  };
}

// Per-job lines of step 17 to 18 for a job in the bucket numbered `bucket`,
// with its jobid row.
Events upgraded18(int job, int bucket, int jobIdRow) {
  // The prefix has no closing backtick; each ALTER adds its suffix and the backtick. Besides the
  // log line, a job sends four silent statements, as kShapes has for step 17.
  std::string table = "`" + std::to_string(bucket) + "kinu`.`" + std::to_string(job);
  return {
      "log " + std::to_string(job),
      "S ALTER TABLE " + table +
          "subjob` ADD COLUMN (macaddress CHAR(17), result TEXT, "
          "count INTEGER, retry INTEGER, seq INTEGER DEFAULT 0)",
      "S ALTER TABLE " + table +
          "work` ADD COLUMN (result TEXT, seq INTEGER DEFAULT 0, "
          "count INTEGER, retry INTEGER, reserve INTEGER DEFAULT 0)",
      "S ALTER TABLE " + table + "event` CHANGE COLUMN workid textid CHAR(255)",
      "S REPLACE INTO jobid (id, serverid) VALUES (" + std::to_string(jobIdRow) + ", 0)",
  };
}

}  // namespace

// Each case starts from its first step and a fresh runner, and compares every event in order,
// reads and marks included.
TEST(KnUpgradeStepsTest, SendsTheExactStatementsOfTheSteps) {
  static const struct {
    const char* label;
    int from;
    std::vector<int> jobs;
    Events expected;
  } cases[] = {
      {"0 to 1 (a job, but nothing per job)", 0, {300}, kFixed0to1},
      {"4 to 5 with jobs 5, 130, 260",
       4,
       {5, 130, 260},
       concat(concat(concat(kFixed4to5, {"gather"}), moved(5, "0kinu")),
              concat(moved(130, "1kinu"), moved(260, "2kinu")))},
      {"4 to 5 without jobs", 4, {}, concat(kFixed4to5, {"gather"})},
      {"14 to 15 with job 300",
       14,
       {300},
       concat(kFixed14to15,
              {"gather", "S ALTER TABLE `2kinu`.`300subjob` ADD COLUMN (lastupdate INTEGER)",
               "S ALTER TABLE `2kinu`.`300work` ADD COLUMN (lastupdate INTEGER)",
               "S ALTER TABLE `2kinu`.`300event` ADD COLUMN "
               "(uq INTEGER PRIMARY KEY AUTO_INCREMENT, lastupdate INTEGER)",
               "S ALTER TABLE `2kinu`.`300callback` ADD COLUMN (lastupdate INTEGER)"})},
      // The highest id is 1003 although 8 comes last; jobid rows hold id / 4.
      {"17 to 18 with jobs 999, 1003, 8",
       17,
       {999, 1003, 8},
       concat(concat(concat(kFixed17to18, {"gather"}), upgraded18(999, 7, 249)),
              concat(concat(upgraded18(1003, 7, 250), upgraded18(8, 0, 2)), {"write 1003 norow"}))},
      {"17 to 18 without jobs", 17, {}, concat(kFixed17to18, {"gather"})},
      {"20 to 21 with jobs 17, 5",
       20,
       {17, 5},
       concat(
           kFixed20to21,
           {"gather", "R DELETE FROM jobid\n", "log 17",
            "S ALTER TABLE `0kinu`.`17subjob` ADD COLUMN (timestart INTEGER, timecomplete INTEGER)",
            "S ALTER TABLE `0kinu`.`17work` ADD COLUMN (timestart INTEGER, timecomplete INTEGER)",
            "S REPLACE INTO jobid (id, realid, serverid) VALUES (17,17, 0)", "log 5",
            "S ALTER TABLE `0kinu`.`5subjob` ADD COLUMN (timestart INTEGER, timecomplete INTEGER)",
            "S ALTER TABLE `0kinu`.`5work` ADD COLUMN (timestart INTEGER, timecomplete INTEGER)",
            "S REPLACE INTO jobid (id, realid, serverid) VALUES (5,5, 0)", "write 17 norow"})},
      {"21 to 22 with jobs 40, 200",
       21,
       {40, 200},
       {"R CREATE TABLE hold\n"
        "(\n"
        "\tmacaddress CHAR(17) PRIMARY KEY,\n"
        "\ttimeout INTEGER\n"
        ")\n",
        "gather", "R ALTER TABLE job MODIFY COLUMN data LONGTEXT\n",
        "R ALTER TABLE badsubjob MODIFY COLUMN data LONGTEXT\n",
        "R ALTER TABLE log MODIFY COLUMN data LONGTEXT\n",
        "R ALTER TABLE mailqueue MODIFY COLUMN data LONGTEXT\n", "R DELETE FROM jobid\n", "log 40",
        "S ALTER TABLE `0kinu`.`40work` ADD COLUMN (recoverstatus INTEGER, macaddress CHAR(17))",
        "log 200",
        "S ALTER TABLE `1kinu`.`200work` ADD COLUMN (recoverstatus INTEGER, macaddress CHAR(17))",
        "write 200 norow"}},
      {"22 to 23 with jobs 9, 2", 22, {9, 2}, concat(kFixed22to23, {"gather", "mark [9,2] row"})},
      // The ids come ascending from the server: the highest is the last.
      {"31 to 32 with jobs 7, 12, 40",
       31,
       {40, 7, 12},
       concat(concat({"gather ascending"}, kFixed31to32), {"write 40 row"})},
      {"31 to 32 without jobs", 31, {}, concat({"gather ascending"}, kFixed31to32)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingRunner runner(c.jobs);
    EXPECT_TRUE(KnUpgradeSteps::runStep(c.from, runner).isOk());
    expectEvents(c.expected, runner.events);
  }
}

// How many statements a step reports: counted from its statements above
// where they are written out, else given.
struct Reported {
  // Both constructors are implicit, so a kShapes entry can give either a number or a written-out
  // list, which is then counted by its "R " entries.
  Reported(int given) : count(given) {}  // NOLINT: a plain count reads best in the table
  Reported(const Events& fixed) : count(countPrefix(fixed, "R ")) {}  // NOLINT: likewise
  int count;
};

// Per step: reported statements, silent statements per job, whether each
// job is logged, how the ids are gathered, and the high-water mark event for
// the jobs 300 and 5 (in that server order).
struct StepShape {
  // The step that runs from this version to the next; it must equal the entry's index.
  int from;
  Reported reported;
  int perJob;
  bool logged;
  const char* gather;  // "", "gather" or "gather ascending"
  const char* high;    // "" when the step leaves the mark alone
};

// 300 is the larger of the two jobs {300, 5} used below, so a step's write carries 300.
const char* const kWrite = "write 300 norow";
const char* const kWriteRow = "write 300 row";
// markJobIdHigh gets the list in server order, 300 before 5, and not only the highest id.
const char* const kMark = "mark [300,5] row";

// One entry per step, indexed by its starting version; the test below checks both the index and
// the count against KnSchemaData::kLatest. For example, step 7 reports 4 statements and sends 1
// silent one per job after gathering.
const StepShape kShapes[] = {
    {0, kFixed0to1, 0, false, "", ""},
    {1, 1, 0, false, "", ""},
    {2, 0, 0, false, "", ""},
    {3, 4, 0, false, "", ""},
    {4, kFixed4to5, 5, false, "gather", ""},
    {5, 9, 0, false, "", ""},
    {6, 1, 0, false, "", ""},
    {7, 4, 1, false, "gather", ""},
    {8, 2, 0, false, "", ""},
    {9, 1, 0, false, "", ""},
    {10, 6, 0, false, "", ""},
    {11, 5, 0, false, "", ""},
    {12, 3, 0, false, "", ""},
    {13, 5, 0, false, "", ""},
    {14, kFixed14to15, 4, false, "gather", ""},
    {15, 3, 0, false, "", ""},
    {16, 2, 0, false, "", ""},
    {17, kFixed17to18, 4, true, "gather", kWrite},
    {18, 1, 0, false, "", ""},
    {19, 2, 0, false, "", ""},
    {20, 11, 3, true, "gather", kWrite},  // kFixed20to21 and DELETE FROM jobid
    {21, 6, 1, true, "gather", kWrite},
    {22, kFixed22to23, 0, false, "gather", kMark},
    {23, 2, 0, false, "gather", kMark},
    {24, 2, 0, false, "gather", kMark},
    {25, 1, 0, false, "gather", kMark},
    {26, 1, 0, false, "gather", kMark},
    {27, 2, 0, false, "gather", kMark},
    {28, 2, 0, false, "gather", kMark},
    {29, 2, 0, false, "gather", kMark},
    {30, 0, 0, false, "gather", kMark},
    {31, kFixed31to32, 0, false, "gather ascending", kWriteRow},
};

// The events that are neither statements nor log lines.
Events bookkeeping(const Events& events) {
  // Keeps gather, mark and write events, the ones that show how ids were read and how the mark was
  // set.
  Events kept;
  for (const std::string& e : events) {
    if (e.compare(0, 2, "R ") != 0 && e.compare(0, 2, "S ") != 0 && e.compare(0, 4, "log ") != 0) {
      kept.push_back(e);
    }
  }
  return kept;
}

TEST(KnUpgradeStepsTest, EveryStepSendsItsStatementsWithAndWithoutJobs) {
  // Adding a step without a kShapes entry, or the reverse, fails here first.
  ASSERT_EQ(static_cast<size_t>(KnSchemaData::kLatest), sizeof(kShapes) / sizeof(kShapes[0]));
  for (int i = 0; i < KnSchemaData::kLatest; ++i) {
    const StepShape& s = kShapes[i];
    SCOPED_TRACE("step " + std::to_string(s.from) + " to " + std::to_string(s.from + 1));
    ASSERT_EQ(i, s.from);
    std::string gather = s.gather;
    std::string high = s.high;

    // No job: no per-job statement and no mark of our own; the runner's
    // markJobIdHigh still sees the empty list.
    RecordingRunner empty({});
    EXPECT_TRUE(KnUpgradeSteps::runStep(s.from, empty).isOk());
    EXPECT_EQ(s.reported.count, countPrefix(empty.events, "R "));
    EXPECT_EQ(0, countPrefix(empty.events, "S "));
    EXPECT_EQ(0, countPrefix(empty.events, "log "));
    Events expected;
    if (!gather.empty()) expected.push_back(gather);
    // With no jobs a write event is never expected, but a step that marks still calls
    // markJobIdHigh with an empty list.
    if (high == kMark) expected.push_back("mark [] row");
    EXPECT_EQ(expected, bookkeeping(empty.events));

    // Two jobs: the highest id is the larger one, whatever the server order.
    RecordingRunner two({300, 5});
    EXPECT_TRUE(KnUpgradeSteps::runStep(s.from, two).isOk());
    EXPECT_EQ(s.reported.count, countPrefix(two.events, "R "));
    // Step 4 with two jobs, for example, must send 10 silent statements.
    EXPECT_EQ(2 * s.perJob, countPrefix(two.events, "S "));
    EXPECT_EQ(s.logged ? 2 : 0, countPrefix(two.events, "log "));
    expected.clear();
    if (!gather.empty()) expected.push_back(gather);
    if (!high.empty()) expected.push_back(high);
    EXPECT_EQ(expected, bookkeeping(two.events));
  }
}

TEST(KnUpgradeStepsTest, StopsAtTheFirstCallThatReachesNoServer) {
  for (int from = 0; from < KnSchemaData::kLatest; ++from) {
    RecordingRunner full({300, 5});
    ASSERT_TRUE(KnUpgradeSteps::runStep(from, full).isOk());
    // Fails every call of the full run in turn, from the first to the last.
    for (int k = 1; k <= full.calls; ++k) {
      SCOPED_TRACE("step " + std::to_string(from) + " to " + std::to_string(from + 1) +
                   ", failing call " + std::to_string(k));
      RecordingRunner cut({300, 5}, k);
      EXPECT_TRUE(KnUpgradeSteps::runStep(from, cut).isStop());
      // calls equal to k shows the step made no call after the one that failed.
      EXPECT_EQ(k, cut.calls);
      // Everything up to the failing call as in the full run, nothing after.
      ASSERT_FALSE(cut.events.empty());
      // Assumes the cut run recorded no more events than the full run; a longer one would read
      // past the end of full.events.
      Events prefix(full.events.begin(), full.events.begin() + cut.events.size());
      EXPECT_EQ(prefix, cut.events);
      // The failing call is the last thing recorded: no log line after it.
      EXPECT_EQ(0, countPrefix({cut.events.back()}, "log ")) << cut.events.back();
    }
  }
}

TEST(KnUpgradeStepsTest, UnknownStepsSendNothing) {
  // Below 0, the latest version itself, and far beyond it.
  static const int cases[] = {-1, KnSchemaData::kLatest, 1000};
  for (int from : cases) {
    SCOPED_TRACE(from);
    RecordingRunner runner({300});
    // Refused, not stopped, and not even a gather is recorded.
    EXPECT_TRUE(KnUpgradeSteps::runStep(from, runner).isRefused());
    EXPECT_TRUE(runner.events.empty());
  }
}

// The statements a run sends, without the reads it repeats when resumed.
Events sent(const Events& events) {
  // Drops gather reads and log lines, which a resumed run repeats, and keeps what changes the
  // storage: statements and mark writes.
  Events out;
  for (const std::string& e : events)
    if (e.rfind("R ", 0) == 0 || e.rfind("S ", 0) == 0 || e.rfind("write", 0) == 0 ||
        e.rfind("mark", 0) == 0)
      out.push_back(e);
  return out;
}

std::vector<int> manyJobs() {
  std::vector<int> jobs;
  // The ids 7, 14, ..., 140; the eighth is 56 and the highest is 140.
  for (int j = 1; j <= 20; ++j) jobs.push_back(j * 7);
  return jobs;
}

TEST(KnUpgradeStepsTest, ProgressIsRecordedPerPositionAndAfterEveryJob) {
  RecordingRunner runner(manyJobs());
  // With 3 as the third argument, each position record is shifted by 3: the first one is "done 4".
  ASSERT_TRUE(KnUpgradeSteps::runStep(17, runner, 3).isOk());
  int positions = KnUpgradeSteps::positionCount(17);
  Events expected;
  for (const std::string& e : runner.progress)
    if (e.rfind("done ", 0) == 0) expected.push_back(e);
  ASSERT_EQ(static_cast<int>(expected.size()), positions);
  for (int p = 0; p < positions; ++p) EXPECT_EQ(expected[p], "done " + std::to_string(3 + p + 1));
  // The per-job pass records after every job.
  EXPECT_EQ(countPrefix(runner.progress, "job "), 20);
  // After its eighth job, 56, the pass records position 3 + pass, 8 jobs done and job id 56.
  EXPECT_NE(std::find(runner.progress.begin(), runner.progress.end(),
                      "job " + std::to_string(3 + positions - 2) + " 8 56"),
            runner.progress.end())
      << ::testing::PrintToString(runner.progress);
}

TEST(KnUpgradeStepsTest, AResumedStepSendsOnlyWhatWasNotRecordedAsDone) {
  RecordingRunner full(manyJobs());
  ASSERT_TRUE(KnUpgradeSteps::runStep(17, full).isOk());
  Events all = sent(full.events);
  // Each position before the pass sends exactly one entry of `all`, so skipping n positions skips
  // n statements.
  int positions = KnUpgradeSteps::positionCount(17);
  // The per-job pass is the step's last position but one (the mark follows).
  int pass = positions - 2;
  const struct {
    const char* label;
    KnStepResume resume;
    size_t skippedStatements;  // of `all`
  } cases[] = {
      {"nothing done", {0, 0, 0, {}}, 0},
      {"first statement done", {1, 0, 0, {}}, 1},
      {"all but the pass and the mark", {pass, 0, 0, {}}, static_cast<size_t>(pass)},
      // Four statements a job in this pass: three ALTERs and the jobid row.
      {"eight jobs of the pass", {pass, 8, 56, {}}, static_cast<size_t>(pass) + 8 * 4},
      {"a recorded job not where it was", {pass, 8, 57, {}}, static_cast<size_t>(pass)},
      {"all but the mark", {positions - 1, 0, 0, {}}, static_cast<size_t>(pass) + 20 * 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingRunner resumed(manyJobs());
    ASSERT_TRUE(KnUpgradeSteps::runStep(17, resumed, 0, c.resume).isOk());
    Events expected(all.begin() + c.skippedStatements, all.end());
    EXPECT_EQ(sent(resumed.events), expected);
    // The mark still knows the highest id, whatever was skipped.
    EXPECT_EQ(resumed.events.back(), full.events.back());
  }
}

TEST(KnUpgradeStepsTest, TheStatementInFlightIsNotSentAgainWhenItTookEffect) {
  // Step 23 to 24 begins with an unnamed unique index.
  const std::string index = "ALTER TABLE restriction ADD UNIQUE (address, jobid)\n";
  RecordingRunner resumed({300});
  resumed.answerTook(index);
  // A default KnStepResume starts at position 0. That is the index, which tookEffect reports as
  // already made, so it is skipped and the next statement is sent.
  ASSERT_TRUE(KnUpgradeSteps::runStep(23, resumed, 0, KnStepResume()).isOk());
  EXPECT_EQ(countPrefix(resumed.events, "R ALTER TABLE restriction ADD UNIQUE"), 0);
  EXPECT_EQ(countPrefix(resumed.events, "R ALTER TABLE restriction ENGINE=HEAP"), 1);
  // Only the statement at the resumed position is asked about.
  EXPECT_EQ(countPrefix(resumed.progress, "asked "), 1);
}

TEST(KnUpgradeStepsTest, AJobIdRowNumberedAnewIsMarkedAndNotSentAgainAfterACut) {
  // Jobs 1 and 2 write "REPLACE INTO jobid (id, serverid) VALUES (0, 0)",
  // which the server numbers anew each time; job 9's row has key 2.
  const std::string numbered = "REPLACE INTO jobid (id, serverid) VALUES (0, 0)";
  // Jobs 1 and 2 give row key 0 (id / 4), which the server numbers itself; job 9 gives 2.
  RecordingRunner full({1, 2, 9});
  ASSERT_TRUE(KnUpgradeSteps::runStep(17, full).isOk());
  // The full run marks each numbered row before sending it: two marks, both for the (0, 0) row.
  EXPECT_EQ(countPrefix(full.progress, "marked "), 2);
  EXPECT_EQ(countPrefix(full.progress, "marked " + numbered), 2);
  EXPECT_EQ(countPrefix(full.progress, "asked " + numbered), 0);  // nothing was cut
  int pass = KnUpgradeSteps::positionCount(17) - 2;
  const struct {
    const char* label;
    bool took;
    int sent;  // numbered rows the resumed run sends
  } cases[] = {{"cut after the row was written", true, 0}, {"cut before it", false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Job 1 was recorded; job 2 was in flight.
    RecordingRunner resumed({1, 2, 9});
    if (c.took) resumed.answerTook(numbered);
    // Job 1 is recorded as done (1 job, last id 1), so job 2 is the one in flight.
    ASSERT_TRUE(KnUpgradeSteps::runStep(17, resumed, 0, {pass, 1, 1, {}}).isOk());
    EXPECT_EQ(countPrefix(resumed.events, "S " + numbered), c.sent);
    // Only the job in flight is asked about, and only for its numbered row.
    EXPECT_EQ(countPrefix(resumed.progress, "asked "), 1);
    EXPECT_EQ(countPrefix(resumed.progress, "asked " + numbered), 1);
    // Job 9's row has its own key, so it is sent once whether or not the in-flight row took
    // effect.
    EXPECT_EQ(countPrefix(resumed.events, "S REPLACE INTO jobid (id, serverid) VALUES (2, 0)"), 1);
  }
}

// Which jobs of a pass a step runs itself, in order, and which it hands to
// the workers: on workers, those up to the last whose jobid row the server
// numbers anew (jobs 1 and 2 in step 17 to 18) stay in order; a resumed
// pass leaves out the first jobs recorded and those recorded apart.
TEST(KnUpgradeStepsTest, APassOnWorkersKeepsTheNumberedRowsInOrderAndResumesWhereItStood) {
  // Only jobs 1 and 2 give a row the server numbers anew (id / 4 is 0). Job 2 is the fourth, so
  // with workers 9, 1, 20 and 2 run in order and 30 and 40 go to the workers.
  const std::vector<int> jobs = {9, 1, 20, 2, 30, 40};
  const int pass = KnUpgradeSteps::positionCount(17) - 2;
  const struct {
    const char* label;
    int workers;
    KnStepResume resume;
    Events inOrder;  // the jobs' records, in order
    Events apart;    // the jobs handed to the workers
    int asked;       // numbered rows asked about after the cut (the job in flight's)
  } cases[] = {
      {"one worker", 1, {}, {"9", "1", "20", "2", "30", "40"}, {}, 0},
      {"four workers", 4, {}, {"9", "1", "20", "2"}, {"30", "40"}, 0},
      {"four workers, cut after the first two and two apart",
       4,
       {pass, 2, 1, {20, 40}},
       {"2"},
       {"30"},
       1},
      {"one worker, cut with two apart", 1, {pass, 0, 0, {9, 30}}, {"1", "20", "2", "40"}, {}, 1},
      {"four workers, the numbered rows done", 4, {pass, 4, 2, {}}, {}, {"30", "40"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingRunner runner(jobs);
    runner.workers = c.workers;
    ASSERT_TRUE(KnUpgradeSteps::runStep(17, runner, 0, c.resume).isOk());
    Events inOrder, apart;
    for (const std::string& e : runner.progress) {
      // A record reads "job position done id", so the id is the text after the last space.
      if (e.rfind("job ", 0) == 0) inOrder.push_back(e.substr(e.rfind(' ') + 1));
      if (e.rfind("apart " + std::to_string(pass) + " ", 0) == 0)
        apart.push_back(e.substr(e.rfind(' ') + 1));
    }
    EXPECT_EQ(inOrder, c.inOrder);
    EXPECT_EQ(apart, c.apart);
    // Each job that ran sent its four statements: here, or on a worker.
    for (const std::string& job : c.inOrder)
      EXPECT_EQ(countPrefix(runner.events, "S ALTER TABLE `0kinu`.`" + job + "subjob`"), 1) << job;
    for (const std::string& job : c.apart) {
      EXPECT_EQ(countPrefix(runner.events, "W ALTER TABLE `0kinu`.`" + job + "subjob`"), 1) << job;
      EXPECT_EQ(countPrefix(runner.events, "W ALTER TABLE `0kinu`.`" + job + "event`"), 1) << job;
    }
    // Three ALTERs per job. The "S ALTER TABLE `0kinu`" prefix leaves out the jobid row, and every
    // job here is below 128, so it lies in bucket 0kinu.
    EXPECT_EQ(countPrefix(runner.events, "S ALTER TABLE `0kinu`.`"), 3 * c.inOrder.size());
    EXPECT_EQ(countPrefix(runner.events, "W ALTER TABLE `0kinu`.`"), 3 * c.apart.size());
    // No worker ever sends a row the server numbers anew; those rows stay in the in-order part.
    EXPECT_EQ(countPrefix(runner.events, "W REPLACE INTO jobid (id, serverid) VALUES (0,"), 0);
    EXPECT_EQ(countPrefix(runner.progress, "asked REPLACE"), c.asked);
    // The mark knows the highest id, whatever ran where.
    EXPECT_EQ(runner.events.back(), "write 40 norow");
  }
}
