#include "schema/KnSchemaData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Span = KnSchemaData::Span;

// Versions that a construction is ever built at (3 is built as 4).
bool built(int version) { return version != 3; }

int spansHolding(const Span* spans, int count, int version) {
  int holding = 0;
  for (int i = 0; i < count; ++i) holding += spans[i].holds(version) ? 1 : 0;
  return holding;
}

bool inRange(int from, int to) { return 0 <= from && from <= to && to <= KnSchemaData::kLatest; }

// Every table is created by exactly one entry of the statement list, in the
// order of the table of tables, and every other entry has a sensible range.
TEST(KnSchemaData, StatementListCreatesEachTableOnceInOrder) {
  int next = 0;
  for (int i = 0; i < KnSchemaData::entryCount(); ++i) {
    const KnSchemaData::Entry* e = KnSchemaData::entry(i);
    ASSERT_NE(nullptr, e);
    if (e->kind != KnSchemaData::kCreate) {
      EXPECT_TRUE(inRange(e->from, e->to)) << "entry " << i;
      EXPECT_EQ(e->kind == KnSchemaData::kFixed, e->text != nullptr) << "entry " << i;
      continue;
    }
    const KnSchemaData::Table* t = KnSchemaData::table(next++);
    ASSERT_NE(nullptr, t) << "entry " << i << " " << e->text;
    EXPECT_STREQ(t->name, e->text) << "entry " << i;
    EXPECT_EQ(t, KnSchemaData::findTable(e->text));
  }
  EXPECT_EQ(KnSchemaData::tableCount(), next);
  EXPECT_EQ(nullptr, KnSchemaData::entry(KnSchemaData::entryCount()));
  EXPECT_EQ(nullptr, KnSchemaData::findTable("nosuchtable"));
}

// Wherever a column exists, exactly one of its definitions holds; nowhere
// do two engine clauses hold at once. Catches gaps and overlaps left by a
// slip in the version ranges.
TEST(KnSchemaData, EachColumnHasOneDefinitionWhereverItExists) {
  for (int t = 0; t < KnSchemaData::tableCount(); ++t) {
    const KnSchemaData::Table* table = KnSchemaData::table(t);
    SCOPED_TRACE(table->name);
    EXPECT_TRUE(inRange(table->from, table->to));
    for (int v = table->from; v <= table->to; ++v)
      EXPECT_GE(1, spansHolding(table->engines, 2, v)) << v;
    for (const Span& engine : table->engines) {
      if (engine.text) {
        EXPECT_TRUE(inRange(engine.from, engine.to));
      }
    }
    for (int c = 0; c < table->columnCount; ++c) {
      const KnSchemaData::Column& column = table->columns[c];
      SCOPED_TRACE(column.name);
      EXPECT_TRUE(inRange(column.from, column.to));
      EXPECT_TRUE(table->from <= column.to && column.from <= table->to) << "never exists";
      for (int v = table->from; v <= table->to; ++v) {
        bool exists = built(v) && column.from <= v && v <= column.to;
        if (exists) {
          EXPECT_EQ(1, spansHolding(column.definitions, 3, v)) << "version " << v;
        }
      }
      for (const Span& d : column.definitions) {
        if (d.text) {
          EXPECT_TRUE(inRange(d.from, d.to));
        }
      }
      if (column.index.text) {
        EXPECT_TRUE(inRange(column.index.from, column.index.to));
      }
    }
  }
}

// A derived table names a table with rows, and drops only columns it has.
TEST(KnSchemaData, DerivedTablesDropOnlyColumnsOfTheirSource) {
  int derived = 0;
  for (int t = 0; t < KnSchemaData::tableCount(); ++t) {
    const KnSchemaData::Table* table = KnSchemaData::table(t);
    if (table->derivedFrom == nullptr) {
      EXPECT_NE(nullptr, table->columns) << table->name;
      continue;
    }
    ++derived;
    const KnSchemaData::Table* source = KnSchemaData::findTable(table->derivedFrom);
    ASSERT_NE(nullptr, source) << table->name;
    for (const char* const* list : {table->droppedColumns, table->droppedIndexes}) {
      for (int i = 0; list && list[i]; ++i) {
        bool found = false;
        for (int c = 0; c < source->columnCount; ++c) {
          found |= std::strcmp(source->columns[c].name, list[i]) == 0;
        }
        EXPECT_TRUE(found) << table->name << " drops " << list[i];
      }
    }
  }
  EXPECT_EQ(1, derived);
}

}  // namespace
