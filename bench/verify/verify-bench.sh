#!/usr/bin/env bash
# Times Pyxverify comparing a 1 GiB tree with its ISO image (both in the page cache)
# against cmp comparing the image with a copy of itself, side by side in one run, and
# prints the ratio. (cmp given the same file twice answers at once without reading, so
# the baseline reads the image and a copy: as many bytes as Pyxverify reads.)
# Usage: verify-bench.sh PATH-TO-Pyxverify [SIZE-MiB]
set -euo pipefail
verify=${1:?usage: $0 PATH-TO-Pyxverify [SIZE-MiB]}
size_mib=${2:-1024}
rounds=5

work=$(mktemp -d /tmp/pyx-verify-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/big" "$work/tree/small"

# Half the bytes in 32 MiB files, half in 512 KiB files (many files: the per-file cost shows).
big=$(( size_mib / 2 / 32 ))
small=$(( size_mib / 2 * 2 ))
head -c $(( 32 << 20 )) /dev/urandom > "$work/seed"
for i in $(seq 1 "$big"); do
  { printf '%08d' "$i"; cat "$work/seed"; } | head -c $(( 32 << 20 )) > "$work/tree/big/file$i.bin"
done
for i in $(seq 1 "$small"); do
  dd if="$work/seed" of="$work/tree/small/part $i.dat" bs=512K count=1 skip=$(( i % 60 )) status=none
done
rm "$work/seed"
mkisofs -quiet -disable-deep-relocation -joliet -follow-links -full-iso9660-filenames -rational-rock \
  -o "$work/image.iso" "$work/tree"
cp "$work/image.iso" "$work/copy.iso"

# Warm the page cache with everything both sides read.
cat "$work"/tree/big/* "$work"/tree/small/* "$work/image.iso" "$work/copy.iso" > /dev/null

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
best_verify=999999; best_cmp=999999
for round in $(seq 1 "$rounds"); do
  t0=$(now); "$verify" "$work/tree" "$work/image.iso" > "$work/verify.out"; t1=$(now)
  tail -n 1 "$work/verify.out" | grep -q '^verify OK' || { echo "Pyxverify failed:"; tail "$work/verify.out"; exit 1; }
  t2=$(now); cmp "$work/image.iso" "$work/copy.iso"; t3=$(now)
  v=$(calc "$t1 - $t0"); c=$(calc "$t3 - $t2")
  printf 'round %d: Pyxverify %.3f s, cmp %.3f s\n' "$round" "$v" "$c"
  best_verify=$(calc "($v < $best_verify) ? $v : $best_verify")
  best_cmp=$(calc "($c < $best_cmp) ? $c : $best_cmp")
done
bytes=$(stat -c %s "$work/image.iso")
files=$(find "$work/tree" -type f | wc -l)
printf 'image %d MiB, %d files\n' $(( bytes >> 20 )) "$files"
printf 'best of %d: Pyxverify %.3f s (%.0f MiB/s of tree), cmp %.3f s; ratio Pyxverify/cmp = %.2f\n' \
  "$rounds" "$best_verify" "$(calc "$bytes / 1048576 / $best_verify")" "$best_cmp" \
  "$(calc "$best_verify / $best_cmp")"
if [ -x /usr/bin/time ]; then
  peak=$( { /usr/bin/time -f '%M' "$verify" "$work/tree" "$work/image.iso" > /dev/null; } 2>&1 | tail -n 1)
  printf 'Pyxverify peak resident memory: %s KiB\n' "$peak"
fi
