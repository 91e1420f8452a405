/*
 * Adds to the test server helpers that run the mariadb command-line client against host() and
 * port(). They list and drop the non-system databases and the kinu_readonly accounts, test a
 * login, and run statements as another user. resume restarts the server on its directory through
 * the project's kn-mariadb.sh start script and succeeds only if running() then reports it up.
 */
#include "support/KnToolServer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support/KnTestText.h"

std::vector<std::string> KnToolServer::userDatabases() const {
  return rows(
      "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME NOT IN"
      " ('mysql', 'information_schema', 'performance_schema', 'sys', 'kntabledef_lock')");
}

void KnToolServer::wipe() const {
  // The tool's own database too (its history of runs), so tests start afresh.
  std::string drops = "DROP DATABASE IF EXISTS kntabledef_lock;";
  // Names are backquoted, so names with dashes or reserved words still drop; all statements are
  // joined into one sql() call.
  for (const std::string& db : userDatabases()) drops += "DROP DATABASE `" + db + "`;";
  // Each host row of kinu_readonly is a separate account, so each one gets its own DROP USER.
  for (const std::string& host : rows("SELECT Host FROM mysql.user WHERE User = 'kinu_readonly'"))
    drops += "DROP USER 'kinu_readonly'@'" + host + "';";
  if (!drops.empty()) sql(drops);
}

bool KnToolServer::canLogin(const std::string& user, const std::string& password) const {
  std::string command = "mariadb --no-defaults -h " + host() + " -P " + std::to_string(port()) +
                        " -u '" + user + "' --password=\"" + password +
                        "\" -e 'SELECT 1' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool KnToolServer::sqlAs(const std::string& user, const std::string& statements,
                         std::string* output) const {
  // The file names carry the process id, so test processes sharing dir() do not overwrite each
  // other's input and output.
  std::string base = dir() + "/as-" + std::to_string(getpid());
  {
    std::ofstream in(base + ".in", std::ios::binary);
    in << statements << "\n";
  }
  std::string command = "mariadb --no-defaults --protocol=tcp -h " + host() + " -P " +
                        std::to_string(port()) + " -u '" + user + "' -N -B <'" + base + ".in' >'" +
                        base + ".out' 2>&1";
  // The statements reach the client on standard input from a file, so their quotes need no shell
  // escaping. -N -B prints rows tab-separated without headers, and 2>&1 puts the client's error
  // text in the same file.
  int status = std::system(command.c_str());
  *output = knReadFile(base + ".out");
  std::remove((base + ".in").c_str());
  std::remove((base + ".out").c_str());
  // The files are read and removed before the status is checked, so output holds the text on
  // success and on failure alike.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool KnToolServer::resume() {
  std::string command = "KN_DB_HOST='" + host() + "' KN_DB_PORT=" + std::to_string(port()) +
                        " KN_DB_DIR='" + dir() +
                        "' bash '" KN_SOURCE_DIR "/scripts/kn-mariadb.sh' start >/dev/null 2>&1";
  return std::system(command.c_str()) == 0 && running();
}
