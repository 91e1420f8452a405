// knpasswd: enciphers a database password for kn.conf with the key in force
// (database_key_file when kn.conf names one, else the built-in key).
//
//   knpasswd PASSWORD   prints the enciphered form of PASSWORD
//   knpasswd            the same for one line read from standard input
//   knpasswd --new-key  prints the text of a fresh key file
//   knpasswd --show-key prints the key in force in key file form
//
// Put the printed form in kn.conf as database_password; the tool deciphers
// it when it connects (a plain password keeps working too).
#include <sys/random.h>

#include <cstring>
#include <iostream>
#include <string>

#include "core/base/KnEnv.h"
#include "core/base/KnString.h"
#include "core/config/KnDatabaseConfig.h"
#include "core/config/KnPasswordCipher.h"

namespace {

const char kUsage[] =
    "usage: knpasswd [PASSWORD]   encipher PASSWORD (or a line of standard input)\n"
    "       knpasswd --new-key    print a fresh key file\n"
    "       knpasswd --show-key   print the key in force\n";

void print(const KnString& text) { KnEnv::current()->print(text, true); }

int newKey() {
  unsigned char seed[64];
  if (getrandom(seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
    print("knpasswd: no random bytes to be had\n");
    return 1;
  }
  KnString seedText, keyText;
  seedText.setWipe(true);
  seedText.assign(reinterpret_cast<const char*>(seed), static_cast<int>(sizeof seed));
  std::memset(seed, 0, sizeof seed);
  if (!KnPasswordCipher::generateKeyText(seedText, &keyText)) {
    print("knpasswd: key generation failed\n");
    return 1;
  }
  print("# kn password key: name this file in kn.conf as database_key_file\n");
  print(keyText);
  return 0;
}

int encipher(const KnPasswordCipher& cipher, const KnString& password) {
  // What the tool could not use is refused here, not at every connect.
  if (const char* problem = KnPasswordCipher::passwordProblem(password)) {
    print(KnString("knpasswd: ") + problem + "; kntabledef would not accept it\n");
    return 1;
  }
  KnString setting;
  if (!cipher.encipher(password, &setting)) {
    print("knpasswd: this password cannot be enciphered\n");
    return 1;
  }
  print(setting + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 ||
      (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
    print(kUsage);
    return argc > 2 ? 1 : 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--new-key") == 0) return newKey();
  KnDatabaseConfig settings;
  KnPasswordCipher cipher;
  if (!cipher.useKeyInForce(settings)) return 1;  // the cipher logged why
  if (argc == 2 && std::strcmp(argv[1], "--show-key") == 0) {
    print(cipher.keyText());
    return 0;
  }
  KnString password;
  password.setWipe(true);
  if (argc == 2) {
    password.assign(argv[1]);
  } else {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    password.assign(line.c_str(), static_cast<int>(line.size()));
    std::fill(line.begin(), line.end(), '\0');
  }
  return encipher(cipher, password);
}
