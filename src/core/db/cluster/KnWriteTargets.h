#ifndef KN_WRITE_TARGETS_H
#define KN_WRITE_TARGETS_H

#include <string>
#include <vector>

#include "core/db/cluster/KnHostIdentity.h"

// Whether the listed hosts offer somewhere a run may write, judged from what
// each host said about itself (see KnHostIdentity), before a run changes
// anything. A run writes to primaries and independent servers (a Galera
// cluster through one Synced member); it never writes to a replica or a
// read-only host, whatever its account may do there, and it does not start
// while a listed replica's replication stands stopped on an error (the run's
// changes would never reach it).
class KnWriteTargets {
 public:
  // `hosts`: one record per listed host, in listed order.
  explicit KnWriteTargets(std::vector<KnHostIdentity> hosts);

  // The ERROR line that refuses a changing run, ending in `nothing` ("nothing
  // was changed"); empty when the run may go on. Hosts that could not be
  // asked are left to the run's own checks, unless none could be.
  std::string refusal(const std::string& nothing) const;
  // A WARNING line for each listed replica that is not replicating now
  // (stopped by someone, not on an error): it takes the run's changes only
  // once it replicates again.
  std::vector<std::string> warnings() const;
  // True when no listed host could be asked.
  bool noneAnswered() const;

 private:
  // The hosts that may take changes (see KnClusterMap).
  bool anyWritable() const;

  std::vector<KnHostIdentity> hosts_;
};

#endif
