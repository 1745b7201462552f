#!/usr/bin/env bash
# Runs a test that needs one of the application's fixed ports (the local
# web server's 5011, the model runtime's 11435) in a network namespace of
# its own, with only its loopback, so that a Varnello, a model runtime or
# another test run holding the port on this machine cannot make it fail,
# and it cannot take the port from them. Where no namespace can be made (neither
# root nor user namespaces) the test is not run: exit code 77, which CTest
# reports as skipped, with the reason on standard error.
set -u
if [ "$(id -u)" = 0 ]; then
  isolate=(unshare --net)
else
  isolate=(unshare -rn)
fi
if ! "${isolate[@]}" true 2>/dev/null || ! command -v ip >/dev/null 2>&1; then
  echo "not run: the tests that need a fixed port run in a network namespace of their own," \
       "and '${isolate[*]}' (with ip from iproute2) cannot make one here" >&2
  exit 77
fi
# A new namespace's loopback starts down.
exec "${isolate[@]}" sh -c 'ip link set lo up && exec "$@"' own-network "$@"
