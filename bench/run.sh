#!/usr/bin/env bash
# Times the "Reliable" and "Fastest" roads against their peers on the same
# inputs, in one go:
#   klemmo-drive --method reliable   the real window, end to end (offscreen)
#   klemmo-drive --method fastest    the same with the document component
#   attach-bench                     the library's API calls without Qt (engine only)
#   component-attach-bench           the component's calls without Qt (engine only)
#   mutool run mutool-attach.js      MuPDF adding a FileAttachment annotation
#   pikepdf-attach.py                pikepdf doing the same
#   qpdf --add-attachment            qpdf embedding the file (no annotation)
#   cp                               copying the source: the floor
# Each is run RUNS times (default 3); the table shows the best wall time, the
# highest peak resident memory of the runs (/usr/bin/time -f %M) and the
# ratios to mutool, pikepdf and cp. Inputs: 1,000 / 2,000 / 4,000 pages, each
# with a 20 MiB incompressible and a 1 KiB attachment, on page PAGES/2.
#
# Then both roads refuse array-bomb.pdf (under 2 KB, whose object stream holds an
# array of a hundred million numbers), timed the same way: the refusal must
# be quick and stay within the memory budget of each road.
#
# usage: bench/run.sh [--quick | --refusal]
#        (--quick: the 2,000-page document only; --refusal: the refusal only)
# env:   BUILD_DIR (default <repo>/build-bench, Release, no sanitizers)
#        OUT_DIR   (default <repo>/bench/out, git-ignored)
#        RUNS      (default 3)
#        NO_BUILD=1 to use the programs as they are in BUILD_DIR
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
build="${BUILD_DIR:-$repo/build-bench}"
out="${OUT_DIR:-$repo/bench/out}"
runs="${RUNS:-3}"
page_counts=(1000 2000 4000)
if [[ "${1:-}" == "--quick" ]]; then page_counts=(2000); fi
if [[ "${1:-}" == "--refusal" ]]; then page_counts=(); fi

# The peers are installed here only, never by the project's install script.
need=()
dpkg -s mupdf-tools >/dev/null 2>&1 || need+=(mupdf-tools)
dpkg -s python3-pikepdf >/dev/null 2>&1 || need+=(python3-pikepdf)
[[ -x /usr/bin/time ]] || need+=(time)
if ((${#need[@]})); then
  echo "installing ${need[*]}" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

if [[ -z "${NO_BUILD:-}" ]]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKLEMMO_SANITIZE=OFF \
        -DKLEMMO_BUILD_APP=ON -DKLEMMO_BUILD_TESTS=ON >/dev/null
  cmake --build "$build" -j"$(nproc)" --target klemmo-drive attach-bench component-attach-bench >/dev/null
fi
drive="$build/tools/klemmo-drive"
bench="$build/bench/attach-bench"
cbench="$build/bench/component-attach-bench"
for program in "$drive" "$bench" "$cbench"; do
  [[ -x "$program" ]] || { echo "missing $program" >&2; exit 1; }
done

python3 "$here/make-inputs.py" "$out" >/dev/null
work="$(mktemp -d "$out/run.XXXXXX")"
trap 'rm -rf "$work"' EXIT
results="$work/results.tsv"
: >"$results"

# measure NAME SCENARIO OUTPUT CHECK -- COMMAND...
# CHECK is "exit" (status 0 is success) or a text the command must print.
measure() {
  local name="$1" scenario="$2" output="$3" check="$4"
  shift 5
  local best="" peak=0 run start end micros mem
  for ((run = 1; run <= runs; run++)); do
    rm -f "$output"
    start=$(date +%s%N)
    if ! /usr/bin/time -f %M -o "$work/mem" "$@" >"$work/log" 2>&1; then
      echo "$name failed on $scenario:" >&2; cat "$work/log" >&2; exit 1
    fi
    end=$(date +%s%N)
    if [[ "$check" != exit ]] && ! grep -qF -- "$check" "$work/log"; then
      echo "$name did not succeed on $scenario:" >&2; cat "$work/log" >&2; exit 1
    fi
    [[ -s "$output" ]] || { echo "$name wrote no $output" >&2; exit 1; }
    micros=$(((end - start) / 1000))
    mem=$(tail -n 1 "$work/mem")
    if [[ -z "$best" || "$micros" -lt "$best" ]]; then best=$micros; fi
    if ((mem > peak)); then peak=$mem; fi
  done
  printf '%s\t%s\t%s\t%s\t%s\n' "$scenario" "$name" "$best" "$peak" \
    "$(stat -c %s "$output")" >>"$results"
}

# verify NAME OUTPUT ATTACHMENT: readers we did not write accept the file and
# give back the attachment's bytes.
verify() {
  local name="$1" output="$2" attachment="$3"
  if ! qpdf --check "$output" >"$work/check" 2>&1; then
    echo "$name: qpdf --check fails on $output" >&2; cat "$work/check" >&2; exit 1
  fi
  rm -f "$work/detached"
  pdfdetach -save 1 -o "$work/detached" "$output" >/dev/null 2>&1 || true
  if ! cmp -s "$work/detached" "$attachment"; then
    echo "$name: the attachment does not come back from $output" >&2; exit 1
  fi
}

# refuse NAME -- COMMAND...: one run of a command that must refuse its
# source (COMMAND writes to $work/refused.pdf): the Reliable road's message,
# the Fastest road's error or a failing status of the bench programs, and no
# output file. Appends the wall time and peak memory of the run.
refusals="$work/refusals.tsv"
: >"$refusals"
refuse() {
  local name="$1" output="$work/refused.pdf" start end
  shift 2
  rm -f "$output"
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/mem" "$@" >"$work/log" 2>&1 || true
  end=$(date +%s%N)
  if [[ -e "$output" ]] || grep -qF "is successfully attached" "$work/log"; then
    echo "$name did not refuse its source:" >&2; cat "$work/log" >&2; exit 1
  fi
  printf '%s\t%s\t%s\n' "$name" "$(((end - start) / 1000))" "$(tail -n 1 "$work/mem")" >>"$refusals"
}

for pages in "${page_counts[@]}"; do
  source="$out/pages-$pages.pdf"
  page=$((pages / 2))
  for attachment in "$out/attach-20MiB.bin" "$out/attach-1KiB.bin"; do
    scenario="$pages pages + $(basename "$attachment" .bin | sed 's/attach-//')"
    echo "== $scenario" >&2
    o="$work/out.pdf"
    for method in reliable fastest; do
      # The Reliable road confirms in a message; the Fastest road shows none,
      # so there the written file and its checks tell success.
      check="is successfully attached"
      [[ "$method" == fastest ]] && check=exit
      measure "klemmo-drive $method" "$scenario" "$o" "$check" -- \
        "$drive" --method "$method" --source "$source" --attach "$attachment" --page "$page" \
        --title Bench --author attach-bench --save "$o"
      verify "klemmo-drive $method" "$o" "$attachment"
    done
    measure "attach-bench" "$scenario" "$o" exit -- "$bench" "$source" "$attachment" "$page" "$o" --quiet
    verify "attach-bench" "$o" "$attachment"
    measure "component-attach-bench" "$scenario" "$o" exit -- "$cbench" "$source" "$attachment" "$page" "$o" --quiet
    verify "component-attach-bench" "$o" "$attachment"
    measure "mutool" "$scenario" "$o" exit -- mutool run "$here/mutool-attach.js" "$source" "$attachment" "$page" "$o"
    if [[ "$pages" == 2000 ]]; then
      measure "mutool compress" "$scenario" "$o" exit -- \
        mutool run "$here/mutool-attach.js" "$source" "$attachment" "$page" "$o" compress
    fi
    measure "pikepdf" "$scenario" "$o" exit -- /usr/bin/python3 "$here/pikepdf-attach.py" "$source" "$attachment" "$page" "$o"
    measure "qpdf" "$scenario" "$o" exit -- qpdf "$source" --add-attachment "$attachment" --mimetype=text/example -- "$o"
    measure "cp" "$scenario" "$o" exit -- cp "$source" "$o"
  done
done

# The refusal: the two roads run in turn within each run, so that a change
# in the machine's load falls on both alike.
echo "== array-bomb.pdf" >&2
bomb="$out/array-bomb.pdf"
for ((run = 1; run <= runs; run++)); do
  for method in reliable fastest; do
    refuse "klemmo-drive $method" -- "$drive" --method "$method" --source "$bomb" \
      --attach "$out/attach-1KiB.bin" --page 1 --title Bench --author attach-bench --save "$work/refused.pdf"
  done
  refuse "attach-bench" -- "$bench" "$bomb" "$out/attach-1KiB.bin" 1 "$work/refused.pdf" --quiet
  refuse "component-attach-bench" -- "$cbench" "$bomb" "$out/attach-1KiB.bin" 1 "$work/refused.pdf" --quiet
done

python3 - "$results" "$out" "$refusals" <<'EOF'
import os, sys
rows = [line.rstrip("\n").split("\t") for line in open(sys.argv[1]) if line.strip()]
out = sys.argv[2]
by = {}
order = []
for scenario, name, micros, kib, size in rows:
    if scenario not in by:
        by[scenario] = {}
        order.append(scenario)
    by[scenario][name] = (int(micros) / 1e6, int(kib) / 1024, int(size))

def inputs_mib(scenario):
    pages = scenario.split()[0]
    att = "attach-" + scenario.split("+ ")[1] + ".bin"
    return (os.path.getsize(os.path.join(out, f"pages-{pages}.pdf")) +
            os.path.getsize(os.path.join(out, att))) / 1048576

print(f"best of {os.environ.get('RUNS', '3')} runs; memory: peak resident set, highest of the runs; "
      "mem/in: peak memory / (source + attachment)")
print()
for scenario in order:
    tools = by[scenario]
    print(f"### {scenario}")
    print()
    print("| tool | wall s | peak MiB | mem/in | x mutool | x pikepdf | x cp |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    base = {k: tools[k][0] for k in ("mutool", "pikepdf", "cp")}
    for name, (t, mib, _) in tools.items():
        ratios = " | ".join(f"{t / base[k]:.2f}" for k in ("mutool", "pikepdf", "cp"))
        print(f"| {name} | {t:.3f} | {mib:.1f} | {mib / inputs_mib(scenario):.2f} | {ratios} |")
    print()

def verdict(ok):
    return "met" if ok else "NOT met"

def growth(tool):
    for att in ("20MiB", "1KiB"):
        ts = [by.get(f"{p} pages + {att}", {}).get(tool) for p in (1000, 2000, 4000)]
        if None not in ts:
            g1, g2 = ts[1][0] / ts[0][0], ts[2][0] / ts[1][0]
            print(f"- {tool}, {att}: 1,000 -> 2,000 pages x{g1:.2f}, 2,000 -> 4,000 pages x{g2:.2f} "
                  f"(target <= 2.0): {verdict(g1 <= 2.0 and g2 <= 2.0)}")

def memory(tool):
    for s in order:
        r = by[s][tool][1] / inputs_mib(s)
        print(f"- {tool}, {s}: peak memory {r:.2f} x (source + attachment) (target <= 1.5): {verdict(r <= 1.5)}")

if order:
    print("### Targets of the \"Fastest\" road")
    print()
    for tool in ("klemmo-drive fastest", "component-attach-bench"):
        for s in order:
            if s.startswith("2000"):
                r = by[s][tool][0] / by[s]["mutool"][0]
                print(f"- {tool}, {s}: {r:.2f} x mutool (target <= 1.0): {verdict(r <= 1.0)}")
        for s in order:
            if s.endswith("20MiB"):
                r = by[s][tool][0] / by[s]["klemmo-drive reliable" if tool.startswith("klemmo") else "attach-bench"][0]
                peer = "the Reliable road" if tool.startswith("klemmo") else "attach-bench"
                print(f"- {tool}, {s}: {r:.2f} x {peer} (target <= 0.7): {verdict(r <= 0.7)}")
        memory(tool)
        growth(tool)
    print()

    print("### Targets of the \"Reliable\" road")
    print()
    for tool in ("klemmo-drive reliable", "attach-bench"):
        def t(s):
            return by[s][tool][0] if s in by else None
        big, small = "2000 pages + 20MiB", "2000 pages + 1KiB"
        if big in by:
            r = t(big) / by[big]["mutool"][0]
            print(f"- {tool}, {big}: {r:.2f} x mutool (target <= 2.0): {verdict(r <= 2.0)}")
            r = t(big) / by[big]["pikepdf"][0]
            print(f"- {tool}, {big}: {r:.2f} x pikepdf (target <= 0.5): {verdict(r <= 0.5)}")
        if small in by:
            r = t(small) / by[small]["mutool"][0]
            print(f"- {tool}, {small}: {r:.2f} x mutool (target <= 1.5): {verdict(r <= 1.5)}")
        for s in (big, small):
            if s in by:
                r = by[s][tool][1] / inputs_mib(s)
                print(f"- {tool}, {s}: peak memory {r:.2f} x (source + attachment) (target <= 1.5): {verdict(r <= 1.5)}")
        worst = max(order, key=lambda s: by[s][tool][1] / inputs_mib(s))
        print(f"- {tool}, peak memory over all inputs: at most {by[worst][tool][1] / inputs_mib(worst):.2f} x "
              f"(source + attachment), on {worst}")
        for att in ("20MiB", "1KiB"):
            ts = [t(f"{p} pages + {att}") for p in (1000, 2000, 4000)]
            if None not in ts:
                g1, g2 = ts[1] / ts[0], ts[2] / ts[1]
                print(f"- {tool}, {att}: 1,000 -> 2,000 pages x{g1:.2f}, 2,000 -> 4,000 pages x{g2:.2f} "
                      f"(target <= 2.0): {verdict(g1 <= 2.0 and g2 <= 2.0)}")

# The refusal of array-bomb.pdf: best wall time and highest peak of the runs.
refused = {}
for line in open(sys.argv[3]):
    if line.strip():
        name, micros, kib = line.rstrip("\n").split("\t")
        t, m = refused.get(name, (None, 0))
        refused[name] = (min(t, int(micros)) if t is not None else int(micros), max(m, int(kib)))
if refused:
    print("### Refusing array-bomb.pdf (under 2 KB, an array of a hundred million numbers)")
    print()
    print("| tool | wall s | peak MiB |")
    print("|---|---:|---:|")
    for name, (micros, kib) in refused.items():
        print(f"| {name} | {micros / 1e6:.3f} | {kib / 1024:.1f} |")
    print()
    for ours, peer in (("klemmo-drive reliable", "klemmo-drive fastest"), ("attach-bench", "component-attach-bench")):
        if ours in refused and peer in refused:
            r = refused[ours][0] / refused[peer][0]
            print(f"- {ours}: {r:.2f} x the time of {peer} (target <= 1.0): {verdict(r <= 1.0)}")
    print()
EOF
