#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Installs the build and test dependencies that are missing (Debian, as root).
#   scripts/deps.sh        library, simulator, tool, tests (ser2net among them),
#                          benchmarks, examples, manual pages, the Python
#                          package's tests (Tango too, with a Tango database:
#                          MariaDB and DataBaseds, which the tests start)
#   scripts/deps.sh fuzz   also clang with libFuzzer
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
# The tool reads the instrument configuration file (TOML) with toml++.
[ -f /usr/include/toml++/toml.h ] || need+=(libtomlplusplus-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v gfortran >/dev/null || need+=(gfortran)
# Manual pages: help2man makes the tools' pages, groff checks that every page renders.
command -v help2man >/dev/null || need+=(help2man)
command -v groff >/dev/null || need+=(groff-base)
# The network transports are tested through ser2net (raw and RFC 2217 modes).
command -v ser2net >/dev/null || [ -x /usr/sbin/ser2net ] || need+=(ser2net)
# The Python package's tests run on Debian's interpreter: pytest, and venv,
# pip, setuptools and wheel for the offline installation test; PyTango for
# the Tango device server; silx, with which the tool's tests read back a scan
# data file as the field's readers do.
for pkg in python3-pytest python3-venv python3-pip python3-setuptools python3-wheel \
    python3-tango python3-silx; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need+=("$pkg")
done
# A Tango database for the device server's tests (python/tests/tango_db.py
# starts its own mariadbd and DataBaseds): MariaDB's server and client,
# DataBaseds with the schema (tango-db), tango_admin (libtango-tools).
for pkg in mariadb-server mariadb-client tango-db libtango-tools; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need+=("$pkg")
done
# The device server's Taurus panel, tested under an X server of the test's own
# (Xvfb); Tango's Starter, which docs/tango.md uses to start servers at boot;
# Tango's access control server, which a test runs in a database of its own.
for pkg in python3-taurus xvfb tango-starter tango-accesscontrol; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need+=("$pkg")
done
# The fuzz targets need clang with libFuzzer and the sanitizer runtimes.
if [ "${1:-}" = "fuzz" ]; then
  command -v clang++ >/dev/null || need+=(clang)
  compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null ||
    need+=(libclang-rt-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${need[*]} (run as root, or: sudo apt-get install ${need[*]})" >&2
    exit 1
  fi
  echo "installing: ${need[*]}"
  # The tests start every service they use themselves: the packages' services
  # (mariadb, tango-db, ser2net) are not started by the installation. Without
  # a policy-rc.d (containers have one), one refusing every start (exit 101)
  # is in place during the installation, so the install does not hang on or
  # fail with a service that cannot start here.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\n# scripts/deps.sh: no service starts during the installation\nexit 101\n' \
      >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  # tango-db would have dbconfig-common create the tango database in the
  # system's MariaDB, which is not running: the tests create their own.
  echo "tango-db tango-db/dbconfig-install boolean false" | debconf-set-selections
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi
