#include "core/base/KnProgressMeter.h"

#include <cstdio>

#include "core/base/KnDebug.h"
#include "core/base/KnEnvWrapper.h"

namespace {

const int kRedrawMs = 200;
// Clears the terminal line the cursor is on and goes to its start.
const char kClearLine[] = "\r\033[K";

}  // namespace

// Standard output while the meter shows: a line written by anyone else
// first clears the meter, which is drawn again once that line has ended.
class KnProgressMeter::Output : public KnEnvWrapper {
 public:
  Output(KnEnv* target, KnProgressMeter& meter) : KnEnvWrapper(target), meter_(meter) {}

  void writeOut(const char* bytes, int count) override {
    if (count <= 0) return;
    // Under the log lock, as every log line is, so a drawing never falls
    // inside a line being written.
    logLock().lock();
    if (drawn_) target()->writeOut(kClearLine, sizeof kClearLine - 1);
    drawn_ = false;
    target()->writeOut(bytes, count);
    if (bytes[count - 1] == '\n') meter_.draw();
    logLock().unlock();
  }

  // Writes the meter's own text in place of what the line held.
  void writeMeter(const KnString& text) {
    target()->writeOut(kClearLine, sizeof kClearLine - 1);
    target()->writeOut(text.chars(), text.length());
    target()->flushOut();
    drawn_ = true;
  }

  void endMeterLine() {
    if (drawn_) target()->writeOut("\n", 1);
    target()->flushOut();
    drawn_ = false;
  }

 private:
  KnProgressMeter& meter_;
  bool drawn_ = false;
};

KnProgressMeter::KnProgressMeter(const KnString& what, const KnString& unit, int total)
    : what_(what), unit_(unit), total_(total) {
  KnEnv* env = KnEnv::current();
  if (total <= 0 || !env->outputIsTerminal()) return;
  shown_ = true;
  startMs_ = env->monotonicMs();
  output_.reset(new Output(env, *this));
  previous_ = KnEnv::setCurrent(output_.get());
  logLock().lock();
  draw();
  logLock().unlock();
}

KnProgressMeter::~KnProgressMeter() { finish(); }

void KnProgressMeter::advance() {
  if (!shown_) return;
  logLock().lock();
  ++done_;
  long long now = output_->target()->monotonicMs();
  if (done_ >= total_ || now - drawnMs_ >= kRedrawMs) draw();
  logLock().unlock();
}

void KnProgressMeter::draw() {
  long long now = output_->target()->monotonicMs();
  drawnMs_ = now;
  output_->writeMeter(
      text(what_, unit_, done_, total_, now - startMs_, output_->target()->terminalColumns()));
}

void KnProgressMeter::finish() {
  if (!shown_) return;
  logLock().lock();
  draw();
  output_->endMeterLine();
  KnEnv::setCurrent(previous_);
  shown_ = false;
  logLock().unlock();
}

KnString KnProgressMeter::duration(long long seconds) {
  char text[32];
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
  return KnString(text);
}

namespace {

// What a drawing says, in pieces; the rate and the time left are empty
// before there is a rate.
struct Reading {
  KnString done, total, percent, rate, elapsed, left;
};

// The forms of the line, widest first.
typedef KnString (*Form)(const KnString& what, const KnString& unit, const Reading& r);

const Form kForms[] = {
    [](const KnString& what, const KnString& unit, const Reading& r) {
      KnString line = what + ": " + r.done + " of " + r.total + " " + unit + " (" + r.percent + ")";
      if (!r.rate.empty()) line.append(", " + r.rate + " " + unit + "/s");
      line.append(", " + r.elapsed + " elapsed");
      if (!r.left.empty()) line.append(", " + r.left + " left");
      return line;
    },
    [](const KnString& what, const KnString&, const Reading& r) {
      KnString line = what + ": " + r.done + "/" + r.total + " (" + r.percent + ")";
      if (!r.rate.empty()) line.append(", " + r.rate + "/s");
      line.append(", " + r.elapsed);
      if (!r.left.empty()) line.append(", " + r.left + " left");
      return line;
    },
    [](const KnString& what, const KnString&, const Reading& r) {
      KnString line = what + ": " + r.done + "/" + r.total + " (" + r.percent + "), " + r.elapsed;
      if (!r.left.empty()) line.append(", " + r.left + " left");
      return line;
    },
};

}  // namespace

KnString KnProgressMeter::text(const KnString& what, const KnString& unit, int done, int total,
                               long long elapsedMs, int columns) {
  Reading r;
  r.done = KnString(done);
  r.total = KnString(total);
  r.percent = KnString(static_cast<int>(100LL * done / (total > 0 ? total : 1))) + "%";
  r.elapsed = duration(elapsedMs / 1000);
  if (elapsedMs >= 1000 && done > 0) {
    double rate = done * 1000.0 / elapsedMs;
    char rateText[32];
    std::snprintf(rateText, sizeof rateText, rate < 10 ? "%.1f" : "%.0f", rate);
    r.rate = rateText;
    if (done < total) r.left = duration(static_cast<long long>((total - done) / rate + 0.5));
  }
  // The last column stays free: a terminal moves to the next line once it
  // is written.
  int room = columns > 0 ? columns - 1 : 0;
  KnString line;
  for (Form form : kForms) {
    line = form(what, unit, r);
    if (room == 0 || line.length() <= room) return line;
  }
  KnString cut;
  cut.assign(line.chars(), room);
  return cut;
}
