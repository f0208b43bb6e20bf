#!/usr/bin/env bash
# Makes the fuzz targets' small seed corpus in fuzz/corpus/<target>/ (run it again after changing
# it; the files are kept in the repository so that the test command can replay them). Audio is
# made with sox and the encoders, tags with mutagen, pictures with ImageMagick, as the unit tests
# make theirs. Reproducers of past faults go in fuzz/regressions/<target>/ instead: they are
# replayed the same way but never made here.
set -euo pipefail
cd "$(dirname "$0")"
corpus="$PWD/corpus"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
rm -rf "$corpus"
mkdir -p "$corpus"/{library_index,media_request,audio_tags,cover_image,catalogue_answer,xsettings,bridge_call,artwork_address}

# Writes its standard input to corpus/<target>/<name>.
seed() { cat >"$corpus/$1/$2"; }

# ---- library_index: index files
id=$(printf 'a%.0s' {1..64})
printf '[{"id":"%s","title":"Song","artist":"Artist","album":"Album","ext":".mp3","art":"image/jpeg"}]' "$id" | seed library_index one-track
printf '[{"ID":"%s","TITLE":"Caps","extra":[1,{"x":null}],"ext":".flac"},{"id":"%s","title":"\\u00e9\\ud83c\\udfb5"}]' "$id" "$id" | seed library_index keys-and-escapes
printf 'null' | seed library_index null
printf '[]' | seed library_index empty
printf '{"id":"x"}' | seed library_index not-a-list
printf '[{"id":"%s","title":"Caf\xe9 <&>"}]' "$id" | seed library_index invalid-utf8

# ---- media_request: "METHOD PATH", then headers
printf 'GET /local/track/%s\nRange: bytes=0-99' "$id" | seed media_request range
printf 'GET /local/track/%s\nRange: bytes=0-9,20-29,-5' "$id" | seed media_request multipart
printf 'HEAD /local/cover/%s\nIf-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT' "$id" | seed media_request head-conditional
printf 'GET /local/track/%s\nRange: bytes=5000-\nIf-Range: Sunday, 06-Nov-94 08:49:37 GMT' "$id" | seed media_request unsatisfiable
printf 'GET /local/track/%s\x00.mp3' "$id" | seed media_request nul-in-path
printf 'POST /local/track/%s\nIf-Unmodified-Since: Sun Nov  6 08:49:37 1994' "$id" | seed media_request post
printf 'GET /local/art/../../etc/passwd' | seed media_request traversal

# ---- audio_tags: one byte picks the extension (.mp3 .aac .wav .m4a .mp4 .flac .ogg), then the file
convert -size 4x3 xc:'#336699' "$work/cover.png"
convert -size 4x3 xc:'#996633' "$work/cover.jpg"
sox -q -n -r 8000 -c 1 -b 16 "$work/tone.wav" synth 0.05 sine 440
lame --quiet -b 8 "$work/tone.wav" "$work/tone.mp3"
flac --silent --force -o "$work/tone.flac" "$work/tone.wav"
oggenc --quiet -o "$work/tone.ogg" "$work/tone.wav"
gst-launch-1.0 -q filesrc location="$work/tone.wav" ! wavparse ! audioconvert ! voaacenc ! mp4mux ! filesink location="$work/tone.m4a"
gst-launch-1.0 -q filesrc location="$work/tone.wav" ! wavparse ! audioconvert ! voaacenc ! audio/mpeg,stream-format=adts ! filesink location="$work/tone.aac"
/usr/bin/python3 - "$work" <<'PY'
import base64, sys
from mutagen.id3 import ID3, APIC, TALB, TIT2, TPE1
from mutagen.flac import FLAC, Picture
from mutagen.mp4 import MP4, MP4Cover
from mutagen.oggvorbis import OggVorbis
from mutagen.wave import WAVE
work = sys.argv[1]
png = open(f'{work}/cover.png', 'rb').read()
def id3_frames(tags):
    tags.add(TIT2(encoding=3, text='Title'))
    tags.add(TPE1(encoding=3, text='Artist'))
    tags.add(TALB(encoding=3, text='Album'))
    tags.add(APIC(encoding=3, mime='image/png', type=3, desc='', data=png))
for name in ('mp3', 'aac'):
    tags = ID3()
    id3_frames(tags)
    tags.save(f'{work}/tone.{name}')
wave = WAVE(f'{work}/tone.wav')
wave.add_tags()
id3_frames(wave.tags)
wave.save()
m4a = MP4(f'{work}/tone.m4a')
m4a['\xa9nam'], m4a['\xa9ART'], m4a['\xa9alb'] = ['Title'], ['Artist'], ['Album']
m4a['covr'] = [MP4Cover(png, imageformat=MP4Cover.FORMAT_PNG)]
m4a.save()
picture = Picture()
picture.type, picture.mime, picture.data = 3, 'image/png', png
flac = FLAC(f'{work}/tone.flac')
flac['title'], flac['artist'], flac['album'] = 'Title', 'Artist', 'Album'
flac.add_picture(picture)
flac.save()
ogg = OggVorbis(f'{work}/tone.ogg')
ogg['title'], ogg['artist'], ogg['album'] = 'Title', 'Artist', 'Album'
ogg['metadata_block_picture'] = [base64.b64encode(picture.write()).decode('ascii')]
ogg.save()
PY
selector=0
for ext in mp3 aac wav m4a mp4 flac ogg; do
  source="$work/tone.$ext"
  [ "$ext" = mp4 ] && source="$work/tone.m4a"
  { printf "\\x$(printf '%02x' "$selector")"; cat "$source"; } | seed audio_tags "tagged-$ext"
  selector=$((selector + 1))
done

# ---- cover_image: pictures and bare headers
cp "$work/cover.png" "$corpus/cover_image/small.png"
cp "$work/cover.jpg" "$corpus/cover_image/small.jpg"
convert -size 3x5 xc:'#00ff0080' -define png:color-type=6 "$work/alpha.png" && cp "$work/alpha.png" "$corpus/cover_image/alpha.png"
convert -size 2x2 xc:gray -colorspace Gray "$work/gray.jpg" && cp "$work/gray.jpg" "$corpus/cover_image/gray.jpg"
printf 'GIF89a\x01\x00\x01\x00' | seed cover_image gif-header
printf 'RIFF\x10\x00\x00\x00WEBPVP8 ' | seed cover_image webp-header

# ---- catalogue_answer: answers of the catalogue
printf '{"items":[{"id":"1","title":"Song","artist":"Artist","cover":"https://i.scdn.co/image/x","mirrors":["https://a.example/1",null]}]}' | seed catalogue_answer one-entry
printf '{"items":[{"id":"2","title":"No mirrors","artist":"A","cover":"","mirrors":null}]} trailing' | seed catalogue_answer trailing
printf '{"items":null}' | seed catalogue_answer null-items
printf '{"items":[{"id":3}]}' | seed catalogue_answer wrong-type
printf '[1,2' | seed catalogue_answer broken

# ---- xsettings: one byte picks the block (even) or RESOURCE_MANAGER text (odd)
/usr/bin/python3 - "$corpus/xsettings" <<'PY'
import struct, sys
out = sys.argv[1]
def setting(kind, name, payload):
    name = name.encode()
    pad = (4 - len(name) % 4) % 4
    return struct.pack('<BxH', kind, len(name)) + name + b'\0' * pad + struct.pack('<I', 0) + payload
def text(value):
    value = value.encode()
    return struct.pack('<I', len(value)) + value + b'\0' * ((4 - len(value) % 4) % 4)
items = [setting(1, 'Net/ThemeName', text('HighContrast')), setting(0, 'Gtk/EnableAnimations', struct.pack('<i', 0)),
         setting(2, 'Net/Colour', struct.pack('<HHHH', 1, 2, 3, 4))]
block = struct.pack('<BxxxII', 0, 1, len(items)) + b''.join(items)
open(f'{out}/block', 'wb').write(b'\0' + block)
open(f'{out}/block-big-endian', 'wb').write(b'\0' + struct.pack('>BxxxII', 1, 1, 1) + struct.pack('>BxH', 0, 4) + b'Xft/' + struct.pack('>Ii', 0, 147456))
open(f'{out}/resources', 'wb').write(b'\1' + b'Xft.dpi:\t144\nXft.antialias:\t1\n')
open(f'{out}/resources-odd', 'wb').write(b'\1' + b'*dpi: 120.5\nXft.dpi:   -3\n')
PY

# ---- bridge_call: the method on the first line, its JSON arguments after it
printf 'Library\n[]' | seed bridge_call library
printf 'Remove\n["%s"]' "$id" | seed bridge_call remove
printf 'Remove\n[1]' | seed bridge_call remove-wrong-type
printf 'DisplayNotch\n[true,"top","x","Title","Artist",false]' | seed bridge_call display
printf 'DisplayNotch\n[true,"left"]' | seed bridge_call display-too-few
printf 'Import\n[]' | seed bridge_call import
printf 'Nothing\n{}' | seed bridge_call unknown

# ---- artwork_address: addresses the page may send
for address in 'https://i.scdn.co/image/ab67616d0000b273' 'https://is1-ssl.mzstatic.com/image/a.jpg' \
  'https://user@i.scdn.co/x' 'https://i.scdn.co:443/x' 'http://i.scdn.co/x' 'https://evil.example/i.scdn.co' \
  'https://I.SCDN.CO./x' 'https://[::1]/x'; do
  printf '%s' "$address" | seed artwork_address "$(printf '%s' "$address" | sha1sum | cut -c1-12)"
done

du -sh "$corpus"
