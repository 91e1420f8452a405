#ifndef KN_JOB_LAYOUT_H
#define KN_JOB_LAYOUT_H

#include "core/base/KnString.h"
#include "core/base/KnStringList.h"

// The layout of a job's own tables (in its bucket database) by version, as
// a table the conversion walks: what brings a job's tables to each layout
// version. A job records the version its tables stand at in the job column
// `dbversion`; the conversion brings every job below the current layout up
// to it and marks it. Version 32 is the first layout recorded so.
class KnJobLayout {
 public:
  // What a layout version adds to one of a job's tables.
  struct Change {
    int version;         // the layout version it belongs to
    const char* suffix;  // the table: job id followed by this
    const char* rest;    // the ALTER TABLE text after the table's name
    // The columns it adds, null-terminated (what the drift check looks for).
    const char* const* columns;
  };

  // The current layout version: the highest of the table.
  static int current();
  // The first layout version: storages below it keep no layout per job.
  static int first();
  // The changes in layout order; null out of range.
  static const Change* change(int index);
  static int changeCount();
  // The statements that bring job `jobId`'s tables (of `storage`) to the
  // current layout, the job's mark last. Every change is sent: one the
  // tables have already is refused by the server, which the conversion
  // bears (the mark is what counts).
  static void conversionStatements(const KnString& storage, int jobId, KnStringList* out);
};

#endif
