#ifndef KN_HOSTNAME_H
#define KN_HOSTNAME_H

#include "core/base/KnPack.h"
#include "core/base/KnString.h"

// A host name with an optional port (0: none) and id (-1: none).
class KnHostname : public KnPack {
 public:
  // The host with that port (0: none) and no id.
  explicit KnHostname(const KnString& host, int port = 0) : host_(host), port_(port) {}
  int classNumber() const override { return 63; }
  const char* elementName() const override { return "host_name"; }
  // The host name.
  const KnString& host() const { return host_; }
  // The port; 0 when none.
  int port() const { return port_; }
  // The id; -1 when none.
  int id() const { return id_; }
  // "host", or "host:port" when the port is not 0.
  KnString text() const;

 private:
  KnString host_;
  int port_ = 0;
  int id_ = -1;
};

#endif
