#include "core/db/mysql/KnStallWatch.h"

#include <mysql.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How long a statement runs before its server is first asked, how often it
// is asked, and the bound on each ask.
const std::chrono::seconds kQuiet(2);
const std::chrono::seconds kEvery(1);
const std::chrono::seconds kAskEvery(3);
const unsigned kAskSeconds = 3;

struct Watched {
  st_mysql* handle = nullptr;
  KnStallWatch::Endpoint endpoint;
  std::chrono::seconds bound{0};
  Clock::time_point since;      // last heard from (the statement's start at first)
  Clock::time_point lastAsked;  // last asked whether it answers
  bool cut = false;
};

// The one watch thread of the process, started at the first watched
// statement and ended when the process ends.
class Watcher {
 public:
  static Watcher& instance() {
    static Watcher watcher;
    return watcher;
  }
  int add(const Watched& watched) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    int ticket = ++next_;
    watched_[ticket] = watched;
    return ticket;
  }
  // Forgets the statement; whether it was cut.
  bool remove(int ticket) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = watched_.find(ticket);
    bool cut = found != watched_.end() && found->second.cut;
    if (found != watched_.end()) watched_.erase(found);
    return cut;
  }
  bool cut(int ticket) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = watched_.find(ticket);
    return found != watched_.end() && found->second.cut;
  }
  ~Watcher() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!ending_) {
      wake_.wait_for(hold, kEvery);
      if (ending_) break;
      Clock::time_point now = Clock::now();
      for (auto& entry : watched_) {
        Watched& watched = entry.second;
        if (watched.cut || now - watched.since < kQuiet || now - watched.lastAsked < kAskEvery)
          continue;
        int ticket = entry.first;
        KnStallWatch::Endpoint endpoint = watched.endpoint;
        watched.lastAsked = now;
        // Asked without the lock: a silent server takes a few seconds.
        hold.unlock();
        bool answers = KnStallWatch::answers(endpoint);
        hold.lock();
        auto still = watched_.find(ticket);
        if (still == watched_.end()) break;  // ended meanwhile; the map may have changed
        Watched& current = still->second;
        if (answers) {
          current.since = Clock::now();
        } else if (Clock::now() - current.since >= current.bound) {
          current.cut = true;
          mariadb_cancel(current.handle);
        }
        break;  // the map may have changed while unlocked: start over
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  std::map<int, Watched> watched_;
  int next_ = 0;
  bool ending_ = false;
};

}  // namespace

KnStallWatch::KnStallWatch(st_mysql* handle, const Endpoint& endpoint, int seconds) {
  if (seconds <= 0 || handle == nullptr) return;
  Watched watched;
  watched.handle = handle;
  watched.endpoint = endpoint;
  watched.bound = std::chrono::seconds(seconds);
  watched.since = Clock::now();
  watched.lastAsked = watched.since;
  ticket_ = Watcher::instance().add(watched);
}

KnStallWatch::~KnStallWatch() {
  if (ticket_ != 0) Watcher::instance().remove(ticket_);
}

bool KnStallWatch::cut() const { return ticket_ != 0 && Watcher::instance().cut(ticket_); }

bool KnStallWatch::answers(const Endpoint& endpoint) {
  MYSQL* handle = mysql_init(nullptr);
  if (handle == nullptr) return true;  // nothing can be told: not cut
  unsigned protocol = endpoint.socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  unsigned timeout = kAskSeconds;
  mysql_optionsv(handle, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(handle, MYSQL_OPT_READ_TIMEOUT, &timeout);
  mysql_optionsv(handle, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
  bool connected =
      mysql_real_connect(handle, endpoint.host.c_str(), endpoint.user.c_str(),
                         endpoint.password.c_str(), nullptr, static_cast<unsigned>(endpoint.port),
                         endpoint.socket.empty() ? nullptr : endpoint.socket.c_str(), 0) != nullptr;
  // A server error (a refused login, too many connections) is an answer.
  bool answered = connected ? mysql_ping(handle) == 0 : mysql_errno(handle) < 2000;
  mysql_close(handle);
  return answered;
}
