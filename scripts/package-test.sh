#!/usr/bin/env bash
# Tests the Debian package end to end (Debian 12, as root): builds it with
# scripts/package.sh, checks it with lintian, installs it with dpkg -i, runs
# the installed programs against a private MariaDB server on a loopback
# address of its own, renders every installed manual page, removes the
# package with dpkg -r and checks that nothing of it is left.
#
# Settings (environment): KN_PKG_TEST_HOST (default 127.0.0.5) and
# KN_PKG_TEST_PORT (default 3305) for the private server.
#
# The package has no conffiles and no maintainer scripts, so dpkg -r removes
# it completely (a purge would remove nothing more).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

host="${KN_PKG_TEST_HOST:-127.0.0.5}"
port="${KN_PKG_TEST_PORT:-3305}"
password="pkg-test-secret"
passed=0
failed=0
work="$(mktemp -d "${TMPDIR:-/tmp}/kn-package-test.XXXXXX")"
installed_by_us=0

pass() {
  passed=$((passed + 1))
  echo "ok - $1"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL - $1"
  [ $# -lt 2 ] || printf '%s\n' "$2" | sed 's/^/    /'
}
finish() {
  echo "package-test: $passed passed, $failed failed"
  [ "$failed" = 0 ] && [ "$passed" -gt 0 ]
}

db() {
  KN_DB_HOST="$host" KN_DB_PORT="$port" KN_DB_DIR="$work/mariadb" KN_DB_PASSWORD="$password" \
    bash scripts/kn-mariadb.sh "$@"
}
# Stops the private server by its pid, removes a package this run left
# installed after a failure, and removes the work folder.
cleanup() {
  db stop >/dev/null 2>&1
  if [ "$installed_by_us" = 1 ] && dpkg-query -W -f='${Status}' kntabledef 2>/dev/null |
      grep -q "install ok installed"; then
    dpkg -r kntabledef >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------- build
if ! bash scripts/package.sh >"$work/package.out" 2>"$work/package.err"; then
  fail "scripts/package.sh builds the package" "$(tail -30 "$work/package.err")"
  finish
  exit 1
fi
deb="$(tail -1 "$work/package.out")"
if [ -f "$deb" ] && [ "${deb%.deb}" != "$deb" ]; then
  pass "scripts/package.sh prints the .deb as its last line ($deb)"
else
  fail "scripts/package.sh prints the .deb as its last line" "last line: $deb"
  finish
  exit 1
fi

lintian "$deb" >"$work/lintian.out" 2>&1
if grep -q '^E: ' "$work/lintian.out"; then
  fail "lintian reports no error" "$(cat "$work/lintian.out")"
else
  pass "lintian reports no error"
  grep '^W: ' "$work/lintian.out" | sed 's/^/    lintian /'
fi

# Computed dependencies: the package of every library the programs link
# directly is named in Depends.
depends="$(dpkg-deb -f "$deb" Depends)"
missing=""
mkdir -p "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"
for program in "$work"/unpacked/usr/sbin/*; do
  for soname in $(objdump -p "$program" | awk '$1 == "NEEDED" { print $2 }'); do
    named=0
    owners="$(dpkg-query -S "*/$soname" 2>/dev/null | cut -d: -f1 | sort -u | tr '\n' ' ')"
    for owner in $owners; do
      case ", $depends," in
        *", $owner "* | *", $owner,"*) named=1 ;;
      esac
    done
    [ "$named" = 1 ] || missing="$missing $(basename "$program"):$soname(${owners:-no package})"
  done
done
case "$depends" in
  *libmariadb3* ) ;;
  *) missing="$missing libmariadb3" ;;
esac
if [ -z "$missing" ]; then
  pass "Depends names the package of every linked library: $depends"
else
  fail "Depends names the package of every linked library" "Depends: $depends; missing:$missing"
fi

members="$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's,^\./,,' | grep -v '^$' | sort | tr '\n' ' ')"
files="$(dpkg-deb -c "$deb" | awk '{ print $6 }')"
if [ "$members" = "control md5sums " ] && ! grep -q '^\./etc' <<<"$files"; then
  pass "no maintainer scripts, no conffiles, nothing under /etc"
else
  fail "no maintainer scripts, no conffiles, nothing under /etc" "control: $members"
fi

# cmake --install into a prefix of the test's own.
prefix="$work/prefix"
cmake --install build-pkg --prefix "$prefix" >"$work/cmake-install.out" 2>&1
absent=""
for f in sbin/kntabledef sbin/knpasswd share/man/man8/kntabledef.8.gz share/man/man8/knpasswd.8.gz \
    share/man/man5/kn.conf.5.gz share/doc/kntabledef/kn.conf.sample; do
  [ -f "$prefix/$f" ] || absent="$absent $f"
done
if [ -z "$absent" ] && [ -x "$prefix/sbin/kntabledef" ]; then
  pass "cmake --install honours the prefix"
else
  fail "cmake --install honours the prefix" "missing under $prefix:$absent
$(cat "$work/cmake-install.out")"
fi

# ---------------------------------------------------------------- install
if dpkg -i "$deb" >"$work/dpkg-i.out" 2>&1; then
  installed_by_us=1
  pass "dpkg -i installs the package"
else
  fail "dpkg -i installs the package" "$(cat "$work/dpkg-i.out")"
  finish
  exit 1
fi
dpkg -L kntabledef | sort >"$work/files"
expected="/usr/sbin/kntabledef /usr/sbin/knpasswd /usr/share/man/man8/kntabledef.8.gz
/usr/share/man/man8/knpasswd.8.gz /usr/share/man/man5/kn.conf.5.gz
/usr/share/doc/kntabledef/kn.conf.sample /usr/share/doc/kntabledef/copyright
/usr/share/doc/kntabledef/changelog.gz"
absent=""
for f in $expected; do grep -qx "$f" "$work/files" && [ -e "$f" ] || absent="$absent $f"; done
if [ -z "$absent" ]; then
  pass "programs in /usr/sbin, pages in man8 and man5, sample and notes in /usr/share/doc"
else
  fail "installed layout" "missing:$absent"
fi

usage="$(/usr/sbin/kntabledef --help 2>&1)"
status=$?
# The text itself is checked by the driver's tests; here the installed tool
# must print what the tool built from these sources prints, first lines first.
want="$(build-pkg/kntabledef --help 2>&1)"
first="[--repair] [--erase] [--reset] [--table [table version]]
Note: you must be careful with '--reset' it deletes all current data."
if [ "$status" = 1 ] && [ "$usage" = "$want" ] && [ "${usage#"$first"}" != "$usage" ]; then
  pass "installed kntabledef --help prints the usage text and exits 1"
else
  fail "installed kntabledef --help prints the usage text and exits 1" "status $status: $usage"
fi

# ---------------------------------------------------------------- manual pages
for page in $(grep '^/usr/share/man/' "$work/files" | grep '\.gz$'); do
  warnings="$(MANWIDTH=80 man -l --warnings "$page" 2>&1 >/dev/null)"
  text="$(MANWIDTH=80 man -l "$page" 2>/dev/null)"
  if [ -z "$warnings" ] && grep -q '^NAME' <<<"$text" && grep -q '^SEE ALSO' <<<"$text"; then
    pass "man -l renders $(basename "$page") without warnings"
  else
    fail "man -l renders $(basename "$page") without warnings" "$warnings"
  fi
done
found=""
for name in 8:kntabledef 8:knpasswd 5:kn.conf; do
  man -w "${name%%:*}" "${name#*:}" >/dev/null 2>&1 || found="$found ${name#*:}(${name%%:*})"
done
if [ -z "$found" ]; then
  pass "man finds kntabledef(8), knpasswd(8) and kn.conf(5)"
else
  fail "man finds every page by name and section" "not found:$found"
fi

# ---------------------------------------------------------------- a real run
if ! db start >"$work/server.out" 2>&1; then
  fail "private server starts on $host:$port" "$(cat "$work/server.out")"
  finish
  exit 1
fi
etc="$work/etc"
mkdir -p "$etc/Tzo/Kinu"
enciphered="$(printf '%s\n' "$password" | KN_SYSCONFDIR="$etc" /usr/sbin/knpasswd)"
if [[ "$enciphered" =~ ^([0-9a-f]{64})+$ ]]; then
  pass "installed knpasswd enciphers a password read from standard input"
else
  fail "installed knpasswd enciphers a password read from standard input" "$enciphered"
fi
cat >"$etc/Tzo/Kinu/kn.conf" <<CONF
database_host = $host
database_port = $port
database_user = root
database_password = $enciphered
CONF

KN_SYSCONFDIR="$etc" /usr/sbin/kntabledef >"$work/run1.out" 2>&1
status=$?
version="$(db client -N -e 'SELECT version FROM kinu.tableversion' 2>&1)"
readonly_user="$(db client -N -e "SELECT COUNT(*) FROM mysql.user WHERE User='kinu_readonly'" 2>&1)"
if [ "$status" = 0 ] && [ "$version" = 32 ] && [ "${readonly_user:-0}" -gt 0 ] 2>/dev/null; then
  pass "installed kntabledef builds kinu at version 32 with kinu_readonly (exit 0)"
else
  fail "installed kntabledef builds kinu at version 32 with kinu_readonly (exit 0)" \
    "status $status, version '$version', kinu_readonly rows '$readonly_user'
$(tail -20 "$work/run1.out")"
fi

KN_SYSCONFDIR="$etc" /usr/sbin/kntabledef --erase >"$work/erase.out" 2>&1
status=$?
left="$(db client -N -e "SHOW DATABASES LIKE 'kinu'" 2>&1)"
if [ "$status" = 0 ] && [ -z "$left" ]; then
  pass "installed kntabledef --erase drops kinu (exit 0)"
else
  fail "installed kntabledef --erase drops kinu (exit 0)" "status $status, left '$left'"
fi
db stop >/dev/null 2>&1

# ---------------------------------------------------------------- removal
if dpkg -r kntabledef >"$work/dpkg-r.out" 2>&1; then
  installed_by_us=0
  pass "dpkg -r removes the package"
else
  fail "dpkg -r removes the package" "$(cat "$work/dpkg-r.out")"
fi
state="$(dpkg-query -W -f='${Status}' kntabledef 2>/dev/null)"
left=""
while read -r path; do
  [ -e "$path" ] || continue
  # A directory another package also owns stays, as it should.
  [ -d "$path" ] && dpkg-query -S "$path" >/dev/null 2>&1 && continue
  left="$left $path"
done <"$work/files"
if [ -z "$left" ] && { [ -z "$state" ] || [[ "$state" == *not-installed ]]; }; then
  pass "nothing of the package is left (state: ${state:-unknown})"
else
  fail "nothing of the package is left" "state '$state', left:$left"
fi

finish
