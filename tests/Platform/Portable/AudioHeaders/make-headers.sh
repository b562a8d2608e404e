#!/usr/bin/env bash
# Makes the audio files that AudioHeaderTest reads: for each format, what sox or ffmpeg has
# written part-way through a render (copied while the encoder waits for more input) and the
# file it leaves at the end. Needs the Debian packages sox and ffmpeg. Run from this folder.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# snapshot NAME EXT COMMAND...: COMMAND reads raw 8 kHz mono samples on its standard input
# and writes $work/out.EXT; the input pauses after its first $first bytes (sox writes nothing
# before it has 16 KB).
first=4000
snapshot() {
    local name=$1 ext=$2
    shift 2
    local out="$work/out.$ext"
    (head -c "$first" /dev/urandom; sleep 2.5; head -c 1600 /dev/urandom) | "$@" "$out" &
    local pid=$!
    sleep 1.5
    cp "$out" "$name-partial.$ext"
    wait "$pid"
    mv "$out" "$name.$ext"
}

sox_raw=(sox --buffer 512 -t raw -r 8000 -e signed -b 16 -c 1 -)
first=20000
for ext in wav aiff aifc flac; do
    snapshot sox "$ext" "${sox_raw[@]}"
done
first=4000
ffmpeg_raw=(ffmpeg -y -hide_banner -loglevel error -probesize 32 -analyzeduration 0
            -f s16le -ar 8000 -ac 1 -i - -flush_packets 1)
snapshot ffmpeg wav "${ffmpeg_raw[@]}"
snapshot ffmpeg-rf64 wav "${ffmpeg_raw[@]}" -rf64 always
snapshot ffmpeg aiff "${ffmpeg_raw[@]}"
snapshot ffmpeg flac "${ffmpeg_raw[@]}"
snapshot ffmpeg m4a "${ffmpeg_raw[@]}" -c:a aac
snapshot ffmpeg mov "${ffmpeg_raw[@]}" -c:a aac
snapshot ffmpeg mp4 "${ffmpeg_raw[@]}" -c:a aac
# The index first (what a streaming service wants), and MP3, which has no sizes to check.
ffmpeg -y -hide_banner -loglevel error -f s16le -ar 8000 -ac 1 -i ffmpeg.wav -c:a aac -movflags +faststart ffmpeg-faststart.m4a 2>/dev/null ||
    ffmpeg -y -hide_banner -loglevel error -i ffmpeg.wav -c:a aac -movflags +faststart ffmpeg-faststart.m4a
ffmpeg -y -hide_banner -loglevel error -i ffmpeg.wav ffmpeg.mp3
