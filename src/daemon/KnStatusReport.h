#ifndef KN_STATUS_REPORT_H
#define KN_STATUS_REPORT_H

#include <string>
#include <vector>

#include "daemon/KnCatalog.h"

// Where a storage stands, as plain "name: value" lines for people and
// scripts. Only reads are sent.
class KnStatusReport {
 public:
  // One configured server and what it answered.
  struct Server {
    std::string address;  // host:port
    std::string version;  // empty when it could not be reached
  };

  KnStatusReport(KnRowSource& source, const std::string& storage, int target);

  // What was found about the hosts when some are one Galera cluster (see
  // KnDatabase::routingDescription); reported as "cluster: <text>".
  void setCluster(const std::string& text) { cluster_ = text; }
  // The lines of the report; false when no server answered.
  bool lines(const std::vector<Server>& servers, std::vector<std::string>* out);

 private:
  bool storageVersion(std::string* version);
  bool countJobsToConvert(int version, std::string* count);
  bool countBuckets(std::string* count);
  bool readOnlyAccount(std::string* account);
  bool interruptedStep(std::string* step);
  bool lockHolder(std::string* holder);

  KnRowSource& source_;
  std::string storage_;
  int target_;
  std::string cluster_;
};

#endif
