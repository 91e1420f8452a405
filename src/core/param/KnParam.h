#ifndef KN_PARAM_H
#define KN_PARAM_H

#include "core/base/KnBase.h"
#include "core/base/KnString.h"
#include "core/base/KnStringList.h"
#include "core/param/KnOptionList.h"

// Command-line parser: named options of four kinds, typed after one or more
// dashes and matched by exact name or unique prefix. Keeps the text of the
// first problem found; prints nothing itself. "help" and "version" are
// always declared first; after a valid parse request() tells the caller
// that one of them was given.
class KnParam : public KnBase {
 public:
  // A routine called for "help" or "version".
  typedef void (*Callback)();
  // What a valid parse asks of the caller.
  enum Request {
    kRun,      // neither "help" nor "version" was given
    kHelp,     // "help" was given (its callback has run)
    kVersion,  // "version" was given without "help" (its callback has run)
  };

  // Declares the flags "help" and "version", in that order.
  KnParam();
  KnParam(const KnParam&) = delete;
  KnParam& operator=(const KnParam&) = delete;
  // Releases the positional arguments and the options.
  ~KnParam() override;
  int classNumber() const override { return 81; }

  // Appends a flag (kind 1).
  void addFlag(const KnString& name);
  // Appends a text option (kind 2): the next argument, verbatim.
  void addText(const KnString& name);
  // Appends an integer option (kind 3): digits and '-' only.
  void addInteger(const KnString& name);
  // Appends an adjustment option (kind 4): a number, or '+'/'-' and a number.
  void addAdjustment(const KnString& name);
  // Appends an optional count (kind 5): the next argument is its value when
  // it is one or more digits; otherwise it stands alone, like a flag.
  void addOptionalCount(const KnString& name);
  // Routine called when "help" was given (null: none).
  void setHelpCallback(Callback callback) { help_ = callback; }
  // Routine called when "version" was given and "help" was not (null: none).
  void setVersionCallback(Callback callback) { version_ = callback; }

  // Parses v[1] .. v[n-1] (v[0] is the program name). False with the error
  // text set on the first problem. After a valid parse that saw "help" or
  // "version", calls its callback and says so in request().
  bool parse(int count, const char* const* vector);
  // The same for main's argument vector.
  bool parse(int count, char** vector);
  // The message of the last failed parse.
  const KnString& errorText() const { return error_; }
  // What the last valid parse asks of the caller.
  Request request() const { return request_; }

  // True when an option of exactly that name is declared.
  bool hasOption(const KnString& name) const;
  // False when no such option; else copies its given flag out.
  bool flag(const KnString& name, bool& out) const;
  // False when no such option or not given; else copies its value out.
  bool text(const KnString& name, KnString& out) const;
  // False when no such option or not given; else its value's decimal number.
  bool integer(const KnString& name, int& out) const;
  // False when no such option, not given or empty. Else sign '+' or '-' and
  // the number after it, or sign '=' and the whole value's number.
  bool adjustment(const KnString& name, int& out, char& sign) const;
  // Number of positional arguments.
  int argumentCount() const { return positionalCount_; }
  // Positional argument at index; the program name when out of range.
  const KnString& argument(int index) const;
  // v[0] of the last parse.
  const KnString& programName() const { return programName_; }
  // The declared options, in order.
  const KnOptionList& options() const { return options_; }
  // "help: <program> -<name> -<name> ... " and a line end.
  void printSummary() const;
  // "help: <program>" and a line end, then "\t-<name>" per line.
  void printSummaryLines() const;

 private:
  enum MatchResult { kNoMatch, kAmbiguous, kMatched };

  void declare(int kind, const KnString& name);
  KnOption* find(const KnString& name) const;
  MatchResult match(const KnString& typed, KnOption** found) const;
  bool optionPass(const KnStringList& args);
  bool takeValue(KnOption* option, const KnString& argument, const KnStringList& args, int& i);
  void setAmbiguous(const KnString& argument, const KnString& typed);
  void keepPositional(const KnStringList& args, int from);
  Request helpOrVersion() const;

  KnString programName_;
  KnOptionList options_;
  KnString* positional_ = nullptr;
  int positionalCount_ = 0;
  KnString error_;
  Callback help_ = nullptr;
  Callback version_ = nullptr;
  Request request_ = kRun;
};

#endif
