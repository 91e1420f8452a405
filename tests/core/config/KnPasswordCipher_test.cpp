/*
 * Checks the password cipher used for database settings. It covers the shape of the built-in key,
 * deciphering of fixed blocks, round trips, the passwords encipher refuses, and the rejection of
 * malformed key texts. It also covers deterministic key generation and the key file chosen through
 * database_key_file. A key text is lines of a name and a hex value; tests read the built-in one
 * through keyText and build broken variants from it by one text replacement. Each test makes its
 * own cipher.
 */
#include "core/config/KnPasswordCipher.h"

#include <gtest/gtest.h>

#include <string>

#include "core/config/KnDatabaseConfig.h"
#include "support/KnTestConfig.h"
#include "support/KnTestEnv.h"

namespace {

// Hex text of the built-in modulus exactly as keyText prints it, 64 digits or 256 bits; tests
// search for it and replace parts of it.
const char kBuiltinModulus[] = "b85869dc997abb9a781322af66dcf39430fd472921024a12d0da762bce338a1b";

// Puts decipher's result into *ok and returns the text, so a table case checks both in one call;
// the text comes back whatever the result.
KnString deciphered(const KnPasswordCipher& cipher, const char* setting, bool* ok) {
  KnString out;
  *ok = cipher.decipher(setting, &out);
  return out;
}

TEST(KnPasswordCipher, BuiltinKeyHasA256BitModulusAnd128BitPrimes) {
  KnPasswordCipher cipher;
  ASSERT_TRUE(cipher.hasKey());
  std::string text = cipher.keyText().chars();
  EXPECT_NE(text.find("exponent 00010001\n"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("modulus ") + kBuiltinModulus + "\n"), std::string::npos) << text;
  // Primes of 32 hex digits each.
  for (const char* name : {"prime1 ", "prime2 "}) {
    size_t at = text.find(name);
    ASSERT_NE(at, std::string::npos) << name;
    size_t end = text.find('\n', at);
    // Counts the digits between the name and the newline: a "prime1 " line with 32 digits gives
    // end - at = 39, and the 7-byte name leaves 32. With no newline, end is npos and the
    // difference is far from 32.
    EXPECT_EQ(end - at - std::string(name).size(), 32u) << name;
  }
}

// Blocks computed independently as m^e mod n under the built-in key.
TEST(KnPasswordCipher, DeciphersKnownBlocks) {
  static const struct {
    const char* label;
    const char* setting;
    const char* password;
    bool ok;
  } cases[] = {
      {"one block", "b3637117c219987a7d1a65b3c9ad8a40db41979516be4313c2a34982520e3327", "abc",
       true},
      {"upper-case digits", "B3637117C219987A7D1A65B3C9AD8A40DB41979516BE4313C2A34982520E3327",
       "abc", true},
      {"zero bytes dropped", "a1a8be809763b44f7117d140f7e706ba71adda61880c0a4ea4ba830d34f3cf7b",
       "AB", true},
      {"two blocks",
       "b3637117c219987a7d1a65b3c9ad8a40db41979516be4313c2a34982520e3327"
       "aa6f726db6793aaf16f446702e17b0b9756c7e965a06a39b41ed1a99bd3706b7",
       "abcvexpa", true},
      {"empty setting", "", "", true},
      // Bad input: the enciphered form that does not decipher.
      {"block above the modulus",
       "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", nullptr, false},
      {"zero block", "0000000000000000000000000000000000000000000000000000000000000000", nullptr,
       false},
  };
  KnPasswordCipher cipher;
  for (const auto& c : cases) {
    bool ok = false;
    KnString password = deciphered(cipher, c.setting, &ok);
    EXPECT_EQ(ok, c.ok) << c.label;
    // Failing cases carry no expected text, so only the result flag is checked for them.
    if (c.password != nullptr) {
      EXPECT_STREQ(password.chars(), c.password) << c.label;
    }
  }
}

TEST(KnPasswordCipher, RoundTripsPasswords) {
  static const char* const passwords[] = {
      "vexpa",
      "x",
      "pass word with blanks",
      "quote'and\"double",
      "\xc3\xa9t\xc3\xa9 utf-8",
      // 31 bytes fill one block exactly; 32 and 70 need more.
      "0123456789012345678901234567890",
      "01234567890123456789012345678901",
      "a much longer password that spans three whole blocks of the cipher!!",
  };
  KnPasswordCipher cipher;
  for (const char* password : passwords) {
    KnString setting;
    ASSERT_TRUE(cipher.encipher(password, &setting)) << password;
    // Each block is 64 hex digits. By the note above, 31 bytes give one block and 32 bytes give
    // two, 128 digits.
    EXPECT_EQ(setting.length() % 64, 0) << password;
    KnString back;
    EXPECT_TRUE(cipher.decipher(setting, &back)) << password;
    EXPECT_STREQ(back.chars(), password) << password;
  }
}

TEST(KnPasswordCipher, PlainPasswordIsNotTakenForEnciphered) {
  // Not the enciphered form: deciphering gives something, and succeeds, so
  // the connection goes on to try the setting as written.
  KnPasswordCipher cipher;
  for (const char* plain : {"vexpa", "secret", "12345678"}) {
    KnString out;
    // decipher answers true even for text that was never enciphered, so its result alone cannot
    // tell the two forms apart; only the differing output shows it.
    EXPECT_TRUE(cipher.decipher(plain, &out)) << plain;
    EXPECT_STRNE(out.chars(), plain) << plain;
  }
}

TEST(KnPasswordCipher, RefusesWhatCannotBeEnciphered) {
  KnPasswordCipher cipher;
  KnString withZero;
  // assign with an explicit length keeps the middle zero byte, which a char* argument would end
  // the text at.
  withZero.assign("a\0b", 3);
  KnString setting;
  EXPECT_FALSE(cipher.encipher(withZero, &setting));
  // Empty text, a tab, a line feed and DEL each get a non-null problem text and make encipher
  // fail.
  for (const char* refused : {"", "tab\there", "line\nfeed", "del\x7f"}) {
    EXPECT_NE(KnPasswordCipher::passwordProblem(refused), nullptr) << refused;
    EXPECT_FALSE(cipher.encipher(refused, &setting)) << refused;
  }
  // Multi-byte UTF-8 and a tilde pass, so bytes above 0x7f are not refused along with DEL.
  EXPECT_EQ(KnPasswordCipher::passwordProblem("\xc3\xa9t\xc3\xa9 ~"), nullptr);
}

TEST(KnPasswordCipher, MalformedKeyTextsLeaveNoKey) {
  KnPasswordCipher builtin;
  std::string good = builtin.keyText().chars();
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each broken text is the built-in one with a single change: a commented-out line, a non-hex
  // digit, a misspelt name, a third word, a repeated name, an altered last modulus digit, an even
  // exponent, or a composite prime with its modulus recomputed.
  static const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"missing prime", replaced("prime2 ", "# prime2 ")},
      {"not hex", replaced("exponent 00010001", "exponent 0001000g")},
      {"unknown name", replaced("exponent", "exponant")},
      {"third word", replaced("exponent 00010001", "exponent 00010001 00")},
      {"twice", good + "prime1 e68cc38cae86497f2b9aea17c4e78377\n"},
      {"modulus not p*q",
       replaced(kBuiltinModulus, std::string(kBuiltinModulus).replace(63, 1, "d"))},
      {"even exponent", replaced("exponent 00010001", "exponent 00010002")},
      // p + 2 is divisible by 3; the modulus is made to match it.
      {"not prime",
       replaced("prime1 e68cc38cae86497f2b9aea17c4e78377",
                "prime1 e68cc38cae86497f2b9aea17c4e78379")
           .replace(good.find(kBuiltinModulus), 64,
                    "b85869dc997abb9a781322af66dcf395ca6123fad265bbc0839f2ce90340e915")},
  };
  // A fresh cipher per case. A rejected text leaves no key at all, not the built-in one, so both
  // decipher of a known good block and encipher fail.
  for (const auto& c : cases) {
    KnPasswordCipher cipher;
    EXPECT_FALSE(cipher.setKeyText(c.text.c_str())) << c.label;
    EXPECT_FALSE(cipher.hasKey()) << c.label;
    KnString out;
    EXPECT_FALSE(
        cipher.decipher("b3637117c219987a7d1a65b3c9ad8a40db41979516be4313c2a34982520e3327", &out))
        << c.label;
    EXPECT_FALSE(cipher.encipher("x", &out)) << c.label;
  }
  KnPasswordCipher cipher;
  // Comment lines starting with '#' and blank lines before the key lines are accepted.
  EXPECT_TRUE(cipher.setKeyText(("# comment\n\n" + good).c_str()));
}

// The same seed gives equal key texts and another seed a different one. A 5-byte seed is refused,
// while the 33-byte and longer seeds here pass.
TEST(KnPasswordCipher, GeneratedKeysAreUsableAndFollowTheSeed) {
  KnString seed("0123456789abcdef0123456789abcdef!");
  KnString first, second, other;
  ASSERT_TRUE(KnPasswordCipher::generateKeyText(seed, &first));
  ASSERT_TRUE(KnPasswordCipher::generateKeyText(seed, &second));
  ASSERT_TRUE(
      KnPasswordCipher::generateKeyText(KnString("another seed of at least 32 bytes"), &other));
  EXPECT_TRUE(first == second);
  EXPECT_FALSE(first == other);
  EXPECT_FALSE(KnPasswordCipher::generateKeyText(KnString("short"), &other));

  KnPasswordCipher cipher;
  ASSERT_TRUE(cipher.setKeyText(first));
  KnString setting, back;
  ASSERT_TRUE(cipher.encipher("under a new key", &setting));
  EXPECT_TRUE(cipher.decipher(setting, &back));
  EXPECT_STREQ(back.chars(), "under a new key");
  // The built-in key does not read it.
  KnPasswordCipher builtin;
  EXPECT_FALSE(builtin.decipher(setting, &back) && back == KnString("under a new key"));
}

// useKeyInForce reads database_key_file from the settings. With none it keeps the built-in key
// silently; with a good file it takes that key. With a malformed or unreadable file it answers
// false, holds no key and prints an ERROR line ending in the path.
TEST(KnPasswordCipher, KeyFileNamedInTheSettingsReplacesTheBuiltinKey) {
  KnTestEnv env;
  KnString keyText;
  ASSERT_TRUE(KnPasswordCipher::generateKeyText(KnString("seed for the key file test, 32+ bytes"),
                                                &keyText));
  KnTestConfig config("");
  std::string keyFile = config.writeFile("kn.key", keyText.chars());
  std::string badFile = config.writeFile("bad.key", "exponent 3\n");

  static const struct {
    const char* label;
    std::string file;  // "" : no database_key_file
    bool ok;
    const char* line;
  } cases[] = {
      {"built-in", "", true, nullptr},
      {"key file", keyFile, true, nullptr},
      {"malformed", badFile, false, "ERROR: malformed database key file: "},
      {"missing", config.folder() + "/none.key", false,
       "ERROR: unable to read database key file: "},
  };
  for (const auto& c : cases) {
    env.clear();
    // The settings file is rewritten before KnDatabaseConfig is built, so each case's settings
    // read that case's text.
    config.write(c.file.empty() ? "" : "database_key_file = " + c.file + "\n");
    KnDatabaseConfig settings;
    KnPasswordCipher cipher;
    EXPECT_EQ(cipher.useKeyInForce(settings), c.ok) << c.label;
    EXPECT_EQ(cipher.hasKey(), c.ok) << c.label;
    if (c.line != nullptr) {
      EXPECT_TRUE(env.hasLine(c.line + c.file)) << c.label << "\n" << env.output();
    } else {
      EXPECT_EQ(env.output(), "") << c.label;
    }
    if (c.ok) {
      KnString expected = c.file.empty() ? KnPasswordCipher().keyText() : keyText;
      EXPECT_TRUE(cipher.keyText() == expected) << c.label;
    }
  }
}

}  // namespace
