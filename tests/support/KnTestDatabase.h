#ifndef KN_TEST_DATABASE_H
#define KN_TEST_DATABASE_H

#include "core/db/KnDatabase.h"
#include "core/db/mysql/KnMysqlConnectionFactory.h"

// A database object as the tool makes one: the settings of the kn.conf in
// force (see KnTestConfig), MySQL connections.
class KnTestDatabase : public KnDatabase {
 public:
  KnTestDatabase();
  // The MySQL factory test database objects share (one per process).
  static KnMysqlConnectionFactory& mysql();
};

#endif
