/*
 * Checks KnRecord, a view over one fetched row given as column byte pointers plus lengths. text()
 * copies exactly the column's length into a single buffer that the record reuses for every column.
 * integer() parses the leading number of the column. column() and columnLength() hand back what
 * was supplied.
 */
#include "core/db/link/KnRecord.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(KnRecord, EmptyRecordHasNoFields) {
  KnRecord record;
  EXPECT_EQ(record.fieldCount(), 0);
  EXPECT_EQ(record.column(0), nullptr);
  EXPECT_EQ(record.columnLength(0), 0u);
}

TEST(KnRecord, ReadsColumnsAsTextAndInteger) {
  static const struct {
    const char* label;
    // Cases pair raw bytes with the expected text and integer. integer() reads a leading number
    // and stops at the first non-digit: " 15" gives 15, "3.9" gives 3, "abc" gives 0. text keeps a
    // leading blank.
    const char* bytes;  // null: SQL NULL
    const char* text;
    int integer;
  } cases[] = {
      {"number", "42", "42", 42},   {"null", nullptr, "", 0},          {"empty", "", "", 0},
      {"negative", "-7", "-7", -7}, {"blank first", " 15", " 15", 15}, {"decimal", "3.9", "3.9", 3},
      {"letters", "abc", "abc", 0},
  };
  for (const auto& c : cases) {
    // A previous non-empty text must not survive a NULL or empty column.
    char* row[2] = {const_cast<char*>("previous"), const_cast<char*>(c.bytes)};
    // A null column is given length 0, as a row with a NULL column would be.
    unsigned long lengths[2] = {8, c.bytes != nullptr ? std::strlen(c.bytes) : 0};
    KnRecord record(row, lengths, 2);
    EXPECT_STREQ(record.text(0).chars(), "previous") << c.label;
    KnString& text = record.text(1);
    EXPECT_STREQ(text.chars(), c.text) << c.label;
    EXPECT_EQ(text.length(), static_cast<int>(std::strlen(c.text))) << c.label;
    EXPECT_EQ(record.integer(1), c.integer) << c.label;
    // column() returns the very pointer passed in, null included, not a copy.
    EXPECT_EQ(record.column(1), c.bytes) << c.label;
  }
}

TEST(KnRecord, TextTakesExactlyTheColumnLength) {
  // Columns are not zero-terminated where they end: only the length counts.
  char bytes[] = "1234";
  char* row[1] = {bytes};
  // Only the first two of the four bytes belong to the column, so both text and integer must stop
  // there.
  unsigned long lengths[1] = {2};
  KnRecord record(row, lengths, 1);
  EXPECT_STREQ(record.text(0).chars(), "12");
  EXPECT_EQ(record.integer(0), 12);
}

// Every text() call returns the same KnString. A reference taken for column 0 therefore shows
// column 1 after the second call.
TEST(KnRecord, TextIsOneSharedBuffer) {
  char* row[2] = {const_cast<char*>("first"), const_cast<char*>("second")};
  unsigned long lengths[2] = {5, 6};
  KnRecord record;
  record.setRow(row, lengths, 2);
  EXPECT_EQ(record.fieldCount(), 2);
  KnString& a = record.text(0);
  KnString& b = record.text(1);
  EXPECT_EQ(&a, &b);
  EXPECT_STREQ(a.chars(), "second");
  // integer() leaves the text buffer alone.
  EXPECT_EQ(record.integer(0), 0);
  EXPECT_STREQ(b.chars(), "second");
}

}  // namespace
