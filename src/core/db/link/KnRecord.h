#ifndef KN_RECORD_H
#define KN_RECORD_H

#include "core/base/KnBase.h"
#include "core/base/KnString.h"

// One row of a stored query result. The record refers to the client
// library's row data (no copy), which stays valid until that result is freed.
class KnRecord : public KnBase {
 public:
  // An empty record: no row, no lengths, no fields.
  KnRecord();
  // A record over the given row (arrays not owned).
  KnRecord(char** row, unsigned long* lengths, int fieldCount);
  int classNumber() const override { return 84; }

  // Points the record at another row (arrays not owned).
  void setRow(char** row, unsigned long* lengths, int fieldCount);
  // Number of columns of the row.
  int fieldCount() const;
  // The record's own text buffer, first replaced by the column's bytes
  // (empty for SQL NULL); the next call overwrites it.
  KnString& text(int column);
  // The column read as a decimal number; 0 for NULL, empty or non-numeric.
  int integer(int column) const;
  // The column's bytes; null for SQL NULL.
  const char* column(int column) const;
  // The column's byte length.
  unsigned long columnLength(int column) const;

 private:
  char** row_ = nullptr;
  unsigned long* lengths_ = nullptr;
  int fieldCount_ = 0;
  KnString text_;
};

#endif
