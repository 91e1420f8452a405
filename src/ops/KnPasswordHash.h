#ifndef KN_PASSWORD_HASH_H
#define KN_PASSWORD_HASH_H

#include "core/base/KnString.h"

// Password hashes the database server accepts in place of a password, so a
// password never has to travel in a statement.
class KnPasswordHash {
 public:
  // The server's native hash: "*" and the upper-case hexadecimal
  // SHA1(SHA1(password)); empty for an empty password.
  static KnString nativeHash(const KnString& password);
};

#endif
