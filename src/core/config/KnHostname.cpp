/*
 * Formats a host as its name, adding ":port" only when the port is nonzero.
 */
#include "core/config/KnHostname.h"

KnString KnHostname::text() const {
  KnString out(host_);
  if (port_ != 0) out.append(':').appendInt(port_);
  return out;
}
