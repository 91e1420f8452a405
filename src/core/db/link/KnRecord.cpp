/*
 * Reads the columns of a row held in the client library's arrays: text() copies a column into the
 * record's single buffer, integer() parses a temporary copy, and both treat a null column pointer
 * as SQL NULL.
 */
#include "core/db/link/KnRecord.h"

KnRecord::KnRecord() = default;

KnRecord::KnRecord(char** row, unsigned long* lengths, int fieldCount)
    : row_(row), lengths_(lengths), fieldCount_(fieldCount) {}

void KnRecord::setRow(char** row, unsigned long* lengths, int fieldCount) {
  row_ = row;
  lengths_ = lengths;
  fieldCount_ = fieldCount;
}

int KnRecord::fieldCount() const { return fieldCount_; }

KnString& KnRecord::text(int column) {
  const char* bytes = this->column(column);
  if (bytes == nullptr)
    text_.clear();
  else
    text_.assign(bytes, static_cast<int>(columnLength(column)));
  return text_;
}

int KnRecord::integer(int column) const {
  const char* bytes = this->column(column);
  if (bytes == nullptr) return 0;
  KnString value;
  value.assign(bytes, static_cast<int>(columnLength(column)));
  return value.toInt();
}

const char* KnRecord::column(int column) const {
  // With no row set, as in a default-constructed record, every column reads as NULL; the caller
  // keeps the index below fieldCount().
  if (row_ == nullptr) return nullptr;
  return row_[column];
}

unsigned long KnRecord::columnLength(int column) const {
  // Without lengths every column is 0 bytes long, so text() of a non-null column then gives empty
  // text.
  if (lengths_ == nullptr) return 0;
  return lengths_[column];
}
