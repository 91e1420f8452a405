/*
 * Parses a command line against declared options, each kept as a KnOption the option list owns.
 * optionPass walks the arguments and matches each dash argument to an option by exact name or
 * unique prefix. It takes and checks a value where the kind needs one. The first argument without
 * a leading dash, or one that reads as a number, ends option processing; it and every later
 * argument are kept as positional. A successful pass then lets help or version pick the request,
 * and the accessors read values by exact name.
 */
#include "core/param/KnParam.h"

#include <cstdlib>

#include "core/base/KnEnv.h"

namespace {

// True when t is a prefix of name (equal names included).
bool isPrefix(const KnString& t, const KnString& name) {
  // An empty t is a prefix of every name, but match still rejects it because the match length
  // stays 0.
  if (t.length() > name.length()) return false;
  for (int i = 0; i < t.length(); ++i)
    if (t.charAt(i) != name.charAt(i)) return false;
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Kind 3: not empty (checked apart), every byte a digit or '-'.
bool integerChars(const KnString& value) {
  for (int i = 0; i < value.length(); ++i)
    if (!isDigit(value.charAt(i)) && value.charAt(i) != '-') return false;
  return true;
}

// Kind 4: one byte must be a digit; longer, an optional leading '+' or '-'
// followed by a text that reads as a number.
bool adjustmentValid(const KnString& value) {
  // A lone byte cannot be a bare sign: '+' fails and '7' passes. '+5' passes as a sign followed by
  // "5", which reads as a number.
  if (value.length() == 1) return isDigit(value.charAt(0));
  char first = value.charAt(0);
  if (first == '+' || first == '-') {
    KnString rest;
    rest.assign(value.chars() + 1, value.length() - 1);
    return rest.isNumber();
  }
  return value.isNumber();
}

// Kind 5: one or more digits.
bool isCount(const KnString& value) {
  if (value.empty()) return false;
  for (int i = 0; i < value.length(); ++i)
    if (!isDigit(value.charAt(i))) return false;
  return true;
}

}  // namespace

// Declared first, help and version come first in every match walk and summary, and helpOrVersion
// can rely on both existing.
KnParam::KnParam() {
  addFlag("help");
  addFlag("version");
}

KnParam::~KnParam() { delete[] positional_; }

void KnParam::addOptionalCount(const KnString& name) { declare(KnOption::kOptionalCount, name); }

void KnParam::declare(int kind, const KnString& name) {
  KnOption* option = new KnOption(kind, name);
  // When the list refuses the option it is deleted here, so the list owns only what it accepted.
  if (!options_.append(option)) delete option;
}

void KnParam::addFlag(const KnString& name) { declare(KnOption::kFlag, name); }
void KnParam::addText(const KnString& name) { declare(KnOption::kText, name); }
void KnParam::addInteger(const KnString& name) { declare(KnOption::kInteger, name); }
void KnParam::addAdjustment(const KnString& name) { declare(KnOption::kAdjustment, name); }

bool KnParam::parse(int count, char** vector) {
  return parse(count, const_cast<const char* const*>(vector));
}

bool KnParam::parse(int count, const char* const* vector) {
  programName_.clear();
  // A missing argv leaves the program name empty and no arguments; null entries become empty
  // strings.
  if (count > 0 && vector != nullptr) programName_.assign(vector[0]);
  KnStringList args;
  for (int i = 1; i < count && vector != nullptr; ++i)
    args.append(new KnString(vector[i] != nullptr ? vector[i] : ""));
  return optionPass(args);
}

bool KnParam::optionPass(const KnStringList& args) {
  delete[] positional_;
  // One slot more than the arguments, so the array is never zero length and can hold every
  // argument as positional.
  positional_ = new KnString[args.count() + 1];
  positionalCount_ = 0;
  // Reset first, so a failed pass leaves kRun rather than an earlier help or version request.
  request_ = kRun;
  int i = 0;
  while (i < args.count()) {
    const KnString& a = *args.at(i);
    // The first positional argument ends option processing for good.
    if (a.charAt(0) != '-' || a.isNumber()) break;
    ++i;
    // Any number of leading dashes is stripped: '-name', '--name' and '---name' all look up
    // 'name'.
    int dashes = 0;
    while (a.charAt(dashes) == '-') ++dashes;
    KnString typed;
    typed.assign(a.chars() + dashes, a.length() - dashes);
    KnOption* option = nullptr;
    MatchResult result = match(typed, &option);
    if (result == kNoMatch) {
      error_ = KnString("ERROR: unknown option ") + a + "\n";
      return false;
    }
    if (result == kAmbiguous) {
      setAmbiguous(a, typed);
      return false;
    }
    // A missing or rejected value returns before markGiven, so the option stays not given.
    if (option->takesValue() && !takeValue(option, a, args, i)) return false;
    // An optional count takes the next argument only when it is all digits: '-verbose 2 file'
    // stores "2" and leaves 'file' positional.
    if (option->kind() == KnOption::kOptionalCount && i < args.count() && isCount(*args.at(i)))
      option->setValue(*args.at(i++));
    option->markGiven();
  }
  keepPositional(args, i);
  request_ = helpOrVersion();
  return true;
}

// Walks the options in order keeping a best prefix match and a tie count;
// an exact name wins at once.
KnParam::MatchResult KnParam::match(const KnString& typed, KnOption** found) const {
  KnOption* best = nullptr;
  int bestLength = 0;
  int ties = 0;
  for (int k = 0; k < options_.count(); ++k) {
    KnOption* option = options_.at(k);
    int u = isPrefix(typed, option->name()) ? typed.length() : 0;
    // Every prefix match has length typed.length(), so any two prefix matches tie. With options
    // help, version, verbose and typed 'ver': help gives 0 and bumps ties while nothing matches,
    // version gives 3 and resets ties, verbose gives 3 again and makes ties 1, so the result is
    // kAmbiguous.
    if (u == bestLength) ++ties;
    // An exact name wins even after a tie: typed 'ver' with options 'verbose' then 'ver' stops at
    // 'ver' with ties cleared.
    if (option->name() == typed) {
      best = option;
      bestLength = u;
      ties = 0;
      break;
    }
    if (u > bestLength) {
      best = option;
      bestLength = u;
      ties = 0;
    }
  }
  // Checked before ties, so a name that matches nothing is unknown even though the options walked
  // past bumped ties.
  if (bestLength == 0) return kNoMatch;
  if (ties > 0) return kAmbiguous;
  *found = best;
  return kMatched;
}

void KnParam::setAmbiguous(const KnString& argument, const KnString& typed) {
  error_ = KnString("ERROR: ambiguous option '") + argument + "'\n\tcould be:\n";
  for (int k = 0; k < options_.count(); ++k) {
    const KnString& name = options_.at(k)->name();
    if (isPrefix(typed, name)) error_.append("\t\t-").append(name).append("\n");
  }
}

// Takes args[i] as the value of `option` (typed as `argument`) and checks
// it by kind; `i` moves past it.
bool KnParam::takeValue(KnOption* option, const KnString& argument, const KnStringList& args,
                        int& i) {
  if (i >= args.count()) {
    error_ = KnString("ERROR: parameter '") + argument + "' missing input\n";
    return false;
  }
  const KnString& value = *args.at(i++);
  // An integer must be non-empty with only digits and '-'; an adjustment goes through
  // adjustmentValid; text takes any value.
  if (option->kind() == KnOption::kInteger) {
    if (value.empty()) {
      error_ = KnString("ERROR: option expects an integer '") + argument + "'";
      return false;
    }
    if (!integerChars(value)) {
      error_ = KnString("ERROR: parameter '") + value + "' is not an integer\n";
      return false;
    }
  } else if (option->kind() == KnOption::kAdjustment) {
    if (value.empty()) {
      error_ = KnString("ERROR: parameter '") + argument + "' is blank\n";
      return false;
    }
    if (!adjustmentValid(value)) {
      error_ = KnString("ERROR: parameter '") + argument + "' is not an integer\n";
      return false;
    }
  }
  option->setValue(value);
  return true;
}

void KnParam::keepPositional(const KnStringList& args, int from) {
  for (int k = from; k < args.count(); ++k) positional_[positionalCount_++] = *args.at(k);
}

// Help is checked before version, so when both are given only help's callback runs, and it runs
// during parse.
KnParam::Request KnParam::helpOrVersion() const {
  bool given = false;
  if (flag("help", given) && given) {
    if (help_ != nullptr) help_();
    return kHelp;
  }
  if (flag("version", given) && given) {
    if (version_ != nullptr) version_();
    return kVersion;
  }
  return kRun;
}

KnOption* KnParam::find(const KnString& name) const {
  for (int k = 0; k < options_.count(); ++k)
    if (options_.at(k)->name() == name) return options_.at(k);
  return nullptr;
}

bool KnParam::hasOption(const KnString& name) const { return find(name) != nullptr; }

bool KnParam::flag(const KnString& name, bool& out) const {
  KnOption* option = find(name);
  // False only for an undeclared name; otherwise out tells whether the flag was given.
  if (option == nullptr) return false;
  out = option->given();
  return true;
}

bool KnParam::text(const KnString& name, KnString& out) const {
  KnOption* option = find(name);
  // Out is left unchanged when the option is undeclared or was not given.
  if (option == nullptr || !option->given()) return false;
  out = option->value();
  return true;
}

bool KnParam::integer(const KnString& name, int& out) const {
  KnOption* option = find(name);
  if (option == nullptr || !option->given()) return false;
  out = option->value().toInt();
  return true;
}

bool KnParam::adjustment(const KnString& name, int& out, char& sign) const {
  KnOption* option = find(name);
  // Sign is '+' or '-' for a relative value and '=' for an absolute one: "-3" gives '-' and 3, "7"
  // gives '=' and 7.
  if (option == nullptr || !option->given() || option->value().empty()) return false;
  const KnString& value = option->value();
  char first = value.charAt(0);
  if (first == '+' || first == '-') {
    KnString rest;
    rest.assign(value.chars() + 1, value.length() - 1);
    sign = first;
    out = rest.toInt();
  } else {
    sign = '=';
    out = value.toInt();
  }
  return true;
}

const KnString& KnParam::argument(int index) const {
  // An index out of range, negative ones included, returns the program name.
  if (index < 0 || index >= positionalCount_) return programName_;
  return positional_[index];
}

void KnParam::printSummary() const {
  KnString line = KnString("help: ") + programName_ + " ";
  for (int k = 0; k < options_.count(); ++k)
    line.append('-').append(options_.at(k)->name()).append(' ');
  line.append('\n');
  KnEnv::current()->print(line, true);
}

void KnParam::printSummaryLines() const {
  KnString lines = KnString("help: ") + programName_ + "\n";
  for (int k = 0; k < options_.count(); ++k)
    lines.append("\t-").append(options_.at(k)->name()).append('\n');
  KnEnv::current()->print(lines, true);
}
