#ifndef KN_HOST_PROBE_H
#define KN_HOST_PROBE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config/KnDatabaseConfig.h"
#include "core/db/cluster/KnHostIdentity.h"
#include "core/db/link/KnConnectionFactory.h"
#include "core/db/link/KnDatabaseHost.h"
#include "inspect/KnCatalog.h"

// Asks every listed host at once, each on a thread and a connection of its
// own with a short timeout (KnDatabaseHost::quickPatience), so that a list
// of many hosts, some of which do not answer at all, is read within
// seconds. Built on the calling thread; every connection is closed when it
// goes. With one host (or a data folder's engine) it is asked on the calling
// thread.
class KnHostProbe {
 public:
  // What one listed host answered.
  struct Host {
    std::string address;  // as people name it (host:port, its socket, a data folder)
    std::string version;  // the server's version; empty when it did not answer
    std::string failure;  // why it did not answer ("did not answer: ...", "refused the login ...")
    KnHostIdentity identity;  // who it is
  };

  // The hosts of `settings` (or its data folder's engine), through `factory`.
  KnHostProbe(std::shared_ptr<const KnDatabaseConfig> settings, KnConnectionFactory& factory);
  ~KnHostProbe();
  KnHostProbe(const KnHostProbe&) = delete;
  KnHostProbe& operator=(const KnHostProbe&) = delete;

  // Connects to every host, reading its server version and, with several
  // hosts, who it is.
  void identify();
  const std::vector<Host>& hosts() const { return hosts_; }
  // Runs `read` for each host of `which` (indices of hosts()), at once,
  // through a row source that reaches that host alone. A host for which
  // `read` answers false did not answer: its failure is kept.
  void readEach(const std::vector<int>& which,
                const std::function<bool(int host, KnRowSource& rows)>& read);

 private:
  // Runs `work` for each index of `which` on threads of their own (inline
  // for one), and waits for them.
  static void atOnce(const std::vector<int>& which, const std::function<void(int)>& work);
  // Keeps why the host at `index` did not answer.
  void keepFailure(int index);

  std::vector<std::unique_ptr<KnDatabaseHost>> connections_;
  std::vector<Host> hosts_;
  KnString user_;
};

#endif
