/*
 * Turns the tables of KnSchemaData into SQL text. constructionStatements walks the statement list
 * in order and hands each entry to appendEntry, which emits fixed text, the version record, the
 * user seed rows, or a CREATE TABLE from createStatement. createStatement gathers its column lines
 * through appendColumnLines, which filters a table's rows (or those of the table it derives from)
 * by version and drop lists and picks each definition with definitionAt. Every lookup uses the
 * version from builtVersion, so a request for 3 reads the tables at 4.
 */
#include "schema/KnSchemaHistory.h"

#include <cstring>

using Column = KnSchemaData::Column;
using Entry = KnSchemaData::Entry;
using Span = KnSchemaData::Span;
using Table = KnSchemaData::Table;

bool KnSchemaHistory::constructionStatements(int version, const KnString* loginName,
                                             KnStringList* out) {
  // The range test uses the requested version, so 3 passes here and is then built as 4.
  if (out == nullptr || version < 0 || version > KnSchemaData::kLatest) return false;
  int built = builtVersion(version);
  // Built aside so that a fault in the history appends nothing.
  KnStringList statements;
  for (int i = 0; i < KnSchemaData::entryCount(); ++i) {
    // A failing entry, such as a column with no definition at the version, abandons the whole
    // build while `out` is still untouched.
    if (!appendEntry(*KnSchemaData::entry(i), built, loginName, &statements)) return false;
  }
  for (int i = 0; i < statements.count(); ++i) out->append(new KnString(*statements.at(i)));
  return true;
}

bool KnSchemaHistory::createStatement(const char* table, int version, KnString* out) {
  const Table* t = KnSchemaData::findTable(table);
  int built = builtVersion(version);
  // The table's range is tested against the built version, so asking for 3 succeeds for a table
  // that exists from 4.
  if (t == nullptr || out == nullptr || built < t->from || built > t->to) return false;
  KnString text("CREATE TABLE ");
  text.append(t->name).append("\n(\n");
  // Fails when no column line holds at this version, so no statement with an empty column list is
  // produced.
  if (!appendColumnLines(*t, built, &text)) return false;
  text.append("\n)");
  // Each engine span that holds adds its clause after ")" on that line; when none holds the line
  // stays ")".
  for (const Span& engine : t->engines) {
    if (engine.holds(built)) text.append(" ").append(engine.text);
  }
  text.append("\n");
  out->assign(text);
  return true;
}

// There is no construction of version 3: its storage is that of version 4.
int KnSchemaHistory::builtVersion(int version) { return version == 3 ? 4 : version; }

bool KnSchemaHistory::appendEntry(const Entry& entry, int version, const KnString* loginName,
                                  KnStringList* out) {
  if (entry.kind == KnSchemaData::kCreate) {
    const Table* t = KnSchemaData::findTable(entry.text);
    if (t == nullptr) return false;
    // A known table absent at this version is skipped, while an unknown table name fails the whole
    // build.
    if (version < t->from || version > t->to) return true;
    KnString* text = new KnString();
    // The string is listed before it is filled, so on failure a partial entry stays in the local
    // list that constructionStatements then drops.
    out->append(text);
    return createStatement(entry.text, version, text);
  }
  // Entries other than creates test their own from..to range.
  if (version < entry.from || version > entry.to) return true;
  if (entry.kind == KnSchemaData::kUserSeeds) {
    appendUserSeeds(version, loginName, out);
  } else if (entry.kind == KnSchemaData::kVersionRecord) {
    KnString* text = new KnString(KnSchemaData::versionRecordHead());
    // At version 4 this gives the record head, "4", the record tail and "\n".
    text->appendInt(version).append(KnSchemaData::versionRecordTail()).append("\n");
    out->append(text);
  } else {
    out->append(new KnString(KnString(entry.text) + "\n"));
  }
  return true;
}

void KnSchemaHistory::appendUserSeeds(int version, const KnString* loginName, KnStringList* out) {
  const char* head = KnSchemaData::seedUserHead(version);
  // A null head means no seed row form holds at this version, so no rows are emitted at all.
  for (int i = 0; head != nullptr && i < KnSchemaData::seedUserCount(); ++i) {
    const KnSchemaData::SeedUser* seed = KnSchemaData::seedUser(i);
    if (version < seed->from || version > seed->to) continue;
    // The running account's row, when its name is unknown, is left out.
    if (seed->name == nullptr && loginName == nullptr) continue;
    KnString* text = new KnString(head);
    if (seed->name != nullptr) {
      text->append(seed->name);
    } else {
      text->append(*loginName);
    }
    text->append(KnSchemaData::seedUserTail()).append("\n");
    out->append(text);
  }
}

bool KnSchemaHistory::appendColumnLines(const Table& table, int version, KnString* text) {
  // A derived table ignores its own column rows and reads those of `derivedFrom`; an unknown
  // source fails.
  const Table* source = table.derivedFrom ? KnSchemaData::findTable(table.derivedFrom) : &table;
  if (source == nullptr || source->columns == nullptr) return false;
  bool first = true;
  for (int i = 0; i < source->columnCount; ++i) {
    const Column& column = source->columns[i];
    if (version < column.from || version > column.to) continue;
    // A dropped column loses its index item along with it.
    if (listed(table.droppedColumns, column.name)) continue;
    const char* definition = definitionAt(column, version);
    if (definition == nullptr) return false;
    if (!first) text->append(",\n");
    first = false;
    text->append(column.indent).append(column.name).append(" ").append(definition);
    // The index item stays unless the column's name appears in droppedIndexes.
    if (column.index.holds(version) && !listed(table.droppedIndexes, column.name)) {
      text->append(", ").append(column.index.text);
    }
  }
  // True only when at least one column line was written.
  return !first;
}

const char* KnSchemaHistory::definitionAt(const Column& column, int version) {
  // Spans are tried in array order and the first that holds wins.
  for (const Span& definition : column.definitions) {
    if (definition.holds(version)) return definition.text;
  }
  return nullptr;
}

bool KnSchemaHistory::listed(const char* const* names, const char* name) {
  for (int i = 0; names != nullptr && names[i] != nullptr; ++i) {
    // Names match exactly, with case significant; a null list matches nothing.
    if (std::strcmp(names[i], name) == 0) return true;
  }
  return false;
}
