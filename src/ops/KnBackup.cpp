#include "ops/KnBackup.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/base/KnEnv.h"
#include "core/base/KnProcess.h"

namespace {

const int kPollMs = 100;
// A dump told to stop gets this long before it is killed.
const int kStopGraceMs = 5000;
const char kTemporaryPrefix[] = ".kntabledef-backup-";
// mkdtemp's six characters after the prefix.
const int kPrivateSuffixLength = 6;
// In the private folder: the pid of the run that made it.
const char kOwnerFile[] = "/tool.pid";
const char kExtension[] = ".sql.gz";
// Names tried with a number before the extension, past the plain one.
const int kMaxSuffix = 999;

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

KnString program(const char* preferred, const char* other) {
  KnStringList names;
  names.append(new KnString(preferred));
  if (other != nullptr) names.append(new KnString(other));
  KnString path;
  return KnProcess::current()->findProgram(names, &path) ? path : KnString();
}

// A host address as part of a file name: letters, digits, '.' and '-'
// kept, anything else (':' of a port, '/' of a socket path) '_'.
KnString nameSafe(const KnString& text) {
  KnString out;
  for (int i = 0; i < text.length(); ++i) {
    char c = text.charAt(i);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-';
    out.append(keep ? c : '_');
  }
  return out;
}

// One child program of the backup: its output in a memory file.
class Child {
 public:
  Child() = default;
  ~Child() { KnProcess::current()->closeDescriptor(outputFd_); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Runs `argv` to its end (`passFd`, when not negative, stays open in it).
  // Empty when it ended with status 0; else what went wrong, in its own
  // words when it said any. A held signal stops it: `*signalled` gets the
  // signal.
  KnString run(const KnStringList& argv, int passFd, int* signalled) {
    KnProcess* process = KnProcess::current();
    KnString error;
    outputFd_ = process->memoryFile("kntabledef-backup-output", KnString(), &error);
    if (outputFd_ < 0) return error;
    KnSpawnRequest request;
    for (int i = 0; i < argv.count(); ++i) request.argv.append(new KnString(*argv.at(i)));
    request.outputFd = outputFd_;
    request.passFd = passFd;
    request.parentDeathSignal = SIGTERM;  // not left running when the tool is killed
    request.fileModeMask = 077;           // its files are the owner's alone
    int pid = process->spawn(request, &error);
    if (pid == 0) return error;
    int status = 0;
    while (!process->waitExit(pid, kPollMs, &status)) {
      *signalled = process->heldSignal();
      if (*signalled == 0) continue;
      process->sendSignal(pid, SIGTERM);
      if (!process->waitExit(pid, kStopGraceMs, &status)) {
        process->sendSignal(pid, SIGKILL);
        process->waitExit(pid, kStopGraceMs, &status);
      }
      return "stopped";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return KnString();
    KnString output;
    process->readDescriptor(outputFd_, &output);
    KnString said = KnBackup::programMessage(output);
    if (!said.empty()) return said;
    if (WIFSIGNALED(status)) return *argv.at(0) + " ended by signal " + KnString(WTERMSIG(status));
    return *argv.at(0) + " ended with status " + KnString(WEXITSTATUS(status));
  }

 private:
  int outputFd_ = -1;
};

}  // namespace

KnString KnBackup::programMessage(const KnString& output) {
  std::string line = lastLine(output).chars();
  size_t at = line.find("errno ");
  if (at == std::string::npos) return KnString(line.c_str());
  int number = std::atoi(line.c_str() + at + 6);
  if (number <= 0) return KnString(line.c_str());
  return KnString((line + " (" + strerror(number) + ")").c_str());
}

KnString KnBackup::fileName(const KnString& storage, int version, long long utcSeconds,
                            const KnString& host) {
  std::time_t when = static_cast<std::time_t>(utcSeconds);
  struct tm utc;
  gmtime_r(&when, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  KnString name = storage + "-v" + KnString(version) + "-" + stamp;
  if (!host.empty()) name.append("-" + nameSafe(host));
  return name + kExtension;
}

KnString KnBackup::freeName(const KnString& folder, const KnString& name) {
  KnString stem;
  int extension = static_cast<int>(strlen(kExtension));
  stem.assign(name.chars(), name.length() - extension);
  KnString candidate = name;
  for (int n = 2; n <= kMaxSuffix && KnProcess::current()->fileSize(folder + "/" + candidate) >= 0;
       ++n)
    candidate = stem + "-" + KnString(n) + kExtension;
  return candidate;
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

void KnBackup::removeAbandoned(const KnString& folder, KnStringList* removed) {
  KnProcess* process = KnProcess::current();
  KnStringList names;
  if (folder.empty() || !process->folderEntries(folder, &names)) return;
  KnString prefix(kTemporaryPrefix);
  for (int i = 0; i < names.count(); ++i) {
    const KnString& name = *names.at(i);
    if (name.length() != prefix.length() + kPrivateSuffixLength ||
        strncmp(name.chars(), kTemporaryPrefix, prefix.length()) != 0)
      continue;
    // A folder without the file is not judged: it may be one being made.
    KnString path = folder + "/" + name;
    KnString owner;
    if (!KnEnv::current()->readFile(path + kOwnerFile, &owner)) continue;
    int pid = owner.toInt();
    if (pid <= 0 || process->exists(pid)) continue;
    process->removeTree(path);
    removed->append(new KnString(path));
  }
}

KnOutcome KnBackup::make(const KnClientTarget& target, const std::vector<KnString>& databases,
                         const KnString& folder, const KnString& name, Made* made) {
  KnProcess* process = KnProcess::current();
  KnString finalPath = folder + "/" + freeName(folder, name);
  auto failed = [&](const KnString& why) {
    return KnOutcome::stop(
        KnOutcome::kUnreachable,
        "ERROR: the backup " + finalPath + " could not be made: " + why + "; nothing was changed.");
  };
  KnString dumper = program("mariadb-dump", "mysqldump");
  KnString gzip = program("gzip", nullptr);
  if (dumper.empty()) return failed("mariadb-dump is not installed");
  if (gzip.empty()) return failed("gzip is not installed");
  KnString work;
  if (!process->makePrivateFolder(folder, kTemporaryPrefix, -1, -1, &work))
    return failed("cannot make a temporary folder in " + folder);
  long long started = KnEnv::current()->monotonicMs();
  KnString dump = work + "/dump.sql";
  KnString why;
  // Names this run, so that a later run can tell whether it is gone.
  if (!KnEnv::current()->appendFile(work + kOwnerFile, KnString(process->processId()) + "\n"))
    why = "cannot write in " + work;
  int options =
      why.empty() ? process->memoryFile("kntabledef-client", optionFile(target), &why) : -1;
  int signalled = 0;
  if (why.empty()) {
    KnStringList argv;
    argv.append(new KnString(dumper));
    for (const KnString& arg : dumpArguments("/dev/fd/" + KnString(options), dump, databases))
      argv.append(new KnString(arg));
    why = Child().run(argv, options, &signalled);
  }
  process->closeDescriptor(options);
  if (why.empty()) {
    KnStringList compress;
    compress.append(new KnString(gzip));
    compress.append(new KnString("-n"));
    compress.append(new KnString(dump));
    why = Child().run(compress, -1, &signalled);
  }
  // Another run may have taken the name meanwhile: the next free one.
  for (int tries = 0; why.empty(); ++tries) {
    if (process->renameNoReplace(dump + ".gz", finalPath, &why)) break;
    if (process->fileSize(finalPath) < 0 || tries == kMaxSuffix) break;  // `why` says why
    why.clear();
    finalPath = folder + "/" + freeName(folder, name);
  }
  process->removeTree(work);
  if (signalled != 0)
    return KnOutcome::stop(KnOutcome::kSignalled + signalled,
                           "ERROR: stopped by " + KnProcess::signalName(signalled) +
                               " while backing up the storage to " + finalPath +
                               ": the partial dump was removed; nothing was changed.");
  if (!why.empty()) return failed(why);
  made->path = finalPath;
  made->bytes = process->fileSize(finalPath);
  made->milliseconds = KnEnv::current()->monotonicMs() - started;
  return KnOutcome::ok();
}
