#include "ops/KnBackup.h"

#include <signal.h>
#include <sys/wait.h>

#include <ctime>

#include "core/base/KnEnv.h"
#include "core/base/KnProcess.h"

namespace {

const int kPollMs = 1000;
const char kTemporaryPrefix[] = ".kntabledef-backup-";

// An option file value: quoted, so that '#', blanks and quotes stay part of it.
KnString quotedValue(const KnString& value) {
  KnString out("\"");
  for (int i = 0; i < value.length(); ++i) {
    char c = value.charAt(i);
    if (c == '"' || c == '\\') out.append('\\');
    out.append(c);
  }
  out.append('"');
  return out;
}

// The last line of a program's output that says something.
KnString lastLine(const KnString& text) {
  int end = text.length();
  while (end > 0 && (text.charAt(end - 1) == '\n' || text.charAt(end - 1) == '\r')) --end;
  int start = end;
  while (start > 0 && text.charAt(start - 1) != '\n') --start;
  KnString line;
  line.assign(text.chars() + start, end - start);
  return line;
}

// Runs a program to its end; empty when it ended with status 0, else what
// went wrong (its last line of output when it printed one).
KnString runToEnd(const KnStringList& argv, const KnString& log) {
  KnProcess* process = KnProcess::current();
  KnSpawnRequest request;
  for (int i = 0; i < argv.count(); ++i) request.argv.append(new KnString(*argv.at(i)));
  request.outputPath = log;
  request.parentDeathSignal = SIGTERM;  // not left running when the tool is killed
  request.fileModeMask = 077;           // its files are the owner's alone
  KnString error;
  int pid = process->spawn(request, &error);
  if (pid == 0) return error;
  int status = 0;
  while (!process->waitExit(pid, kPollMs, &status)) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return KnString();
  KnString output;
  KnEnv::current()->readFile(log, &output);
  KnString said = lastLine(output);
  if (!said.empty()) return said;
  if (WIFSIGNALED(status)) return *argv.at(0) + " ended by signal " + KnString(WTERMSIG(status));
  return *argv.at(0) + " ended with status " + KnString(WEXITSTATUS(status));
}

KnString program(const char* preferred, const char* other) {
  KnStringList names;
  names.append(new KnString(preferred));
  if (other != nullptr) names.append(new KnString(other));
  KnString path;
  return KnProcess::current()->findProgram(names, &path) ? path : KnString();
}

}  // namespace

KnString KnBackup::fileName(const KnString& storage, int version, long long utcSeconds) {
  std::time_t when = static_cast<std::time_t>(utcSeconds);
  struct tm utc;
  gmtime_r(&when, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return storage + "-v" + KnString(version) + "-" + stamp + ".sql.gz";
}

KnString KnBackup::optionFile(const KnClientTarget& target) {
  KnString text("[client]\n");
  text.append("user=" + quotedValue(target.user) + "\n");
  text.append("password=" + quotedValue(target.password) + "\n");
  if (!target.socket.empty()) {
    text.append("protocol=SOCKET\nsocket=" + quotedValue(target.socket) + "\n");
  } else {
    text.append("protocol=TCP\nhost=" + quotedValue(target.host) + "\n");
    text.append("port=" + KnString(target.port) + "\n");
  }
  text.setWipe(true);
  return text;
}

std::vector<KnString> KnBackup::dumpArguments(const KnString& options, const KnString& result,
                                              const std::vector<KnString>& databases) {
  // The option file must come first; it is the only one read.
  std::vector<KnString> args = {
      "--defaults-file=" + options,      "--single-transaction",    "--skip-routines", "--hex-blob",
      "--default-character-set=utf8mb4", "--result-file=" + result, "--databases"};
  for (const KnString& database : databases) args.push_back(database);
  return args;
}

KnOutcome KnBackup::make(const KnClientTarget& target, const std::vector<KnString>& databases,
                         const KnString& folder, const KnString& name, Made* made) {
  KnProcess* process = KnProcess::current();
  KnString finalPath = folder + "/" + name;
  auto failed = [&](const KnString& why) {
    return KnOutcome::stop(
        KnOutcome::kUnreachable,
        "ERROR: the backup " + finalPath + " could not be made: " + why + "; nothing was changed.");
  };
  if (process->fileSize(finalPath) >= 0) return failed("a file of that name exists");
  KnString dumper = program("mariadb-dump", "mysqldump");
  KnString gzip = program("gzip", nullptr);
  if (dumper.empty()) return failed("mariadb-dump is not installed");
  if (gzip.empty()) return failed("gzip is not installed");
  KnString work;
  if (!process->makePrivateFolder(folder, kTemporaryPrefix, -1, -1, &work))
    return failed("cannot make a temporary folder in " + folder);
  long long started = KnEnv::current()->monotonicMs();
  KnString options = work + "/client.cnf";
  KnString dump = work + "/dump.sql";
  KnString why;
  if (!KnEnv::current()->appendFile(options, optionFile(target))) why = "cannot write " + options;
  KnStringList argv;
  argv.append(new KnString(dumper));
  for (const KnString& arg : dumpArguments(options, dump, databases))
    argv.append(new KnString(arg));
  if (why.empty()) why = runToEnd(argv, work + "/dump.log");
  KnStringList compress;
  compress.append(new KnString(gzip));
  compress.append(new KnString("-n"));
  compress.append(new KnString(dump));
  if (why.empty()) why = runToEnd(compress, work + "/gzip.log");
  if (why.empty()) process->renameNoReplace(dump + ".gz", finalPath, &why);
  process->removeTree(work);
  if (!why.empty()) return failed(why);
  made->path = finalPath;
  made->bytes = process->fileSize(finalPath);
  made->milliseconds = KnEnv::current()->monotonicMs() - started;
  return KnOutcome::ok();
}
