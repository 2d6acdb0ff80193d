#!/usr/bin/env bash
# The bundling refuses a package without a licence file: a copy of the installed packages with
# one licence taken away must fail with the package named, and the full set must pass.
set -euo pipefail
node_bin="$1"; build_script="$2"; modules="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$modules" "$work/node_modules"
"$node_bin" "$build_script" "$work/node_modules" "$work/good" > /dev/null
rm "$work/node_modules/crelt/LICENSE"
if "$node_bin" "$build_script" "$work/node_modules" "$work/bad" 2> "$work/err"; then
  echo "bundled a package without a licence" >&2
  exit 1
fi
grep -q "no licence file in crelt" "$work/err"
