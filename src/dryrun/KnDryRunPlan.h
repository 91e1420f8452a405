#ifndef KN_DRY_RUN_PLAN_H
#define KN_DRY_RUN_PLAN_H

#include <map>
#include <string>
#include <vector>

#include "core/base/KnString.h"

// What the storage would be had a dry run's printed statements been sent:
// the few facts that a real run's later reads depend on. A dry run sends its
// reads to the server, which still stands as before the run; a read whose
// answer the printed statements would have changed is answered here, from
// the server's answer (or none) and the statements printed so far:
//
//   read                           answered from
//   SHOW DATABASES                 databases created or dropped by the script
//   SHOW TABLES                    tables created, dropped or renamed by it
//   SELECT version FROM            the rows the script wrote into tableversion
//     tableversion (and its
//     resume check, COUNT(*))
//   SELECT id FROM job ...         no rows once the script created `job`; the
//                                  conversion's dbversion read asks for every
//                                  job once the script added `dbversion`
//
// Every other read goes to the server as it stands: the tool reads nothing
// else that its own statements change before it reads it.
class KnDryRunPlan {
 public:
  // How a read is answered.
  struct Read {
    bool fromPlan = false;  // false: the read goes to the server as it stands
    KnString serverQuery;   // fromPlan: what the server is asked first; empty: nothing
  };

  // Takes the effect of a statement the script holds (changing or "use").
  void record(const KnString& statement);
  // The database that statements without a database name refer to.
  const KnString& selectedDatabase() const { return selected_; }
  // True unless the script created or dropped the database: the server's
  // copy (if any) is the one the script works on.
  bool onServer(const KnString& database) const;

  // How to answer the read `statement`.
  Read readFor(const KnString& statement) const;
  // The plan's answer to a read that readFor gave to it: column 0 of each
  // row, given the rows (column 0) the server gave to its server query.
  std::vector<std::string> answer(const KnString& statement,
                                  const std::vector<std::string>& serverRows) const;

 private:
  // The version rows of a tableversion the script wrote into.
  struct Versions {
    bool touched = false;
    bool known = false;  // rows are all the rows; else: rows added to the server's
    std::vector<int> rows;
  };
  struct Database {
    enum class Origin { kServer, kCreated, kDropped };
    Origin origin = Origin::kServer;
    bool listed = false;  // made sure of by CREATE DATABASE IF NOT EXISTS
    // true: created by the script; false: dropped by it; absent: as on the server.
    std::map<std::string, bool> tables;
    Versions versions;
    bool dbversionAdded = false;
  };

  // The kinds of reads the plan answers.
  enum class ReadKind {
    kNone,
    kDatabases,
    kTables,
    kVersions,
    kVersionCount,
    kJobIds,
    kUnconverted
  };

  Database& database(const std::string& name);
  const Database* find(const std::string& name) const;
  // True when the script created `table` (false: dropped it, or the database);
  // `known` false when the server's copy decides.
  bool tableState(const std::string& db, const std::string& table, bool* known) const;
  void createDatabase(const std::string& name, bool ifNotExists);
  void dropDatabase(const std::string& name);
  void createTable(const std::string& db, const std::string& table);
  void dropTable(const std::string& db, const std::string& table);
  static ReadKind kindOf(const std::string& statement);
  bool planAnswers(ReadKind kind) const;
  std::vector<int> versionRows(const std::vector<std::string>& serverRows) const;

  std::map<std::string, Database> databases_;
  KnString selected_;
};

#endif
