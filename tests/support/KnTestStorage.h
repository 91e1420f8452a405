#ifndef KN_TEST_STORAGE_H
#define KN_TEST_STORAGE_H

#include <functional>
#include <string>
#include <vector>

#include "support/KnTestServer.h"

// Runs SQL as root on some server; true on success, `out` receiving the
// tab-separated rows one a line, or the client's error text.
typedef std::function<bool(const std::string& sql, std::string* out)> KnSqlRunner;

// The SQL runner of a private server (which must outlive it).
KnSqlRunner knSqlOf(const KnTestServer& server);

// The per-job table suffixes a job has had since version 0.
extern const char* const kKnJobSuffixes[4];

// The bucket database of `job` in the storage "kinu".
std::string knBucketOf(int job);

// Job rows and per-job tables as the supervisor would have left them at
// `version`: in the storage itself before 5, in bucket databases from 5 on.
// False (with the client's error in `error`) when the server refused.
bool knAddJobs(const KnTestServer& server, int version, const std::vector<int>& jobs,
               std::string* error = nullptr);
bool knAddJobs(const KnSqlRunner& server, int version, const std::vector<int>& jobs,
               std::string* error = nullptr);

// The state of the storage "kinu" and its buckets that an upgrade decides,
// as text: every table with its columns in order (type, key, null, default),
// its indexes (name, uniqueness, columns in order), and the rows of
// tableversion, jobidmax, jobid, user, supervisor and master_database (where
// it stands). Two storages that an
// upgrade left alike give equal text.
std::string knStorageSnapshot(const KnTestServer& server);
std::string knStorageSnapshot(const KnSqlRunner& server);

#endif
