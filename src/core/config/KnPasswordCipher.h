#ifndef KN_PASSWORD_CIPHER_H
#define KN_PASSWORD_CIPHER_H

#include <gmp.h>

#include "core/base/KnBase.h"
#include "core/base/KnString.h"
#include "core/config/KnDatabaseConfig.h"

// The RSA cipher of database_password. A key is an exponent e, a modulus n
// of at most 256 bits and its primes p and q. The enciphered form is a run of
// 64-hex-digit blocks; deciphering uses the Chinese remainder theorem over
// p and q. The key in force is the built-in one unless database_key_file
// names a key file, whose text has the form that keyText() writes:
//
//   exponent 00010001
//   modulus  <hex>
//   prime1   <hex>
//   prime2   <hex>
//
// (one name and one hexadecimal value a line; '#' starts a comment line).
class KnPasswordCipher : public KnBase {
 public:
  // A cipher holding the built-in key.
  KnPasswordCipher();
  ~KnPasswordCipher() override;
  KnPasswordCipher(const KnPasswordCipher&) = delete;
  KnPasswordCipher& operator=(const KnPasswordCipher&) = delete;
  int classNumber() const override { return 901; }

  // Takes the key in force for `settings`: the key file when one is named,
  // else the built-in key. False, with a log line, when the file cannot be
  // read or is malformed; the cipher then has no key.
  bool useKeyInForce(const KnDatabaseConfig& settings);
  // Takes the key written in key-file form; false (no key) when malformed.
  bool setKeyText(const KnString& text);
  // True while the cipher holds a usable key.
  bool hasKey() const;
  // The key held, in key-file form; empty without a key.
  KnString keyText() const;

  // Deciphers a database_password setting into `password` (an empty setting
  // gives an empty password). False when there is no key, or when the
  // setting has the enciphered form (only hex digits, whole 64-digit blocks)
  // but does not decipher to a password under this key.
  bool decipher(const KnString& setting, KnString* password) const;
  // The enciphered form of `password`; false without a key or when
  // passwordProblem() names a reason.
  bool encipher(const KnString& password, KnString* setting) const;
  // Why `password` cannot travel in the enciphered form; null when it can.
  // A deciphered text holding a control byte is what a wrong key yields, so
  // the connection refuses it: such passwords are refused when enciphering.
  static const char* passwordProblem(const KnString& password);

  // Key-file text of a fresh 256-bit key drawn from `seed` (random bytes,
  // at least 32); false when the seed is too short.
  static bool generateKeyText(const KnString& seed, KnString* text);

 private:
  void clearKey();
  bool checkKey();
  bool decipherBlock(const KnString& block, KnString* hex, bool* inRange) const;

  mpz_t e_;
  mpz_t n_;
  mpz_t p_;
  mpz_t q_;
  bool hasKey_ = false;
};

#endif
