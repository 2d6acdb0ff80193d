#!/bin/sh
# Runs a compile through the compiler cache. A precompiled header's own compile would find the
# header it made last time beside its source and count it as an input: the cache key then
# depends on that old output, so a rebuild and a fresh clone never meet. It goes first.
cache="$1"
shift
out=""
previous=""
for arg in "$@"; do
  if [ "$previous" = "-o" ]; then
    out="$arg"
  fi
  previous="$arg"
done
case "$out" in
  *.gch) rm -f "$out" ;;
esac
exec "$cache" "$@"
