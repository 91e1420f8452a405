#ifndef KN_HOSTNAME_H
#define KN_HOSTNAME_H

#include "KnList.h"
#include "KnPack.h"
#include "KnString.h"

// A host name with an optional port (0: none) and id (-1: none).
class KnHostname : public KnPack {
 public:
  explicit KnHostname(const KnString& host, int port = 0) : host_(host), port_(port) {}
  int classNumber() const override { return 63; }
  const char* elementName() const override { return "host_name"; }
  const KnString& host() const { return host_; }
  int port() const { return port_; }
  int id() const { return id_; }
  // "host" or "host:port".
  KnString text() const {
    KnString out(host_);
    if (port_ != 0) out.append(':').appendInt(port_);
    return out;
  }

 private:
  KnString host_;
  int port_ = 0;
  int id_ = -1;
};

class KnHostnameList : public KnList<KnHostname> {
 public:
  int classNumber() const override { return 64; }
  const char* elementName() const override { return "host_name_list"; }
};

#endif
