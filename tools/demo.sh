#!/bin/sh
# Starts the librarian on a demonstration directory: build/demo/ holds a
# resident library ZELKOR.ZKB and a few unit files, all made by mkunit.
# `make demo` builds the programs first; this script builds nothing.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/build/release/zkmshift"
mkunit="$root/build/release/mkunit"
demo="$root/build/demo"

for p in "$bin" "$mkunit"; do
  if [ ! -x "$p" ]; then
    echo "demo: $p is missing; run 'make demo' (or 'make all') first" >&2
    exit 1
  fi
done

rm -rf "$demo"
mkdir -p "$demo"

"$mkunit" "$demo/ZELKOR.ZKB" \
  "SYSTEM,code=9120,data=1630,third=64,fifth=32,extra=240,seed=1" \
  "DOS,uses=SYSTEM,code=2210,data=112,extra=16,seed=2" \
  "CRT,uses=SYSTEM/DOS,code=4480,data=96,third=16,extra=8,seed=3" \
  "PRINTER,uses=SYSTEM/DOS/CRT,code=640,data=270,seed=4" \
  "STRINGS,uses=SYSTEM,code=3300,data=8,seed=5" \
  "MATHLIB,uses=SYSTEM/STRINGS,code=12800,data=2048,third=128,seed=6" \
  "GRAPH,uses=SYSTEM/DOS/CRT/MATHLIB,code=28600,data=4096,third=512,fifth=64,extra=1200,seed=7" \
  "FONTS,uses=SYSTEM/GRAPH,code=1480,data=16384,seed=8" \
  "OVERLAY,uses=SYSTEM/DOS,code=1920,data=44,seed=9" \
  "SERIAL,uses=SYSTEM/DOS/CRT/STRINGS/OVERLAY,code=5100,data=2200,seed=10" \
  "TIMERS,uses=SYSTEM/DOS,code=780,data=12,seed=11" \
  "SOUND,uses=SYSTEM/TIMERS,code=1310,data=64,seed=12" \
  "MOUSE,uses=SYSTEM/DOS/CRT,code=2050,data=90,seed=13" \
  "DATABASE,uses=SYSTEM/DOS/STRINGS/MATHLIB/OVERLAY/TIMERS,code=31000,data=6000,third=256,seed=14" \
  "WINDOWS,uses=SYSTEM/CRT/MOUSE/STRINGS,code=17250,data=3100,extra=400,seed=15" \
  "HELP,uses=SYSTEM/WINDOWS,code=900,data=24,seed=16"

"$mkunit" "$demo/PLOTZ3.ZKM" "PLOTZ3,uses=SYSTEM/GRAPH/MATHLIB/FONTS,code=6400,data=1500,seed=21"
"$mkunit" "$demo/MYUNIT.ZKM" "MYUNIT,uses=SYSTEM/CRT,code=1200,data=300,seed=22"
"$mkunit" "$demo/REPORTS.ZKM" "REPORTS,uses=SYSTEM/DOS/PRINTER/DATABASE,code=8800,data=720,seed=23"
"$mkunit" "$demo/TOOLS.ZKB" \
  "EDITOR,uses=SYSTEM/CRT/STRINGS,code=7300,data=900,seed=31" \
  "SORTING,uses=SYSTEM,code=1100,data=40,seed=32" \
  "ARCHIVE,uses=SYSTEM/DOS/STRINGS,code=3900,data=512,seed=33"

cd "$demo"
exec "$bin"
