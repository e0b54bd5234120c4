#!/bin/sh
# What `quor-media prepare` does, done by ffprobe and ffmpeg: probe, the audio
# as WAV, the video at 1 fps, and 10 s segments with the clip processor's
# fixed encoder settings. Usage: quor_media_prepare_peer.sh <in> <out dir> zerolatency|plain
set -eu
in=$1
out=$2
mkdir -p "$out"
ffprobe -v error -show_format -show_streams -- "$in" > /dev/null
ffmpeg -nostdin -loglevel error -y -i "$in" -vn "$out/audio.wav"
ffmpeg -nostdin -loglevel error -y -i "$in" -r 1 -c:v libx264 -preset ultrafast -c:a copy "$out/1fps.mp4"
if [ "$3" = zerolatency ]; then tune="-tune zerolatency"; else tune=""; fi
# $tune is meant to split into two words.
# shellcheck disable=SC2086
ffmpeg -nostdin -loglevel error -y -i "$in" -f segment -segment_time 10 -reset_timestamps 1 \
  -c:v libx264 -preset ultrafast $tune -c:a aac "$out/segment_%03d.mp4"
