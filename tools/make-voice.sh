#!/usr/bin/env bash
# Generates the voice files of the console's spoken announcements into
# data/gf/ (or the folder given as the first argument) with espeak-ng's
# Mandarin voice. One WAV per word or phrase: mono, 16 kHz, 16-bit,
# leading and trailing silence trimmed so that composed numbers flow.
#
# Usage: tools/make-voice.sh [OUTPUT_DIR]
# Needs: espeak-ng (voice "cmn"), sox.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$(dirname "$here")/data/gf}"
voice="${VOICE:-cmn}"
speed="${SPEED:-160}"

for tool in espeak-ng sox; do
  command -v "$tool" >/dev/null || { echo "make-voice: $tool is not installed" >&2; exit 1; }
done
espeak-ng --voices | awk '{print $2}' | grep -qx "$voice" \
  || { echo "make-voice: espeak-ng has no voice \"$voice\"" >&2; exit 1; }

mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# speak FILE_STEM TEXT: writes "$out/FILE_STEM.wav".
speak() {
  local stem="$1" text="$2"
  espeak-ng -v "$voice" -s "$speed" -w "$tmp/raw.wav" -- "$text"
  # Trim silence at both ends (keep 30 ms so words do not clip), then store
  # mono 16-bit at 16 kHz.
  # No dither and a little head-room: the output is the same on every run
  # and never clips.
  sox -D -v 0.9 "$tmp/raw.wav" -r 16000 -c 1 -b 16 "$tmp/trim.wav" \
    silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse pad 0.03 0.03
  mv "$tmp/trim.wav" "$out/$stem.wav"
}

# Digits, read as single Chinese numerals.
digits=(零 一 二 三 四 五 六 七 八 九)
for d in 0 1 2 3 4 5 6 7 8 9; do
  speak "$d" "${digits[$d]}"
done

# Unit words and fixed words.
for w in 点 十 百 千 万 元 号机 负 呼叫网管; do
  speak "$w" "$w"
done

# Phrases, by their file names.
speak start8 "欢迎光临"
speak account "您的余额"
speak add "充值"
speak hellot "本次消费"
speak ch "找零"
speak exit5 "谢谢光临，欢迎下次再来"
speak kyjh "卡已激活"
speak paddc2 "余额不足，请及时充值"

# Letters of machine names, read one by one (the voice reads Latin letters
# in English), and the dash between area and number.
for l in {A..Z}; do
  speak "$l" "$l"
done
speak "-" "杠"

echo "make-voice: $(ls "$out"/*.wav | wc -l) files in $out"
