#ifndef KN_SCRATCH_PLACE_H
#define KN_SCRATCH_PLACE_H

#include <memory>
#include <string>

#include "core/db/KnDatabase.h"
#include "inspect/KnCatalog.h"
#include "inspect/KnDatabaseRows.h"

// Where the tool builds what it compares a storage with (a fresh build of
// its version in a scratch database, empty copies of tables to try changes
// on), chosen so that the work leaves no trace that replicates:
//
//  - a server that writes no binary log and may take changes (an
//    independent server, a data folder's engine, a Galera cluster through
//    its writer): that server, through the run's own connections, as always;
//  - a primary (binary log on) whose account may switch binary logging off
//    for its session: a connection of its own to that server with
//    sql_log_bin = 0, so nothing reaches the binary log and no replica
//    applies it;
//  - a replica, a read-only host, or a primary whose account may not do
//    that: no server of the storage's at all, but a private engine of the
//    tool's own on a fresh temporary folder (as a data folder is served),
//    started with the server's character set.
//
// The same server normalises types and defaults as the storage's did, so
// the first two give exactly its answers; the private engine is the local
// MariaDB server program, whose answers match when it is the same release.
class KnScratchPlace {
 public:
  // For the target `database` reaches now (its focus, else its first
  // target).
  explicit KnScratchPlace(KnDatabase& database);
  ~KnScratchPlace();
  KnScratchPlace(const KnScratchPlace&) = delete;
  KnScratchPlace& operator=(const KnScratchPlace&) = delete;

  // Chooses the place and opens it. False when none can be had (problem()
  // says why) or when the storage's server did not answer (problem() empty).
  bool open();
  // The scratch work's statements; valid after open().
  KnRowSource& rows();
  // True when the place is the storage's own server (its tables can be
  // named from the scratch work).
  bool besideStorage() const { return side_ == nullptr || sideOnStorage_; }
  // Where the work goes, for the log: "127.0.0.1:3300 without binary
  // logging", "the tool's private engine".
  const std::string& description() const { return description_; }
  const std::string& problem() const { return problem_; }

 private:
  int targetHost() const;
  // A session of its own on the storage's server with binary logging off;
  // false when the account may not (or it did not answer: `reached`).
  bool openUnlogged(int host, bool* reached);
  bool openEngine(int host);

  KnDatabase& database_;
  std::unique_ptr<KnDatabaseHost> side_;
  std::unique_ptr<KnRowSource> sideRows_;
  KnDatabaseRows sessionRows_;
  bool sideOnStorage_ = false;
  std::string description_;
  std::string problem_;
};

#endif
