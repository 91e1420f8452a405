#ifndef KN_OUTCOME_H
#define KN_OUTCOME_H

#include "core/base/KnString.h"

// What an operation came to, as a value that reads straight through:
//  - ok: it went through;
//  - refused: it was not done, the message says why, and the run goes on;
//  - stop: the run must end with `status` (the process exit status), after
//    the message has been said.
// Only the driver turns a stop into the exit status.
class KnOutcome {
 public:
  // Exit statuses a stop carries.
  // The run did not start: a bad command line, --help, a failed folder
  // query or unusable settings.
  static constexpr int kNotStarted = 1;
  static constexpr int kUnreachable = 2;  // no database server could be reached
  static constexpr int kDrift = 4;        // --check found differences
  static constexpr int kLocked = 3;       // another run holds the storage
  // A run stopped by a signal (SIGINT, SIGTERM, SIGHUP) ends with this plus
  // the signal's number, as a process the signal ended would.
  static constexpr int kSignalled = 128;

  static KnOutcome ok() { return KnOutcome(Kind::kOk, 0, KnString()); }
  static KnOutcome refused(const KnString& message) {
    return KnOutcome(Kind::kRefused, 0, message);
  }
  static KnOutcome stop(int status, const KnString& message) {
    return KnOutcome(Kind::kStop, status, message);
  }

  bool isOk() const { return kind_ == Kind::kOk; }
  bool isRefused() const { return kind_ == Kind::kRefused; }
  bool isStop() const { return kind_ == Kind::kStop; }
  // The exit status of a stop; 0 otherwise.
  int status() const { return status_; }
  // Why it was refused or stopped; empty when it went through.
  const KnString& message() const { return message_; }

 private:
  enum class Kind { kOk, kRefused, kStop };
  KnOutcome(Kind kind, int status, const KnString& message)
      : kind_(kind), status_(status), message_(message) {}

  Kind kind_;
  int status_;
  KnString message_;
};

#endif
