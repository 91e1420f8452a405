#ifndef KN_SCRATCH_DATABASE_H
#define KN_SCRATCH_DATABASE_H

#include <string>
#include <vector>

#include "inspect/KnCatalog.h"

// A scratch database beside the storage, for work that builds something
// aside to compare with it (the expected side of --check). It is named
// `<storage>_check_<suffix>` and held by a server lock of its own for as
// long as it exists, so a database of that form whose lock is free was
// left by a run that was killed: the next scratch database of the storage,
// and every run that changes the storage, drop such abandoned ones (each
// taken under its lock first, so one in use is never touched).
//
// While the scratch database exists, SIGINT, SIGTERM and SIGHUP are held
// (KnProcess::holdSignals): the work goes on to the drop, and the signal
// acts right after it. A run killed outright leaves it to the next run.
class KnScratchDatabase {
 public:
  // Nothing is sent yet. `suffix` keeps two at once apart (a process id).
  KnScratchDatabase(KnRowSource& source, const std::string& storage, const std::string& suffix);
  // Drops the database when it is still there.
  ~KnScratchDatabase();
  KnScratchDatabase(const KnScratchDatabase&) = delete;
  KnScratchDatabase& operator=(const KnScratchDatabase&) = delete;

  const std::string& name() const { return name_; }
  // Drops the storage's abandoned scratch databases, takes this one's lock
  // and creates it, empty. False when no server answered, or when the
  // server refused (problem() then says why).
  bool create();
  // Drops it and lets its lock go, then lets a signal held meanwhile act.
  // False when no server answered.
  bool drop();
  // Why create() was refused; empty when it was not.
  const std::string& problem() const { return problem_; }

  // `<storage>_check_<suffix>`.
  static std::string nameFor(const std::string& storage, const std::string& suffix);
  // The server lock that marks the scratch database `name` in use (at most
  // 64 characters, as servers allow).
  static std::string lockName(const std::string& name);
  // Drops the scratch databases of `storage` whose lock is free; their names
  // go to `dropped`. False when no server answered.
  static bool dropAbandoned(KnRowSource& source, const std::string& storage,
                            std::vector<std::string>* dropped);

 private:
  KnRowSource& source_;
  std::string storage_;
  std::string name_;
  std::string problem_;
  bool locked_ = false;
  bool created_ = false;
  bool holding_ = false;
};

#endif
