#ifndef KN_HOST_STATE_H
#define KN_HOST_STATE_H

#include <string>
#include <vector>

#include "inspect/KnCatalog.h"
#include "inspect/KnRunHistory.h"
#include "schema/KnProgressTable.h"

// What one host's storage stands at, read through a row source that reaches
// that host alone: where the storage work stands, the jobs to convert, the
// read-only account, the lock. Statements name the storage and ask
// information_schema first, so a host that lacks a table refuses (and logs)
// nothing, and nothing needs to be selected. A run compares its hosts with
// these readings before each phase of its work; --status prints them.
// Every read answers false when the host did not answer.
class KnHostState {
 public:
  KnHostState(KnRowSource& source, const std::string& storage);

  // Where the storage work stands.
  struct Storage {
    bool exists = false;       // the storage database
    int tables = 0;            // its tables but the progress record
    bool versioned = false;    // it has the table tableversion
    int version = 0;           // its highest row (0 without one)
    bool interrupted = false;  // a progress record stands
    KnProgressTable::Place place;
  };
  bool readStorage(Storage* out);
  // The jobs the conversion would take, ascending; `converting` is false
  // (and `ids` empty) when the column job.dbversion does not exist yet.
  bool readUnconverted(bool* converting, std::vector<int>* ids);
  // Every job of the storage (0 without the table job).
  bool countJobs(int* count);
  // The storage's MEMORY tables, by name.
  bool readMemoryTables(std::vector<std::string>* names);
  // The bucket databases of the storage.
  bool readBuckets(std::vector<std::string>* names);
  // The read-only account: its hosts (none: it is missing) and whether
  // every one has a password.
  struct Account {
    std::vector<std::string> hosts;
    bool passwords = true;
    // What the account reading needs when it may not read the accounts
    // ("needs SELECT on mysql.user"); empty when it could.
    std::string unknown;
  };
  bool readAccount(Account* account);
  // The same for people: "%, localhost (no password)", or "missing".
  bool readAccount(std::string* account);
  static std::string describe(const Account& account);
  // Who holds the storage lock ("connection 12 from localhost", or the lock
  // row's owner on a Galera cluster; empty when it is free).
  bool readLockHolder(bool cluster, std::string* holder);
  // The newest run of the history that changed the storage into `run`;
  // `any` false when none did (or the tool's history does not exist yet);
  // `unknown` says what an account that may not read the history needs.
  bool readLastRun(bool* any, KnRunHistory::Run* run, std::string* unknown = nullptr);

  // What a phase of a run compares across its hosts: hosts with equal keys
  // need the same work; `text` tells it in the log.
  struct Reading {
    std::string key;
    std::string text;
  };
  // Detection, construction and the upgrade steps.
  bool storageReading(Reading* out);
  // The per-job conversion.
  bool conversionReading(Reading* out);
  // The read-only account (its hosts and the server's host name).
  bool accountReading(Reading* out);
  // Erase: the storage's databases.
  bool databasesReading(Reading* out);
  // Repair: the storage's tables and jobs.
  bool repairReading(Reading* out);

  // What a storage reading says: "no storage", "an empty storage", "version
  // 31", each with ", cut in <where>" when a progress record stands.
  static std::string describe(const Storage& storage);

 private:
  // The first column of the first row of `sql` into `value` (`none` when
  // there is no row).
  bool first(const std::string& sql, std::string* value, const std::string& none = "0");
  bool count(const std::string& sql, int* value);
  bool readPlace(Storage* out);
  bool readColumn(const std::string& sql, std::vector<std::string>* values);

  KnRowSource& source_;
  std::string storage_;
};

#endif
