"""Checks that quorvelex-host's RTTM for a sound file is well formed: check_rttm.py SOUND RTTM."""

import pathlib
import re
import sys
import wave

LINE = re.compile(
    r"SPEAKER (?P<file>\S+) 1 (?P<start>\d+\.\d{3}) (?P<duration>\d+\.\d{3})"
    r" <NA> <NA> spk(?P<speaker>[1-9]\d*) <NA> <NA>"
)

sound, rttm = map(pathlib.Path, sys.argv[1:3])
with wave.open(str(sound)) as file:
    file_ms = file.getnframes() * 1000 / file.getframerate()

lines = rttm.read_text().splitlines()
if not lines:
    sys.exit(f"{rttm}: no segment, though {sound} holds speech")
end = 0  # in milliseconds, which the three decimals give exactly
speakers = set()
for number, line in enumerate(lines, 1):
    match = LINE.fullmatch(line)
    where = f"{rttm}:{number}"
    if not match:
        sys.exit(f"{where}: not an RTTM speaker line: {line!r}")
    if match["file"] != sound.stem:
        sys.exit(f"{where}: the file is {match['file']!r}, not {sound.stem!r}")
    start, duration = (int(match[field].replace(".", "")) for field in ("start", "duration"))
    if duration <= 0 or start < end or start + duration > file_ms:
        sys.exit(f"{where}: {line} overlaps its neighbour or the file's end, or is empty")
    end = start + duration
    speakers.add(match["speaker"])
print(f"{rttm}: {len(lines)} segment(s) of {len(speakers)} speaker(s), well formed")
