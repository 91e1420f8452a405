/*
 * Classifies server error numbers for the schema run. A fixed table maps read-only and privilege
 * errors to the kind that stops a run, a second list marks errors meaning the change is already in
 * place, and why() turns a refusal's kind into the text of its ERROR line.
 */
#include "core/db/link/KnRefusal.h"

namespace {

struct CodeKind {
  unsigned code;
  KnRefusal::Kind kind;
};

// Searched in order by kindOf; a code missing here, including every alreadyDone code, yields
// kNone.
const CodeKind kCodes[] = {
    {1290, KnRefusal::Kind::kReadOnly},   // ER_OPTION_PREVENTS_STATEMENT (--read-only)
    {1836, KnRefusal::Kind::kReadOnly},   // ER_READ_ONLY_MODE
    {1792, KnRefusal::Kind::kReadOnly},   // ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION
    {1044, KnRefusal::Kind::kPrivilege},  // ER_DBACCESS_DENIED_ERROR
    {1142, KnRefusal::Kind::kPrivilege},  // ER_TABLEACCESS_DENIED_ERROR
    {1143, KnRefusal::Kind::kPrivilege},  // ER_COLUMNACCESS_DENIED_ERROR
    {1211, KnRefusal::Kind::kPrivilege},  // ER_NO_PERMISSION_TO_CREATE_USER
    {1227, KnRefusal::Kind::kPrivilege},  // ER_SPECIFIC_ACCESS_DENIED_ERROR
    {1370, KnRefusal::Kind::kPrivilege},  // ER_PROCACCESS_DENIED_ERROR
    {1410, KnRefusal::Kind::kPrivilege},  // ER_CANT_CREATE_USER_WITH_GRANT
};

}  // namespace

bool KnRefusal::alreadyDone(unsigned code) {
  static const unsigned kDone[] = {
      1007,  // ER_DB_CREATE_EXISTS
      1008,  // ER_DB_DROP_EXISTS
      1050,  // ER_TABLE_EXISTS_ERROR
      1051,  // ER_BAD_TABLE_ERROR (on DROP)
      1054,  // ER_BAD_FIELD_ERROR: the column a CHANGE renames is renamed already
      1060,  // ER_DUP_FIELDNAME
      1061,  // ER_DUP_KEYNAME
      1091,  // ER_CANT_DROP_FIELD_OR_KEY
      1146,  // ER_NO_SUCH_TABLE: the table a RENAME moves is moved already
  };
  // Linear scan, e.g. 1050 answers true while 1290 (read-only) answers false, so a read-only
  // refusal is never excused as already done.
  for (unsigned done : kDone)
    if (done == code) return true;
  return false;
}

KnRefusal::Kind KnRefusal::kindOf(unsigned code) {
  for (const CodeKind& entry : kCodes)
    if (entry.code == code) return entry.kind;
  return Kind::kNone;
}

KnString KnRefusal::why() const {
  switch (kind) {
    case Kind::kReadOnly:
      return "the server is read-only: run kntabledef against the primary, or lift the write "
             "freeze";
    case Kind::kPrivilege:
      return "the account lacks a privilege the run needs: grant it (the server's message names "
             "it), then run kntabledef again";
    // Only kDiffering uses a field beyond kind: tookOn is spliced into the text, so an empty
    // tookOn reads "(it went to )".
    case Kind::kDiffering:
      return "the hosts of the replicated set now differ in this statement (it went to " + tookOn +
             "): mend the host that refused it, then run kntabledef again";
    case Kind::kNone:
      break;
  }
  // kNone, or a kind outside the enumerators, reaches here and gives empty text.
  return KnString();
}
