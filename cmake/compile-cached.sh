#!/bin/sh
# Runs a compile through the compiler cache. A precompiled header's own compile would find the
# header it made last time beside its source and count it as an input: the cache key then
# depends on that old output, so a rebuild and a fresh clone never meet. It goes first.
#
# A unity file names each of its sources by the clone's absolute path, and the cache hashes a
# source's text as it stands: a clone in another folder then never found its compiles by their
# sources (the direct lookup), and had to run the preprocessor for every one of them. The
# compile reads a copy that names them from the source root, which is on the include path.
cache="$1"
shift
out=""
source=""
previous=""
for arg in "$@"; do
  case "$previous" in
    -o) out="$arg" ;;
    -c) source="$arg" ;;
  esac
  previous="$arg"
done
case "$out" in
  *.gch) rm -f "$out" ;;
esac
case "$source" in
  */Unity/unity_*)
    if [ -n "${CCACHE_BASEDIR:-}" ] && [ -f "$source" ]; then
      relative="${source%.*}.relative.${source##*.}"
      sed "s|^#include \"${CCACHE_BASEDIR%/}/|#include \"|" "$source" > "$relative.tmp"
      # Written only when it changed: an unchanged copy keeps its time, as its source does.
      if cmp -s "$relative.tmp" "$relative"; then
        rm -f "$relative.tmp"
      else
        mv -f "$relative.tmp" "$relative"
      fi
      for arg in "$@"; do
        shift
        if [ "$arg" = "$source" ]; then
          set -- "$@" "$relative"
        else
          set -- "$@" "$arg"
        fi
      done
    fi
    ;;
esac
exec "$cache" "$@"
