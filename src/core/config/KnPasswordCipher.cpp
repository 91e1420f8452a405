/*
 * Enciphers and deciphers database passwords with an RSA key held as four GMP integers: the
 * exponent, the modulus and the modulus's two prime factors. Every key enters through setKeyText,
 * whether it is the built-in one, a key file's or a generated one; setKeyText parses "name hex"
 * lines and hands the numbers to checkKey, and any failure clears the key and leaves hasKey_
 * false. encipher cuts the password into byte chunks that stay below the modulus and writes each
 * chunk as a 64-digit hex block. decipher reverses this block by block with the Chinese remainder
 * theorem. Both need a key in force first, and the intermediate texts are marked to be wiped.
 */
#include "core/config/KnPasswordCipher.h"

#include <cstring>

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"

namespace {

// 64 hex digits hold 256 bits, the largest modulus checkKey accepts, so every ciphertext below the
// modulus fits one block.
const int kBlockDigits = 64;  // hex digits of one enciphered block
const int kMaxModulusBits = 256;
const int kMinModulusBits = 128;

// The built-in key. The primes are kept scrambled: four filler characters
// sit at kFillerPositions of each 36-character text and are removed when the
// key is put together.
const char kBuiltinExponent[] = "00010001";
const char kBuiltinModulus[] = "b85869dc997abb9a781322af66dcf39430fd472921024a12d0da762bce338a1b";
const char* const kScrambledPrimes[2] = {
    "e68cfc38cae860497f2b9abea17c4e7d8377",
    "ccb17ee68d8b13b8d6d96215b5e9a863af7d",
};
// unscramble steps through these positions in order, so they must ascend; dropping 4 of 36
// characters leaves 32 hex digits, the width kKeyLines gives each prime.
const int kFillerPositions[4] = {4, 13, 22, 31};

// Names of the key-file lines, in the order keyText() writes them, with the
// number of hex digits each value is padded to.
const struct {
  const char* name;
  // The widths match the sizes generateKeyText produces: 8 digits for the 32-bit exponent field,
  // 64 for a 256-bit modulus and 32 for each 128-bit prime.
  int digits;
} kKeyLines[4] = {{"exponent", 8}, {"modulus", 64}, {"prime1", 32}, {"prime2", 32}};

// Errors are written only when the error debug bit is on; otherwise the caller's false result is
// the only sign.
void logError(const KnString& text) {
  if (debugBit(KnDebug::kErrorBit)) logStream().line(text);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The empty text counts as not hex, so an empty key value or setting is refused here.
bool allHex(const KnString& text) {
  for (int i = 0; i < text.length(); ++i)
    if (hexValue(text.charAt(i)) < 0) return false;
  return !text.empty();
}

// The filler counter advances only when the index reaches the next listed position, so each listed
// position is skipped once.
KnString unscramble(const char* scrambled) {
  KnString out;
  out.setWipe(true);
  int filler = 0;
  for (int i = 0; scrambled[i] != 0; ++i) {
    if (filler < 4 && i == kFillerPositions[filler]) {
      ++filler;
      continue;
    }
    out.append(scrambled[i]);
  }
  return out;
}

// Lower-case hex of `value`, left-padded with zeros to `digits`.
KnString paddedHex(const mpz_t value, int digits) {
  // GMP's mpz_get_str needs room for a possible minus sign and the terminating NUL beyond
  // mpz_sizeinbase.
  size_t size = mpz_sizeinbase(value, 16) + 2;
  char* text = new char[size];
  mpz_get_str(text, 16, value);
  KnString out;
  out.setWipe(true);
  // Example: 0x10001 padded to 8 gives strlen 5 and 3 zeros, so "00010001"; a value longer than
  // `digits` is kept whole, not cut.
  for (int pad = digits - static_cast<int>(std::strlen(text)); pad > 0; --pad) out.append('0');
  out.append(text);
  // The buffer is zeroed before it is freed so the key digits do not stay in released memory.
  std::memset(text, 0, size);
  delete[] text;
  return out;
}

// Splits one key-file line into name and value; false for a line that is
// neither blank, a comment, nor "name value".
bool splitKeyLine(const KnString& line, KnString* name, KnString* value) {
  // `target` moves from name to value at the first blank after a name, then to null after the
  // value; "a b c" fails at "c".
  KnString* target = name;
  for (int i = 0; i < line.length(); ++i) {
    char c = line.charAt(i);
    bool blank = c == ' ' || c == '\t' || c == '\r';
    if (blank) {
      if (target == name && !name->empty())
        target = value;
      else if (target == value && !value->empty())
        target = nullptr;
      continue;
    }
    if (target == nullptr) return false;  // a third word
    target->append(c);
  }
  // A blank line (both empty) or a full pair passes; a name with no value fails.
  return name->empty() == value->empty();
}

}  // namespace

// The built-in key is put through setKeyText like any file, so it must pass checkKey before
// hasKey_ is set.
KnPasswordCipher::KnPasswordCipher() {
  mpz_inits(e_, n_, p_, q_, nullptr);
  KnString text;
  text.setWipe(true);
  text.append("exponent ").append(kBuiltinExponent).append("\nmodulus ").append(kBuiltinModulus);
  text.append("\nprime1 ").append(unscramble(kScrambledPrimes[0]));
  text.append("\nprime2 ").append(unscramble(kScrambledPrimes[1])).append("\n");
  setKeyText(text);
}

// The numbers are zeroed before GMP releases their storage.
KnPasswordCipher::~KnPasswordCipher() {
  clearKey();
  mpz_clears(e_, n_, p_, q_, nullptr);
}

void KnPasswordCipher::clearKey() {
  mpz_set_ui(e_, 0);
  mpz_set_ui(n_, 0);
  mpz_set_ui(p_, 0);
  mpz_set_ui(q_, 0);
  hasKey_ = false;
}

bool KnPasswordCipher::hasKey() const { return hasKey_; }

// With no key file, a temporary built-in cipher's keyText is reused; if that key failed, its text
// is empty and setKeyText returns false.
bool KnPasswordCipher::useKeyInForce(const KnDatabaseConfig& settings) {
  const KnString& path = settings.keyFile();
  if (path.empty()) {
    KnPasswordCipher builtin;
    return setKeyText(builtin.keyText());
  }
  KnString text;
  text.setWipe(true);
  if (!KnEnv::current()->readFile(path, &text)) {
    clearKey();
    logError("ERROR: unable to read database key file: " + path);
    return false;
  }
  if (!setKeyText(text)) {
    logError("ERROR: malformed database key file: " + path);
    return false;
  }
  return true;
}

bool KnPasswordCipher::setKeyText(const KnString& text) {
  clearKey();
  mpz_ptr targets[4] = {e_, n_, p_, q_};
  bool seen[4] = {false, false, false, false};
  KnString line;
  line.setWipe(true);
  for (int i = 0; i <= text.length(); ++i) {
    char c = text.charAt(i);  // 0 past the end closes the last line
    if (c != '\n' && c != 0) {
      line.append(c);
      continue;
    }
    KnString name, value;
    value.setWipe(true);
    bool comment = line.charAt(0) == '#';
    bool split = comment || splitKeyLine(line, &name, &value);
    line.clear();
    if (!split) return false;
    if (comment || name.empty()) continue;
    int which = -1;
    for (int k = 0; k < 4; ++k)
      if (name == KnString(kKeyLines[k].name)) which = k;
    // An unknown name, a repeated name or a non-hex value rejects the whole text, not just the
    // line.
    if (which < 0 || seen[which] || !allHex(value)) return false;
    if (mpz_set_str(targets[which], value.chars(), 16) != 0) return false;
    seen[which] = true;
  }
  // All four lines are required; a text that lacks any of them leaves no key.
  for (bool s : seen)
    if (!s) return false;
  return checkKey();
}

bool KnPasswordCipher::checkKey() {
  mpz_t product, phi, p1, q1, g;
  mpz_inits(product, phi, p1, q1, g, nullptr);
  mpz_mul(product, p_, q_);
  mpz_sub_ui(p1, p_, 1);
  mpz_sub_ui(q1, q_, 1);
  mpz_mul(phi, p1, q1);
  mpz_gcd(g, e_, phi);
  int bits = static_cast<int>(mpz_sizeinbase(n_, 2));
  // The conditions are: n = p·q with p ≠ q, both probably prime after 25 rounds, a modulus of 128
  // to 256 bits, 1 < e < φ, and gcd(e, φ) = 1 so that the inverse decipher needs exists.
  bool good = mpz_cmp(product, n_) == 0 && mpz_cmp(p_, q_) != 0 && mpz_probab_prime_p(p_, 25) > 0 &&
              mpz_probab_prime_p(q_, 25) > 0 && bits >= kMinModulusBits &&
              bits <= kMaxModulusBits && mpz_cmp_ui(e_, 1) > 0 && mpz_cmp(e_, phi) < 0 &&
              mpz_cmp_ui(g, 1) == 0;
  mpz_clears(product, phi, p1, q1, g, nullptr);
  if (!good) clearKey();
  hasKey_ = good;
  return good;
}

// The lines come out in kKeyLines order and padded, so the text reads back through setKeyText;
// without a key the text is empty.
KnString KnPasswordCipher::keyText() const {
  KnString text;
  text.setWipe(true);
  if (!hasKey_) return text;
  mpz_srcptr values[4] = {e_, n_, p_, q_};
  for (int k = 0; k < 4; ++k) {
    text.append(kKeyLines[k].name).append(' ');
    text.append(paddedHex(values[k], kKeyLines[k].digits)).append('\n');
  }
  return text;
}

// Deciphers one block into its hex text (8 digits per 32-bit word, no
// leading zero words, "0" for zero). `inRange` tells whether the block's
// value was below the modulus, as every genuine block is.
bool KnPasswordCipher::decipherBlock(const KnString& block, KnString* hex, bool* inRange) const {
  KnString digits;
  digits.setWipe(true);
  for (int i = 0; i < block.length(); ++i)
    if (hexValue(block.charAt(i)) >= 0) digits.append(block.charAt(i));
  mpz_t c, d, phi, p1, q1, dp, dq, m1, m2, pinv, h;
  mpz_inits(c, d, phi, p1, q1, dp, dq, m1, m2, pinv, h, nullptr);
  // If no hex digit is left, c stays 0 and the block deciphers to "0".
  if (!digits.empty()) mpz_set_str(c, digits.chars(), 16);
  *inRange = mpz_cmp(c, n_) < 0;
  mpz_sub_ui(p1, p_, 1);
  mpz_sub_ui(q1, q_, 1);
  mpz_mul(phi, p1, q1);
  // d exists because checkKey required gcd(e, φ) = 1.
  mpz_invert(d, e_, phi);
  mpz_mod(dp, d, p1);
  mpz_mod(dq, d, q1);
  mpz_mod(m1, c, p_);
  mpz_powm(m1, m1, dp, p_);
  mpz_mod(m2, c, q_);
  mpz_powm(m2, m2, dq, q_);
  // Adding q keeps m2 − m1 non-negative; the mod q that follows gives the same h either way.
  if (mpz_cmp(m2, m1) < 0) mpz_add(m2, m2, q_);
  mpz_invert(pinv, p_, q_);
  mpz_sub(h, m2, m1);
  mpz_mul(h, h, pinv);
  mpz_mod(h, h, q_);
  mpz_mul(h, h, p_);
  mpz_add(m1, m1, h);  // m = m1 + p * h
  if (mpz_sgn(m1) == 0) {
    hex->append('0');
  } else {
    int digitsOfM = static_cast<int>(mpz_sizeinbase(m1, 16));
    // Padding to a multiple of 8 digits keeps byte pairs aligned: 0x616263 has 6 digits and
    // becomes "00616263", and the zero byte is dropped later.
    hex->append(paddedHex(m1, (digitsOfM + 7) / 8 * 8));
  }
  mpz_clears(c, d, phi, p1, q1, dp, dq, m1, m2, pinv, h, nullptr);
  return true;
}

bool KnPasswordCipher::decipher(const KnString& setting, KnString* password) const {
  password->clear();
  password->setWipe(true);
  // An empty setting is an empty password and succeeds even with no key.
  if (setting.empty()) return true;
  if (!hasKey_) return false;
  KnString hex;
  hex.setWipe(true);
  bool allInRange = true;
  for (int start = 0; start < setting.length(); start += kBlockDigits) {
    int count = setting.length() - start < kBlockDigits ? setting.length() - start : kBlockDigits;
    KnString block;
    block.setWipe(true);
    block.assign(setting.chars() + start, count);
    bool inRange = true;
    decipherBlock(block, &hex, &inRange);
    allInRange = allInRange && inRange;
  }
  // Two characters a byte; other characters and a missing last one count 0.
  for (int i = 0; i < hex.length(); i += 2) {
    int high = hexValue(hex.charAt(i));
    int low = hexValue(hex.charAt(i + 1));
    int byte = (high < 0 ? 0 : high) * 16 + (low < 0 ? 0 : low);
    // Dropping zero bytes removes the padding that decipherBlock adds; passwordProblem refuses a
    // zero byte in any case.
    if (byte == 0) continue;
    password->append(static_cast<char>(byte));
  }
  // Only a setting of whole 64-digit hex blocks is judged as enciphered; any other setting is
  // returned as deciphered garbage with true.
  bool looksEnciphered = setting.length() % kBlockDigits == 0 && allHex(setting);
  if (!looksEnciphered) return true;  // a plain password: the written form is tried too
  return allInRange && passwordProblem(*password) == nullptr;
}

// Bytes of 0x80 and above are allowed; only control bytes and DEL are refused.
const char* KnPasswordCipher::passwordProblem(const KnString& password) {
  if (password.empty()) return "the password is empty";
  for (int i = 0; i < password.length(); ++i) {
    unsigned char byte = static_cast<unsigned char>(password.charAt(i));
    if (byte < 0x20 || byte == 0x7f)
      return "the password holds a control character (such as a tab or a zero byte)";
  }
  return nullptr;
}

bool KnPasswordCipher::encipher(const KnString& password, KnString* setting) const {
  setting->clear();
  if (!hasKey_) return false;
  // Each block carries as many bytes as stay below the modulus.
  int chunk = (static_cast<int>(mpz_sizeinbase(n_, 2)) - 1) / 8;
  if (passwordProblem(password) != nullptr) return false;
  mpz_t m, c;
  mpz_inits(m, c, nullptr);
  for (int start = 0; start < password.length(); start += chunk) {
    int count = password.length() - start < chunk ? password.length() - start : chunk;
    // The bytes are read big-endian, one byte per word; a 40-byte password gives chunks of 31 and
    // 9 bytes, so 128 hex digits.
    mpz_import(m, count, 1, 1, 1, 0, password.chars() + start);
    mpz_powm(c, m, e_, n_);
    setting->append(paddedHex(c, kBlockDigits));
  }
  mpz_set_ui(m, 0);
  mpz_clears(m, c, nullptr);
  return true;
}

bool KnPasswordCipher::generateKeyText(const KnString& seed, KnString* text) {
  text->clear();
  // Seeds shorter than 32 bytes are refused; the same seed always yields the same key, because the
  // generator is seeded only from it.
  if (seed.length() < 32) return false;
  gmp_randstate_t state;
  gmp_randinit_mt(state);
  mpz_t seedValue, e, p, q, n, pm1;
  mpz_inits(seedValue, e, p, q, n, pm1, nullptr);
  mpz_import(seedValue, seed.length(), 1, 1, 1, 0, seed.chars());
  gmp_randseed(state, seedValue);
  mpz_set_ui(e, 0x10001);
  mpz_ptr primes[2] = {p, q};
  do {
    for (mpz_ptr prime : primes) {
      do {
        mpz_urandomb(prime, state, 128);
        mpz_setbit(prime, 127);
        // Each prime is at least 3·2^126, so the product is at least 9·2^252, above 2^255.
        mpz_setbit(prime, 126);  // two top bits: the product has 256 bits
        mpz_nextprime(prime, prime);
        mpz_sub_ui(pm1, prime, 1);
      } while (mpz_sizeinbase(prime, 2) != 128 || mpz_divisible_p(pm1, e));
    }
    mpz_mul(n, p, q);
  } while (mpz_cmp(p, q) == 0 || mpz_sizeinbase(n, 2) != 256);
  KnPasswordCipher cipher;
  KnString keyText;
  keyText.setWipe(true);
  mpz_srcptr values[4] = {e, n, p, q};
  for (int k = 0; k < 4; ++k)
    keyText.append(kKeyLines[k].name)
        .append(' ')
        .append(paddedHex(values[k], kKeyLines[k].digits))
        .append('\n');
  // The generated text is checked through a fresh cipher before it is handed out; on failure
  // `text` stays empty.
  bool good = cipher.setKeyText(keyText);
  if (good) text->assign(keyText);
  // The primes are zeroed before GMP frees them.
  mpz_set_ui(p, 0);
  mpz_set_ui(q, 0);
  mpz_clears(seedValue, e, p, q, n, pm1, nullptr);
  gmp_randclear(state);
  return good;
}
