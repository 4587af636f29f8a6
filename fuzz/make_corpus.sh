#!/usr/bin/env bash
# Writes the seed corpus of the library fuzz target into fuzz/corpus with the
# project's own unit builder. Run it again after changing it; the files it
# writes are checked in.
set -euo pipefail
mkunit=${1:?usage: make_corpus.sh MKUNIT}
out="$(dirname "$0")/corpus"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
: > empty.zkb
"$mkunit" one.zkm MYUNIT,code=100,data=20,extra=300
"$mkunit" library.zkb SYSTEM,code=2000 CRT,uses=SYSTEM,code=700,data=40 \
  GRAPH,uses=SYSTEM/CRT,code=3000,third=5,fifth=7,data=33 MYUNIT,uses=GRAPH/CRT/SYSTEM,code=1
"$mkunit" twice.zkb A,code=10 B,uses=A B,uses=A/C,seed=7 A,seed=3
"$mkunit" lower.zkb mixedCase,code=5 MIXEDCASE,code=6
"$mkunit" longnames.zkb THIS_NAME_IS_FAR_LONGER_THAN_EIGHT_CHARACTERS,uses=ANOTHER_VERY_LONG_NAME_OF_A_UNIT
"$mkunit" sizes.zkb TINY,code=1,data=1,third=1,fifth=1 BIG,code=65520 ZERO,code=0
"$mkunit" reserved.zkb R,reserved=255,code=16,syms=200
for kind in magic cut-header cut-block stray syms-small namelist-outside loop; do
  "$mkunit" --damage "$kind" "damaged-$kind.zkb" GOOD,code=20 BAD,uses=GOOD,code=30
done
