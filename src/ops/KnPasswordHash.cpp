/*
 * Computes the server's native password hash with nettle's SHA-1: the password's digest is hashed
 * again, and the 20-byte result is written as 40 upper-case hexadecimal digits after '*'.
 */
#include "ops/KnPasswordHash.h"

#include <nettle/sha1.h>

#include <cstring>

KnString KnPasswordHash::nativeHash(const KnString& password) {
  if (password.empty()) return KnString();
  uint8_t first[SHA1_DIGEST_SIZE];
  uint8_t second[SHA1_DIGEST_SIZE];
  struct sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, static_cast<size_t>(password.length()),
              reinterpret_cast<const uint8_t*>(password.chars()));
  sha1_digest(&ctx, sizeof first, first);
  sha1_init(&ctx);
  sha1_update(&ctx, sizeof first, first);
  sha1_digest(&ctx, sizeof second, second);
  std::memset(first, 0, sizeof first);
  static const char digits[] = "0123456789ABCDEF";
  KnString hash("*");
  for (uint8_t byte : second) {
    // Each byte gives two digits, high nibble first: 0xA7 becomes "A7".
    hash.append(digits[byte >> 4]);
    hash.append(digits[byte & 15]);
  }
  return hash;
}
