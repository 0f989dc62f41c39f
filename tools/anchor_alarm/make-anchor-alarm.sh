#!/usr/bin/env bash
# Makes the anchor alarm tone, assets/sounds/anchor_alarm.mp3: 2.5 s of a harsh two-tone warble (alternating
# 880 Hz and 1175 Hz bursts of 0.2 s with short gaps and a pause) that the player loops; mono, 44.1 kHz.
# Needs sox and lame; the build does not: the generated file is committed. Run it again only to change the tone.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="${1:-$root/assets/sounds/anchor_alarm.mp3}"
for tool in sox lame; do
    command -v "$tool" >/dev/null || { echo "make-anchor-alarm: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rate=44100
# One burst: a square-ish tone (a sine with its third and fifth harmonics) with 10 ms fades at both ends so
# that neither the bursts nor the loop point click.
burst() {
    local freq=$1 file=$2
    sox -n -r "$rate" -c 1 -b 16 "$work/$file.f.wav" synth 0.2 sine "$freq" vol 0.9
    sox -n -r "$rate" -c 1 -b 16 "$work/$file.h3.wav" synth 0.2 sine "$((freq * 3))" vol 0.3
    sox -n -r "$rate" -c 1 -b 16 "$work/$file.h5.wav" synth 0.2 sine "$((freq * 5))" vol 0.18
    sox -m "$work/$file.f.wav" "$work/$file.h3.wav" "$work/$file.h5.wav" "$work/$file.wav" fade t 0.01 0.2 0.01
}
burst 880 low
burst 1175 high
sox -n -r "$rate" -c 1 -b 16 "$work/gap.wav" trim 0 0.05
sox -n -r "$rate" -c 1 -b 16 "$work/pause.wav" trim 0 0.3

# low high low high, then a pause, twice: 2.5 s in all.
parts=()
for _ in 1 2; do
    parts+=("$work/low.wav" "$work/gap.wav" "$work/high.wav" "$work/gap.wav"
            "$work/low.wav" "$work/gap.wav" "$work/high.wav" "$work/pause.wav")
done
sox "${parts[@]}" "$work/alarm.wav" norm -1

mkdir -p "$(dirname "$out")"
lame --quiet -m m -b 96 --cbr "$work/alarm.wav" "$out"
echo "make-anchor-alarm: wrote $out ($(stat -c %s "$out") bytes)"
