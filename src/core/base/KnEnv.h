#ifndef KN_ENV_H
#define KN_ENV_H

#include <ctime>

#include "core/base/KnString.h"

// Every platform service the tool needs: clock, sleep, host and user names,
// thread id, well-known folders and file access. Tests install their own
// through KnEnv::setCurrent to inject faults or to make slow paths fast.
class KnEnv {
 public:
  virtual ~KnEnv() = default;

  // The environment in force: the real one unless a test installed another.
  static KnEnv* current();
  // Installs `env` (null restores the real one); returns the previous one.
  static KnEnv* setCurrent(KnEnv* env);
  // The process's real platform layer (defined with it, in KnPosixEnv.cpp).
  static KnEnv* real();

  // Broken-down local time now; false when it cannot be had.
  virtual bool localTime(struct tm* out) = 0;
  // System clock in whole seconds.
  virtual long long nowSeconds() = 0;
  // A steady clock in milliseconds, for measuring how long work takes (its
  // origin means nothing).
  virtual long long monotonicMs() = 0;
  // Pauses the calling thread.
  virtual void sleepMs(int milliseconds) = 0;
  // Host name; empty when it cannot be had.
  virtual KnString hostName() = 0;
  // The calling thread's numeric id (the kernel's thread id).
  virtual int threadId() = 0;
  // Login name of the effective user from the password database; false when
  // unknown.
  virtual bool userName(KnString* out) = 0;
  // Machine-wide data folder: $KN_SYSCONFDIR, else /etc. False when it
  // neither exists as a folder nor could be made (its parent is no folder).
  // Nothing is made here: see makeCommonDataFolder.
  virtual bool commonDataFolder(KnString* out) = 0;
  // Makes the machine-wide data folder when it is missing (its last level
  // only); false when it is not a folder afterwards.
  virtual bool makeCommonDataFolder() = 0;
  // Temporary directory ($TMPDIR, else /tmp) with one trailing '/' or '\\'
  // removed.
  virtual KnString tempDirectory() = 0;
  // Reads a whole file; false when it cannot be opened.
  virtual bool readFile(const KnString& path, KnString* out) = 0;
  // Appends bytes to a file (created when missing); false when it cannot be
  // opened.
  virtual bool appendFile(const KnString& path, const KnString& bytes) = 0;
  // True when a file (or folder) exists at the path.
  virtual bool fileExists(const KnString& path) = 0;
  // Writes bytes to standard output.
  virtual void writeOut(const char* bytes, int count) = 0;
  // Flushes standard output.
  virtual void flushOut() = 0;
  // Writes bytes to standard error, unbuffered.
  virtual void writeErr(const char* bytes, int count) = 0;
  // True when standard output is a terminal (so a line may be redrawn in
  // place); false when it goes to a pipe or a file.
  virtual bool outputIsTerminal() = 0;
  // The width of the terminal standard output goes to, in columns; 0 when
  // it is no terminal or its width is unknown.
  virtual int terminalColumns() = 0;
  // Writes `text` to standard output, then flushes when asked.
  void print(const KnString& text, bool flush = false) {
    writeOut(text.chars(), text.length());
    if (flush) flushOut();
  }
};

#endif
