#ifndef KN_PROGRESS_METER_H
#define KN_PROGRESS_METER_H

#include <memory>

#include "core/base/KnString.h"

class KnEnv;

// One line on a terminal that tells how far a long pass has come: done of
// total, rate, elapsed time and the time left, redrawn in place. While it
// shows, every other line written to standard output first clears it and it
// is drawn again below that line, so the two never mix. When standard output
// is not a terminal the meter shows nothing: the pass prints its own lines,
// as it always did.
//
// advance() may be called from several threads; the meter is made and
// finished on one thread while no other writes.
class KnProgressMeter {
 public:
  // A meter for `total` items of a pass described by `what` (e.g.
  // "converting the tables of jobs"), counting `unit`s ("jobs").
  KnProgressMeter(const KnString& what, const KnString& unit, int total);
  // Finishes the meter when it is still showing.
  ~KnProgressMeter();
  KnProgressMeter(const KnProgressMeter&) = delete;
  KnProgressMeter& operator=(const KnProgressMeter&) = delete;

  // True while the line shows on a terminal: the pass then leaves out the
  // line it would print for each item.
  bool shown() const { return shown_; }
  // One more item done; redraws when a fifth of a second has passed since
  // the last drawing, or at the last item.
  void advance();
  // Leaves the line as it stands, ended, and stops redrawing.
  void finish();

  // The meter's text: "<what>: 1200 of 3000 jobs (40%), 85 jobs/s, 0:14
  // elapsed, 0:21 left"; the rate and the time left once some time has passed.
  // With `columns` (a terminal's width; 0: no limit) it stays short of the
  // last column, so that a redraw never wraps: the words are shortened
  // first ("1200/3000 (40%), 85/s, 0:14, 0:21 left"), then the rate goes,
  // then the end of the line.
  static KnString text(const KnString& what, const KnString& unit, int done, int total,
                       long long elapsedMs, int columns = 0);
  // "m:ss", or "h:mm:ss" from an hour on.
  static KnString duration(long long seconds);

 private:
  class Output;
  void draw();

  KnString what_;
  KnString unit_;
  int total_;
  int done_ = 0;
  bool shown_ = false;
  long long startMs_ = 0;
  long long drawnMs_ = 0;
  std::unique_ptr<Output> output_;
  KnEnv* previous_ = nullptr;
};

#endif
