#!/bin/bash
# Side-by-side figures for zkmshift against a plain copy, llvm-ar and GNU ar,
# as ratios from one run (absolute times on a shared machine mean little).
#
#   bench/compare.sh [BUILD_DIR]      (make bench-compare)
#
# Needs hyperfine, /usr/bin/time, llvm-ar, ar and python3 (Debian: hyperfine
# time llvm binutils python3), and strace for the row without a lock;
# installs nothing. BUILD_DIR (default build/release)
# holds the release zkmshift and mkunit. ZK=path times another zkmshift.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/release}" && pwd)
zk=${ZK:-$build/zkmshift}
mkunit=$build/mkunit
runs=${RUNS:-5}
work=$build/bench-compare

for tool in hyperfine /usr/bin/time llvm-ar ar python3 "$zk" "$mkunit"; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing" >&2; exit 2; }
done

mkdir -p "$work"
cd "$work"

# make_lib NAME COUNT UNITSPEC: NAME.ZKB of COUNT units U00001.. built by
# mkunit, and the same images one per file in NAME.d/ and as the ar archives
# NAME.a (every unit of one library has the same size, so the members are
# the library cut into equal pieces).
make_lib() {
  local name=$1 count=$2 unit=$3
  [ -s "$name.a" ] && [ -s "$name.ZKB" ] && return 0
  rm -rf "$name.ZKB" "$name.d" "$name.a"
  : >"$name.ZKB"
  seq -f "U%05g,$unit" 1 "$count" | xargs -n 4000 "$mkunit" --append "$name.ZKB"
  local size
  size=$(stat -c %s "$name.ZKB")
  mkdir "$name.d"
  split -b $((size / count)) -d -a 5 --numeric-suffixes=1 --additional-suffix=.ZKM "$name.ZKB" "$name.d/U"
  (cd "$name.d" && ls | sort >../"$name.members" && llvm-ar rc ../"$name.a" @../"$name.members")
}

# make_mixed NAME COUNT SEED: NAME.ZKB of COUNT units as real libraries hold
# them (sizes, names and used units drawn by mkunit from SEED, so every run
# measures the same library), with its members in NAME.d/ and NAME.a; made
# anew when mkunit, which draws them, has changed.
make_mixed() {
  local name=$1 count=$2 seed=$3
  [ -s "$name.a" ] && [ "$name.ZKB" -nt "$mkunit" ] && return 0
  rm -rf "$name.ZKB" "$name.d" "$name.a"
  mkdir "$name.d"
  "$mkunit" --members "$name.d" --mixed "$count,$seed" "$name.ZKB" >"$name.members"
  (cd "$name.d" && llvm-ar rc ../"$name.a" @../"$name.members")
}

echo "building the libraries in $work ..."
make_lib big 2000 "syms=1024,code=12000,data=2000,third=800,fifth=400"
make_lib small 60000 "syms=128,code=128,data=32,third=16,fifth=16"
make_mixed mixed 60000 23
if [ ! -s small6k.ZKB ]; then head -c $(( $(stat -c %s small.ZKB) / 10 )) small.ZKB >small6k.ZKB; fi

json=$(mktemp)
trap 'rm -f "$json"' EXIT

# mean NAME: hyperfine's median time of the command named NAME in the last
# run (the median: one run slowed by another program on the machine moves
# it least).
mean() {
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print([x["median"] for x in r if x["command"]==sys.argv[2]][0])' "$json" "$1"
}
ratio() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }
# peak COMMAND...: peak resident memory in bytes (the last line: a command
# that exits with another status than 0 is said so first).
peak() { /usr/bin/time -f %M -o "$work/peak.txt" "$@" >/dev/null 2>&1 || true; echo $(( $(tail -n 1 "$work/peak.txt") * 1024 )); }

hf() {
  hyperfine --runs "$runs" --warmup 1 --export-json "$json" --style none "$@" >/dev/null 2>"$work/hyperfine.err" ||
    { cat "$work/hyperfine.err" >&2; exit 1; }
}

# victim LIB: the unit each delete takes out of LIB: the 1000th member, which
# is the 1000th unit of the library.
victim() { sed -n 1000p "$1.members" | sed 's/\.ZKM$//'; }

printf '\n%-44s %8s %8s %8s %8s %8s\n' "delete one unit and save (÷ floor)" floor "dd + mv" zkmshift llvm-ar "GNU ar"
for lib in big small mixed; do
  victim=$(victim $lib)
  gnu=()
  [ "$lib" = big ] && gnu=(--prepare "cp $lib.a w.a; sync" -n gnu "ar d w.a $victim.ZKM")
  # Every command starts from a fresh copy flushed to disk, so that no one
  # pays for the writing-back of another's preparation.
  # "dd + mv" is the floor with the copy then taking the library's place,
  # as every save's does: the file system frees the replaced file's blocks
  # and drops its cached pages, which the floor never pays.
  hf --prepare "cp $lib.ZKB w.ZKB; rm -f w2.ZKB; sync" -n floor "dd if=w.ZKB of=w2.ZKB bs=1M conv=fsync status=none" \
     --prepare "cp $lib.ZKB w.ZKB; rm -f w2.ZKB; sync" -n replace "dd if=w.ZKB of=w2.ZKB bs=1M conv=fsync status=none && mv w2.ZKB w.ZKB" \
     --prepare "cp $lib.ZKB w.ZKB; sync" -n zk "$zk w.ZKB /-$victim" \
     --prepare "cp $lib.a w.a; sync" -n llvm "llvm-ar d w.a $victim.ZKM" "${gnu[@]}"
  f=$(mean floor)
  g="—"
  [ "$lib" = big ] && g=$(ratio "$(mean gnu)" "$f")
  printf '%-44s %8s %8s %8s %8s %8s\n' "$lib.ZKB ($(stat -c %s $lib.ZKB) bytes)" 1.00 "$(ratio "$(mean replace)" "$f")" \
    "$(ratio "$(mean zk)" "$f")" "$(ratio "$(mean llvm)" "$f")" "$g"
done
# What the varied units cost beyond their bytes: the processor time of the
# same delete and save (the median, the two libraries in turns), which the
# disk's waits do not blur.
cpus=$(python3 "$here/cputime.py" $((runs * 4)) "cp small.ZKB w.ZKB" "$zk w.ZKB /-$(victim small)" \
  "cp mixed.ZKB w.ZKB" "$zk w.ZKB /-$(victim mixed)")
printf '%-44s %8s\n' "processor time of it: mixed.ZKB ÷ small.ZKB" "$(ratio $(echo $cpus | cut -d' ' -f2) $(echo $cpus | cut -d' ' -f1))"

members=$(head -500 big.members | tr '\n' ' ')
adds=$(head -500 big.members | sed 's/^/\/+/; s/\.ZKM$//' | tr '\n' ' ')
(cd big.d && hf --prepare "rm -f ../n.a ../N.ZKB" -n ar "ar rc ../n.a $members" -n zk "$zk ../N.ZKB $adds")
printf '\n%-44s %8s\n' "500 /+ commands ÷ ar rc of the same files" "$(ratio "$(mean zk)" "$(mean ar)")"

hf --prepare "cp small6k.ZKB w6.ZKB" -n k6 "$zk w6.ZKB /-U06000" \
   --prepare "cp small.ZKB w.ZKB" -n k60 "$zk w.ZKB /-U60000"
printf '%-44s %8s\n' "load and save: 60000 small units ÷ 6000" "$(ratio "$(mean k60)" "$(mean k6)")"

if "$zk" --list small.ZKB </dev/null >/dev/null 2>&1; then
  hf -n zk "$zk --list small.ZKB" -n llvm "llvm-ar t small.a"
  printf '%-44s %8s\n' "--list ÷ llvm-ar t (60000 units)" "$(ratio "$(mean zk)" "$(mean llvm)")"
else
  printf '%-44s %8s\n' "--list ÷ llvm-ar t (60000 units)" "no --list"
fi

# --diff of two 60000-unit libraries against --list of each: it reads both
# as --list does, with a digest of each image and an index of the names
# beside. The varied library against itself less one unit (one difference),
# and against the uniform one (every unit removed or added). --diff exits
# with 1 when it finds a difference.
if "$zk" --diff mixed.ZKB mixed.ZKB </dev/null >/dev/null 2>&1; then
  cp mixed.ZKB mixed1.ZKB
  "$zk" mixed1.ZKB "/-$(victim mixed)" >/dev/null
  hf -i -n diff1 "$zk --diff mixed.ZKB mixed1.ZKB" -n list1 "$zk --list mixed.ZKB; $zk --list mixed1.ZKB" \
     -n diff2 "$zk --diff mixed.ZKB small.ZKB" -n list2 "$zk --list mixed.ZKB; $zk --list small.ZKB"
  printf '%-44s %8s\n' "--diff ÷ --list of both, one unit deleted" "$(ratio "$(mean diff1)" "$(mean list1)")"
  printf '%-44s %8s\n' "--diff ÷ --list of both, mixed and small" "$(ratio "$(mean diff2)" "$(mean list2)")"
  printf '%-44s %8s\n' "peak memory, --diff ÷ --list, one deleted" \
    "$(ratio "$(peak "$zk" --diff mixed.ZKB mixed1.ZKB)" "$(peak "$zk" --list mixed.ZKB)")"
  rm -f mixed1.ZKB
else
  printf '%-44s %8s\n' "--diff ÷ --list of both (60000 units)" "no --diff"
fi

for lib in small mixed; do
  t_zk=$(python3 "$here/ptystart.py" "$runs" "Drive C:" "$zk" $lib.ZKB)
  t_cat=$(python3 "$here/ptystart.py" "$runs" - sh -c "cat $lib.ZKB >/dev/null")
  printf '%-44s %8s\n' "interactive start, $lib.ZKB ÷ cat" "$(ratio "$t_zk" "$t_cat")"
done

# Two runs that each add a unit to one library at the same moment, as two
# library rules of a parallel build do: a pair lost an update when the
# library ends without one of the two units, or cannot be read at all. A
# count out of PAIRS (default 50) on the 2000-unit library, not a time.
pairs=${PAIRS:-50}
for x in X1 X2; do
  [ -s $x.ZKM ] || "$mkunit" $x.ZKM "$x,syms=1024,code=12000,data=2000,third=800,fifth=400"
done
lost_zk=0 lost_llvm=0 lost_gnu=0
for _ in $(seq "$pairs"); do
  cp big.ZKB w.ZKB
  "$zk" w.ZKB /+X1 >/dev/null 2>&1 & "$zk" w.ZKB /+X2 >/dev/null 2>&1 || true; wait
  [ "$("$zk" --list w.ZKB 2>/dev/null | grep -cE '^X[12] ')" = 2 ] || lost_zk=$((lost_zk + 1))
  cp big.a w.a
  llvm-ar r w.a X1.ZKM >/dev/null 2>&1 & llvm-ar r w.a X2.ZKM >/dev/null 2>&1 || true; wait
  [ "$(llvm-ar t w.a 2>/dev/null | grep -cE '^X[12]\.ZKM$')" = 2 ] || lost_llvm=$((lost_llvm + 1))
  cp big.a w.a
  ar r w.a X1.ZKM >/dev/null 2>&1 & ar r w.a X2.ZKM >/dev/null 2>&1 || true; wait
  [ "$(ar t w.a 2>/dev/null | grep -cE '^X[12]\.ZKM$')" = 2 ] || lost_gnu=$((lost_gnu + 1))
done
printf '\n%-44s %8s %8s %8s\n' "lost updates of concurrent pairs of adds" zkmshift llvm-ar "GNU ar"
printf '%-44s %8s %8s %8s\n' "big.ZKB, $pairs pairs" "$lost_zk" "$lost_llvm" "$lost_gnu"

# Many writers at once: WRITERS (default 150) runs each adding a unit of its
# own to a library of 9 MB (the first 560 units of big.ZKB), started
# together, for ROUNDS rounds (default 3). A run is lost when it exited
# with 0 and its unit is not there, failed when it exited otherwise (or the
# tool's list of the library misses it); the ar tools take no lock.
writers=${WRITERS:-150}
rounds=${ROUNDS:-3}
unit=$(( $(stat -c %s big.ZKB) / 2000 ))
[ -s nine.ZKB ] || head -c $((unit * 560)) big.ZKB >nine.ZKB
[ -s nine.a ] || (cd big.d && llvm-ar rc ../nine.a $(head -560 ../big.members | tr '\n' ' '))
mkdir -p adds
for i in $(seq "$writers"); do
  [ -s adds/W$i.ZKM ] || "$mkunit" adds/W$i.ZKM "W$i,code=200"
done
# crowd TOOL LIST: every writer of one round at once, each writing its exit
# status to st.N; then the count of the lost and of the failed.
crowd() {
  local tool=$1 list=${2:-} lost=0 failed=0 i
  for _ in $(seq "$rounds"); do
    rm -f st.*
    case $tool in
      zk) cp nine.ZKB w.ZKB ;;
      *) cp nine.a w.a ;;
    esac
    for i in $(seq "$writers"); do
      case $tool in
        zk) ( "$zk" w.ZKB /+adds/W$i >/dev/null 2>&1; echo $? >st.$i ) & ;;
        nolock) ( strace -f -qq -o /dev/null -e trace=flock -e inject=flock:error=ENOLCK \
                    "$zk" w.ZKB /+adds/W$i >/dev/null 2>&1; echo $? >st.$i ) & ;;
        llvm) ( llvm-ar r w.a adds/W$i.ZKM >/dev/null 2>&1; echo $? >st.$i ) & ;;
        gnu) ( ar r w.a adds/W$i.ZKM >/dev/null 2>&1; echo $? >st.$i ) & ;;
      esac
    done
    wait
    case $tool in
      zk|nolock) "$zk" --list w.ZKB 2>/dev/null | awk '{ print $1 }' >have ;;
      *) $list w.a 2>/dev/null | sed 's/\.ZKM$//' >have ;;
    esac
    for i in $(seq "$writers"); do
      if grep -qx "W$i" have; then :; elif [ "$(cat st.$i)" = 0 ]; then lost=$((lost + 1)); else failed=$((failed + 1)); fi
    done
  done
  echo "$lost/$failed"
}
printf '%-44s %8s %8s %8s\n' "$writers writers at once x $rounds, lost/failed" "$(crowd zk)" \
  "$(crowd llvm 'llvm-ar t')" "$(crowd gnu 'ar t')"
if command -v strace >/dev/null; then
  writers=8 rounds=$((rounds * 3))
  printf '%-44s %8s %8s %8s\n' "8 writers x $rounds, no lock to be had" "$(crowd nolock)" — —
  writers=${WRITERS:-150} rounds=${ROUNDS:-3}
fi

# Waits of writers streaming: 32 writers each adding 12 units one run after
# the other to the 9 MB library; each run's time from start to end, the
# longest against the median (how evenly the turns go round; a figure).
cp nine.ZKB w.ZKB
rm -f waits
for w in $(seq 32); do
  (
    for r in $(seq 12); do
      n=$(( (w - 1) * 12 + r ))
      [ -s adds/W$n.ZKM ] || "$mkunit" adds/W$n.ZKM "W$n,code=200"
      s=$(date +%s%N); "$zk" w.ZKB /+adds/W$n >/dev/null 2>&1; e=$(date +%s%N)
      echo $(( (e - s) / 1000000 )) >>waits.$w
    done
  ) &
done
wait
cat waits.* >waits; rm -f waits.*
python3 -c 'import statistics,sys; t=[int(x) for x in open(sys.argv[1])]; m=statistics.median(t); print("%-44s %8s" % ("32 writers streaming: longest ÷ median run", "%.1f" % (max(t) / m))); print("%-44s %8s" % ("  (median, longest; runs over 1 s)", "%d ms, %d ms; %d of %d" % (m, max(t), sum(1 for x in t if x > 1000), len(t))))' waits

printf '\n%-44s %8s %8s %8s %8s\n' "peak memory of delete-and-save (÷ file)" zkmshift "÷ goal" llvm-ar "GNU ar"
for lib in big small mixed; do
  size=$(stat -c %s $lib.ZKB)
  victim=$(victim $lib)
  cp $lib.ZKB w.ZKB; pz=$(peak "$zk" w.ZKB /-$victim)
  cp $lib.a w.a; pl=$(peak llvm-ar d w.a $victim.ZKM)
  g="—"
  if [ "$lib" = big ]; then cp $lib.a w.a; g=$(ratio "$(peak ar d w.a $victim.ZKM)" "$size"); fi
  # The goal: at most 0.3 times the file and 4 MiB (÷ goal at most 1.00).
  goal=$(( size * 3 / 10 + 4 * 1024 * 1024 ))
  printf '%-44s %8s %8s %8s %8s\n' "$lib.ZKB, zkmshift $((pz / 1024)) KB" "$(ratio "$pz" "$size")" \
    "$(ratio "$pz" "$goal")" "$(ratio "$pl" "$size")" "$g"
done
# Listings and checks hold a record per unit, not the units: their peak in
# MiB (the goal: at most 8 each).
printf '\n%-44s %8s %8s %8s\n' "peak memory, MiB (60000 units)" "--list" "--json" "--check"
for lib in small mixed; do
  pl=$(peak "$zk" --list $lib.ZKB); pj=$(peak "$zk" --list --json $lib.ZKB); pc=$(peak "$zk" --check $lib.ZKB)
  mib() { python3 -c 'import sys; print("%.1f" % (int(sys.argv[1]) / 1048576))' "$1"; }
  printf '%-44s %8s %8s %8s\n' "$lib.ZKB" "$(mib "$pl")" "$(mib "$pj")" "$(mib "$pc")"
done
rm -f w.ZKB w2.ZKB w6.ZKB w.a n.a N.ZKB st.* have waits
