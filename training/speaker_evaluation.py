"""Scores the built speaker networks, talk time and diarization on the held-out speakers (or, to
choose between sets, on the training side's speakers that the embedding training keeps out).

- Embeddings: the equal error rate of 3 s windows of the held-out speakers, every two windows a
  trial, with the cosines of one speaker's windows and of two speakers' (clean, then each window
  through a room, made up or measured, and held-out noise), and the shares of them on the right
  side of the thresholds that diarization joins and parts speakers by.
- Overlap: windows of one held-out voice against two mixed, clean and through rooms and noise; what
  share of the mixtures the detector finds where it flags 10% of the single voices, and what its
  own decision does.
- Meetings: `quorvelex-host diarize` on made-up meetings of held-out voices. Short-turn meetings
  (turns of 1 to 6 s, a fifth of them overlapping the last or following it within 0.5 s, each
  turn's level within 4 dB of the meeting's, held-out noise 15 dB below the speech, each voice in
  its own made-up room or all in one measured room), and long-turn ones in no room or noise. The
  diarization error is missed, false-alarm and confused speech over the talkers' time, in 10 ms
  frames with no collar, a frame of two talkers counting twice, under the mapping of found labels
  to voices that matches most. A label is the voice's that it holds most of; a voice is spread over
  those of its labels that hold a tenth of its speech or more.
- Pitches: long-turn meetings of two voices far apart in pitch, a low one (a median fundamental
  below 150 Hz, as most men's) with a high one (above 190 Hz, as most women's and children's):
  the share of them in which one label holds more than half of each voice's speech, their
  diarization error and confusion, and the mean cosine of the two voices' 3 s windows.
- Talk time: kind 16, enrolled with the embedding that kind 10 gives for a recording of one
  meeting's first voice alone, against that voice's true talk time in the meeting.

Every part is scored over all voices of read speech and the Debian voices, as it always was, and
again for each source of voices on its own (spoken words included), in meetings of that source's
voices alone, where it has enough of them: a set that gains on one source and loses on another
has not gained.

With several seeds, each is scored in full (its meetings and windows drawn anew), and every figure
is given as its mean over the seeds and its spread, their standard deviation: a set beats another
on a figure only by more than that.

The windows run through the library's own extractor and detector (`quorvelex-speaker-windows`, built
with the benchmarks): the plug-in's interfaces give no embedding of a single window.
"""

import argparse
import concurrent.futures
import contextlib
import copy
import json
import multiprocessing
import pathlib
import subprocess
import sys
import tempfile
import time

import numpy as np
import soundfile

from training import signals
from training.data import corpus, mixing, speakers

WINDOW_SAMPLES = 3 * signals.RATE
DEBIAN_WINDOWS = 8
OVERLAP_WINDOWS = 120
FALSE_ALARMS = 0.10
JOIN = 0.65
APART = 0.4
# Short-turn meetings: (voices, minutes) of each, by default.
SHORT_MEETINGS = ((2, 3), (3, 3), (4, 3), (5, 3), (6, 3), (5, 10))
TURN_SECONDS = (1.0, 6.0)
CLOSE_SHARE = 0.2
# A close turn starts this far from the end of the last, overlapping it when negative.
CLOSE_SECONDS = (-0.5, 0.5)
GAP_SECONDS = (0.5, 1.5)
LEVEL_DBFS = -26.0
LEVEL_SPREAD_DB = 4.0
MEETING_SNR_DB = 15.0
NOISE_PIECE_S = 30.0
NOISE_FADE_S = 0.5
# Long-turn meetings, quiet and dry, of so many voices.
LONG_MEETINGS = (2, 3, 4)
LONG_MEETING_SECONDS = 120.0
LONG_TURN_SECONDS = (2.0, 8.0)
LONG_GAP_SECONDS = (0.2, 0.8)
# A talker's time is where it speaks: frames within SILENCE_DB of its loudest, with pauses shorter
# than PAUSE_S counted as speech.
SILENCE_DB = 40.0
PAUSE_S = 0.5
# A label is one of a voice's where it holds at least this share of the voice's speech.
LABEL_SHARE = 0.1
SOLO_SECONDS = 40.0
# A voice's pitch is the median fundamental of its voiced 40 ms frames, 20 ms apart, between 60 and
# 400 Hz. A frame within SILENCE_DB of its recording's loudest is voiced where its normalised
# autocorrelation peaks at VOICED_PEAK or more; of its peaks within PEAK_TOLERANCE of the highest,
# the shortest lag is its period, for the period's multiples peak as high.
PITCH_FRAME_S = 0.04
PITCH_HOP_S = 0.02
PITCH_RANGE_HZ = (60.0, 400.0)
VOICED_PEAK = 0.7
PEAK_TOLERANCE = 0.9
# A voice with less voiced speech than this has no pitch.
VOICED_SECONDS = 1.0
# Frames analysed at once, to bound the memory a long recording takes.
PITCH_BLOCK_FRAMES = 2000
LOW_PITCH_HZ = 150.0
HIGH_PITCH_HZ = 190.0
# Meetings of a low and a high voice, each a pair of its own, a seed; windows of each voice a pair.
PITCH_PAIRS = 6
PITCH_WINDOWS = 4
FRAME_S = 0.01
EMBEDDING_SIZE = 512
# The tag of each part's generators: the first three's are their names' lengths, which they always
# were, and a new part takes one that no other has.
PART_TAGS = {"embeddings": 10, "overlap": 7, "meetings": 8, "pitches": 1}


class HeldOut:
    """The held-out speakers, their noises and rooms, and where the built programs are. With
    `development`, the training side's speakers that the embedding training keeps out, under the
    training side's noises and rooms, to choose between sets on."""

    def __init__(self, speech, noise, rooms, build, development=False):
        split = corpus.split_for(speech)
        if development:
            # Imported here: the training imports this module.
            from training import speaker_training

            pools = speakers.speaker_pools(speech, split, held_out=False,
                                           cache=speaker_training.pool_cache(speech))  # fmt: skip
            kept = speaker_training.development_speakers(pools)
            self.pools = {name: pools[name] for name in sorted(kept)}
            # No Debian voice is kept out: the speakers of several recordings take their place.
            self.voices = [name for name, pool in self.pools.items() if len(pool) > 1]
        else:
            self.pools = speakers.speaker_pools(speech, split, held_out=True)
            self.voices = [name for name in self.pools if name in split.voices]
        self.meeting_voices = [name for name, pool in self.pools.items()
                               if sum(map(len, pool)) >= speakers.MEETING_VOICE_SECONDS
                               * signals.RATE]
        held_out = not development
        noises = [path for path in corpus.recordings(noise)
                  if split.is_held_out_noise(path) == held_out]  # fmt: skip
        # Babble of other speakers of the same side, read speech as before.
        babble = [path for path in filter(corpus.is_clean_target, corpus.recordings(speech))
                  if split.is_held_out_speech(path) == held_out
                  and (held_out or corpus.speaker_of(path) not in self.pools)]  # fmt: skip
        self.rooms = corpus.rooms(rooms, split, held_out=held_out) if rooms else []
        self.channel = speakers.Channel(noises, self.rooms, babble)
        self.build = pathlib.Path(build)

    def of(self, names, long_turn_voices=None):
        """The same side with the voices `names` alone; the long-turn meetings of
        `long_turn_voices` if given, else of those they were of."""
        view = copy.copy(self)
        view.pools = {name: pool for name, pool in self.pools.items() if name in names}
        view.meeting_voices = [name for name in self.meeting_voices if name in names]
        chosen = self.voices if long_turn_voices is None else long_turn_voices
        view.voices = [name for name in chosen if name in names]
        return view

    def over_all(self):
        """The voices that every figure was scored over before the spoken words came."""
        return self.of({name for name in self.pools
                        if corpus.source_of(name) not in corpus.WORD_SOURCES})  # fmt: skip

    def by_source(self):
        """{source: the voices of that source alone}, its long-turn meetings of its meeting
        voices, for every source with two voices or more."""
        views = {}
        for source in corpus.SOURCES:
            names = {name for name in self.pools if corpus.source_of(name) == source}
            if len(names) > 1:
                views[source] = self.of(names, self.meeting_voices)
        return views


def run_windows(build, windows):
    """[(embedding [512], overlap probabilities [2])] of [count, 48000] windows, by the library."""
    with tempfile.TemporaryDirectory() as folder:
        source, result = pathlib.Path(folder) / "in.raw", pathlib.Path(folder) / "out.raw"
        np.asarray(mixing.on_16_bit_grid(np.stack(windows)) * 32768, "<i2").tofile(source)
        subprocess.run([str(build / "quorvelex-speaker-windows"), str(source), str(result)],
                       check=True)  # fmt: skip
        values = np.fromfile(result, np.float32).reshape(len(windows), EMBEDDING_SIZE + 2)
    return values[:, :EMBEDDING_SIZE], values[:, EMBEDDING_SIZE:]


def speaker_windows(held_out, rng):
    """Clean windows and their speakers: each recording of the speech folder cut into whole
    windows, and DEBIAN_WINDOWS of each held-out Debian voice."""
    windows, names = [], []
    for name, recordings in held_out.pools.items():
        if name in held_out.voices:
            pieces = [speakers.speech_of(recordings, rng, WINDOW_SAMPLES)
                      for _ in range(DEBIAN_WINDOWS)]  # fmt: skip
        else:
            samples = np.concatenate(recordings) / np.float32(32768)
            starts = range(0, len(samples) - WINDOW_SAMPLES + 1, WINDOW_SAMPLES)
            pieces = [samples[i : i + WINDOW_SAMPLES] for i in starts]
        windows += [signals.at_level(piece, rng.uniform(-32, -20)) for piece in pieces]
        names += [name] * len(pieces)
    return windows, np.array(names)


def cosines(embeddings, names):
    """The cosines of every two windows: of one speaker, and of two."""
    unit = embeddings / np.linalg.norm(embeddings, axis=1, keepdims=True).clip(1e-12)
    matrix = unit @ unit.T
    upper = np.triu(np.ones_like(matrix, bool), 1)
    same = names[:, None] == names[None, :]
    return matrix[same & upper], matrix[~same & upper]


def equal_error_rate(same, other):
    """The rate at which misses equal false alarms, with the threshold there."""
    thresholds = np.sort(np.concatenate([same, other]))
    misses = np.searchsorted(np.sort(same), thresholds, side="left") / len(same)
    alarms = 1 - np.searchsorted(np.sort(other), thresholds, side="left") / len(other)
    best = np.argmin(np.abs(misses - alarms))
    return float((misses[best] + alarms[best]) / 2), float(thresholds[best])


def distribution(values):
    quantiles = np.quantile(values, [0.05, 0.5, 0.95])
    return {"count": len(values), "mean": float(values.mean()), "deviation": float(values.std()),
            "5%": float(quantiles[0]), "median": float(quantiles[1]), "95%": float(quantiles[2])}


def through_rooms_and_noise(held_out, windows, rng):
    return [held_out.channel.apply(window, rng, noisy_share=1.0, room_share=1.0)
            for window in windows]  # fmt: skip


def score_embeddings(held_out, rng):
    clean, names = speaker_windows(held_out, rng)
    noisy = through_rooms_and_noise(held_out, clean, rng)
    results = {}
    for condition, windows in (("clean", clean), ("rooms and noise", noisy)):
        same, other = cosines(run_windows(held_out.build, windows)[0], names)
        rate, threshold = equal_error_rate(same, other)
        results[condition] = {
            "equal error rate": rate,
            "threshold": threshold,
            "same speaker": distribution(same),
            "different speakers": distribution(other),
            f"same speaker at or above {JOIN}": float(np.mean(same >= JOIN)),
            f"different speakers below {APART}": float(np.mean(other < APART)),
        }
    results["windows"] = len(names)
    results["speakers"] = len(set(names))
    return results


def score_overlap(held_out, rng):
    overlaps = speakers.Overlaps(held_out.pools, [], turn_share=0.0, speeds=(1.0,))
    labels = np.arange(2 * OVERLAP_WINDOWS) % 2
    mixtures = [overlaps.mixture(rng, WINDOW_SAMPLES, label) for label in labels]
    clean = [signals.at_level(mixture, rng.uniform(-32, -20)) for mixture in mixtures]
    results = {"windows of each kind": OVERLAP_WINDOWS}
    for condition, windows in (("clean", clean),
                               ("rooms and noise", through_rooms_and_noise(held_out, clean, rng))):
        probabilities = run_windows(held_out.build, windows)[1]
        score = probabilities[:, 1]
        single, mixed = score[labels == 0], score[labels == 1]
        threshold = float(np.quantile(single, 1 - FALSE_ALARMS))
        decided = probabilities[:, 1] > probabilities[:, 0]
        results[condition] = {
            "found at 10% false alarms": float(np.mean(mixed > threshold)),
            "its threshold on the overlap probability": threshold,
            "the detector's own decision: found": float(np.mean(decided[labels == 1])),
            "the detector's own decision: false alarms": float(np.mean(decided[labels == 0])),
        }
    return results


def place(total, samples, start):
    """Adds `samples` into `total` from `start`, growing it as needed."""
    end = start + len(samples)
    if end > len(total):
        total = np.concatenate([total, np.zeros(end - len(total))])
    total[start:end] += samples
    return total


def spoken(speech, start):
    """[(start, end)] in samples of where a turn that starts at `start` is spoken: its 10 ms
    frames within SILENCE_DB of its loudest, pauses shorter than PAUSE_S bridged."""
    size = int(FRAME_S * signals.RATE)
    frames = len(speech) // size
    energy = np.square(speech[: frames * size].reshape(frames, size)).mean(1)
    voiced = np.flatnonzero(energy > energy.max() * 10 ** (-SILENCE_DB / 10))
    if not len(voiced):
        return []
    breaks = np.flatnonzero(np.diff(voiced) > PAUSE_S / FRAME_S)
    firsts = voiced[np.concatenate([[0], breaks + 1])]
    lasts = voiced[np.concatenate([breaks, [len(voiced) - 1]])]
    return [(start + first * size, start + (last + 1) * size) for first, last in zip(firsts, lasts)]


def short_turn_meeting(held_out, rng, voices, seconds, measured):
    """A meeting of short turns, close ones and overlaps, in rooms and noise: samples and
    [(start, end, voice)] in samples. With `measured`, every voice is in one of the held-out
    measured rooms; else each is in a room of its own, made up."""
    if measured and held_out.rooms:
        room = held_out.rooms[rng.integers(len(held_out.rooms))]
        rooms = {voice: room for voice in voices}
    else:
        rooms = {voice: mixing.room_response(rng, rng.uniform(*mixing.RT60_S)) for voice in voices}
    total, turns, at, previous = np.zeros(0), [], 0, None
    while at < seconds * signals.RATE:
        voice = rng.choice([v for v in voices if v != previous])
        length = int(rng.uniform(*TURN_SECONDS) * signals.RATE)
        close = turns and rng.random() < CLOSE_SHARE
        gap = rng.uniform(*(CLOSE_SECONDS if close else GAP_SECONDS))
        start = max(0, at + int(gap * signals.RATE))
        speech = speakers.speech_of(held_out.pools[voice], rng, length)
        turns += [(*span, voice) for span in spoken(speech, start)]
        speech = mixing.reverberate(speech, rooms[voice])
        level = LEVEL_DBFS + rng.uniform(-LEVEL_SPREAD_DB, LEVEL_SPREAD_DB)
        total = place(total, signals.at_level(speech, level), start)
        at, previous = max(at, start + length), voice
    total = np.concatenate([total, np.zeros(signals.RATE)])
    noise = meeting_noise(held_out.channel.mixer, rng, len(total))
    return total + mixing.scale_to_snr(total, noise, MEETING_SNR_DB), turns


def meeting_noise(mixer, rng, length):
    """`length` samples of held-out noise, drawn NOISE_PIECE_S at a time, each piece fading into
    the next: a whole meeting's noise in one piece, reverberated, takes gigabytes."""
    piece, fade = int(NOISE_PIECE_S * signals.RATE), int(NOISE_FADE_S * signals.RATE)
    ramp = np.linspace(0.0, 1.0, fade)
    noise = mixer._noise(rng, min(length, piece) + fade)
    noise = noise / (np.sqrt(mixing.power(noise)) + 1e-12)
    while len(noise) < length + fade:
        more = mixer._noise(rng, piece + fade)
        more = more / (np.sqrt(mixing.power(more)) + 1e-12)
        noise[-fade:] = noise[-fade:] * ramp[::-1] + more[:fade] * ramp
        noise = np.concatenate([noise, more[fade:]])
    return noise[:length]


def long_turn_meeting(held_out, rng, voices):
    """Turns of `voices` in random order, none twice running: samples and [(start, end, voice)]."""
    pieces, turns, at, previous = [], [], 0, None
    levels = {voice: rng.uniform(-30, -22) for voice in voices}
    while at < LONG_MEETING_SECONDS * signals.RATE:
        voice = rng.choice([v for v in voices if v != previous])
        length = int(rng.uniform(*LONG_TURN_SECONDS) * signals.RATE)
        speech = speakers.speech_of(held_out.pools[voice], rng, length)
        gap = np.zeros(int(rng.uniform(*LONG_GAP_SECONDS) * signals.RATE))
        pieces += [signals.at_level(speech, levels[voice]), gap]
        turns += [(*span, voice) for span in spoken(speech, at)]
        at += length + len(gap)
        previous = voice
    return np.concatenate(pieces), turns


def write_sound(path, samples):
    soundfile.write(path, mixing.on_16_bit_grid(samples), signals.RATE, subtype="PCM_16")


def host_output(command):
    """What the host prints; a failing host raises with what it said on stderr."""
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode:
        raise RuntimeError(f"{' '.join(command)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def diarize(build, sound, embeddings=None):
    """[(start, end, speaker)] in seconds, from the host's RTTM."""
    command = [str(build / "quorvelex-host"), "diarize", "--speed", "100", str(sound)]
    if embeddings:
        command += ["--embeddings", str(embeddings)]
    output = host_output(command)
    segments = []
    for line in output.splitlines():
        fields = line.split()
        start, duration = float(fields[3]), float(fields[4])
        segments.append((start, start + duration, fields[7]))
    return segments


def activity(segments, frames, names):
    """[frames, names] whether each one talks in each 10 ms frame, of [(start, end, name)] in
    seconds."""
    active = np.zeros((frames, len(names)), bool)
    for start, end, name in segments:
        active[int(round(start / FRAME_S)) : int(round(end / FRAME_S)), names.index(name)] = True
    return active


def best_matching(matches):
    """The most frames that a mapping of found labels (rows) to voices (columns), each to one at
    most, keeps together: over the subsets of voices taken, which the few voices of a meeting keep
    small."""
    best = {0: 0.0}
    for row in matches:
        grown = dict(best)
        for taken, value in best.items():
            for column, count in enumerate(row):
                if not taken >> column & 1:
                    key = taken | 1 << column
                    grown[key] = max(grown.get(key, 0.0), value + count)
        best = grown
    return max(best.values())


def diarization_scores(turns, segments, seconds):
    """Missed, false-alarm and confused speech, and their sum, each over the talkers' time; how
    many labels were found, and the labels each voice is spread over."""
    frames = int(np.ceil(seconds / FRAME_S)) + 1
    voices = sorted({voice for *_, voice in turns})
    labels = sorted({name for *_, name in segments})
    rate = signals.RATE
    truth = activity([(s / rate, e / rate, v) for s, e, v in turns], frames, voices)
    found = activity(segments, frames, labels)
    talkers, heard = truth.sum(1), found.sum(1)
    matches = found.T.astype(float) @ truth.astype(float)
    total = talkers.sum()
    missed = np.maximum(talkers - heard, 0).sum()
    alarms = np.maximum(heard - talkers, 0).sum()
    confused = np.minimum(talkers, heard).sum() - best_matching(matches)
    # A label is the voice's that it holds most of.
    owners = matches.argmax(1) if len(labels) else np.zeros(0, int)
    held = matches[np.arange(len(labels)), owners] >= LABEL_SHARE * truth.sum(0)[owners]
    spread = np.bincount(owners[held], minlength=len(voices))
    return {
        "diarization error": float((missed + alarms + confused) / total),
        "speaker confusion": float(confused / total),
        "missed": float(missed / total),
        "false alarm": float(alarms / total),
        "speakers found": len(labels),
        "labels of each voice": [int(count) for count in spread],
        # Voices merged: one label holds more than half of each one's speech.
        "one label for all voices": len(voices) > 1
        and bool(np.any(np.all(matches > truth.sum(0) / 2, axis=1))),
    }


def talk_time(build, sound, embedding):
    """The seconds that kind 16 finds the enrolled speaker talking."""
    command = [str(build / "quorvelex-host"), "talk-time", "--embedding", str(embedding),
               str(sound)]  # fmt: skip
    output = host_output(command)
    total = 0.0
    for line in output.splitlines():
        record = json.loads(line)
        if "segment_end" in record:
            total += record["segment_end"] - record["segment_start"]
    return total


def enrolment(build, held_out, rng, voice, folder):
    """Kind 10's embedding of a recording of `voice` alone: that of its longest speaker with one,
    or None. A final speaker that continues none of the online ones comes without an embedding."""
    solo = folder / f"solo-{voice}.wav"
    write_sound(solo, signals.at_level(
        speakers.speech_of(held_out.pools[voice], rng, int(SOLO_SECONDS * signals.RATE)), -26))
    segments = diarize(build, solo, folder / f"embeddings-{voice}")
    seconds = {}
    for start, end, name in segments:
        seconds[name] = seconds.get(name, 0.0) + end - start
    files = [folder / f"embeddings-{voice}" / f"{name}.txt"
             for name in sorted(seconds, key=seconds.get, reverse=True)]  # fmt: skip
    return next((file for file in files if file.exists()), None)


def score_meeting(held_out, rng, folder, name, voices, samples, turns):
    """Diarization and talk time of one meeting, which it prints."""
    sound = folder / f"meeting-{name}.wav"
    write_sound(sound, samples)
    scores = diarization_scores(turns, diarize(held_out.build, sound), len(samples) / signals.RATE)
    target = voices[0]
    truth = sum(end - start for start, end, voice in turns if voice == target) / signals.RATE
    embedding = enrolment(held_out.build, held_out, rng, target, folder)
    found = talk_time(held_out.build, sound, embedding) if embedding else None
    error = (found - truth) / truth if embedding else None
    scores.update({"voices": [str(voice) for voice in voices], "talk time": found,
                   "true talk time": truth, "talk time error": error})  # fmt: skip
    print(json.dumps({"meeting": name, **scores}), flush=True)
    return scores


def summary_of(results):
    """The means of a kind of meeting, and its worst figures."""
    errors = [abs(r["talk time error"]) for r in results if r["talk time error"] is not None]
    return {
        "meetings": len(results),
        "diarization error": float(np.mean([r["diarization error"] for r in results])),
        "speaker confusion": float(np.mean([r["speaker confusion"] for r in results])),
        "missed": float(np.mean([r["missed"] for r in results])),
        "false alarm": float(np.mean([r["false alarm"] for r in results])),
        "most labels of a voice": max(max(r["labels of each voice"]) for r in results),
        "talk time error, mean": float(np.mean(errors)) if errors else None,
        "talk time error, largest": max(errors, default=None),
        "talk time not enrolled": sum(r["talk time error"] is None for r in results),
    }


def score_meetings(held_out, rng, short=SHORT_MEETINGS, long=LONG_MEETINGS):
    """Short-turn meetings of (voices, minutes), every other one in a measured room, and long-turn
    ones of so many voices."""
    summary, by_kind = {}, {"short turns": [], "long turns": []}
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        for number, (size, minutes) in enumerate(short):
            voices = list(rng.choice(held_out.meeting_voices, size, replace=False))
            measured = number % 2 == 1
            samples, turns = short_turn_meeting(held_out, rng, voices, 60 * minutes, measured)
            name = f"{size} voices, {minutes:g} min, {'measured' if measured else 'made-up'} rooms"
            result = score_meeting(held_out, rng, folder, name, voices, samples, turns)
            by_kind["short turns"].append(result)
            summary.setdefault(f"short turns, {minutes:g} min", []).append(result)
        for size in long:
            voices = list(rng.choice(held_out.voices, size, replace=False))
            samples, turns = long_turn_meeting(held_out, rng, voices)
            name = f"{size} voices, long turns"
            by_kind["long turns"].append(score_meeting(held_out, rng, folder, name, voices,
                                                       samples, turns))  # fmt: skip
    summary.update(by_kind)
    return {kind: summary_of(results) for kind, results in summary.items() if results}


def normalised_autocorrelation(frames):
    """[count, size] of [count, size] frames: at each lag, the correlation of a frame's first
    samples with its last, over the samples they share, each scaled by its own energy."""
    size = frames.shape[1]
    products = np.fft.irfft(np.abs(np.fft.rfft(frames, 2 * size)) ** 2, 2 * size)[:, :size]
    # energies[:, k]: the energy of each frame's first k samples.
    energies = np.concatenate([np.zeros((len(frames), 1)), np.cumsum(frames**2, 1)], 1)
    lags = np.arange(size)
    firsts, lasts = energies[:, size - lags], energies[:, size, None] - energies[:, lags]
    return products / np.sqrt(firsts * lasts).clip(1e-20)


def frame_pitches(samples):
    """The fundamental in Hz of each voiced frame of `samples`."""
    size, hop = int(PITCH_FRAME_S * signals.RATE), int(PITCH_HOP_S * signals.RATE)
    if len(samples) < size:
        return np.zeros(0)
    starts = np.arange(0, len(samples) - size + 1, hop)
    sums = np.concatenate([[0.0], np.cumsum(np.square(samples, dtype=float))])
    energy = sums[starts + size] - sums[starts]
    starts = starts[energy > energy.max() * 10 ** (-SILENCE_DB / 10)]
    frames = np.lib.stride_tricks.sliding_window_view(samples, size)
    # The lags of 400 to 60 Hz, with a neighbour on each side to tell peaks by.
    shortest = int(signals.RATE / PITCH_RANGE_HZ[1])
    longest = int(np.ceil(signals.RATE / PITCH_RANGE_HZ[0]))
    pitches = []
    for first_frame in range(0, len(starts), PITCH_BLOCK_FRAMES):
        block = frames[starts[first_frame : first_frame + PITCH_BLOCK_FRAMES]].astype(float)
        block -= block.mean(1, keepdims=True)
        band = normalised_autocorrelation(block)[:, shortest - 1 : longest + 2]
        middle = band[:, 1:-1]
        peaks = (middle >= band[:, :-2]) & (middle > band[:, 2:])
        highest = np.where(peaks, middle, -np.inf).max(1)
        first = (peaks & (middle >= PEAK_TOLERANCE * highest[:, None])).argmax(1)
        rows = np.flatnonzero(highest >= VOICED_PEAK)
        before, at, after = (band[rows, first[rows] + k] for k in range(3))
        # The peak of the parabola through the lag and its neighbours.
        curvature = before - 2 * at + after
        shift = np.where(curvature < 0, 0.5 * (before - after) / np.minimum(curvature, -1e-12), 0)
        pitches.append(signals.RATE / (shortest + first[rows] + shift))
    return np.concatenate(pitches) if pitches else np.zeros(0)


def voice_pitch(recordings):
    """The median fundamental in Hz of a voice's voiced frames over its recordings, or None where
    they hold less than VOICED_SECONDS."""
    pitches = np.concatenate([frame_pitches(recording / np.float32(32768))
                              for recording in recordings])  # fmt: skip
    if len(pitches) * PITCH_HOP_S < VOICED_SECONDS:
        return None
    return float(np.median(pitches))


def pair_cosines(held_out, rng, pairs):
    """The mean cosine of each pair's two voices, over every two clean windows, one of each."""
    voices = [voice for pair in pairs for voice in pair for _ in range(PITCH_WINDOWS)]
    windows = [signals.at_level(speakers.speech_of(held_out.pools[voice], rng, WINDOW_SAMPLES),
                                rng.uniform(-32, -20)) for voice in voices]  # fmt: skip
    embeddings = run_windows(held_out.build, windows)[0].reshape(len(pairs), 2 * PITCH_WINDOWS, -1)
    names = np.repeat([0, 1], PITCH_WINDOWS)
    return [float(cosines(pair, names)[1].mean()) for pair in embeddings]


def score_pitches(held_out, rng):
    """Long-turn meetings of a low voice and a high one, PITCH_PAIRS pairs or as many as there are,
    where the meeting voices hold such pairs: how many have one label for both, their diarization,
    and the cosines of the two voices."""
    pitches = {name: voice_pitch(held_out.pools[name]) for name in held_out.meeting_voices}
    print(json.dumps({"pitches in Hz": {name: pitch and round(pitch, 1)
                                        for name, pitch in pitches.items()}}), flush=True)  # fmt: skip
    low = [name for name, pitch in pitches.items() if pitch is not None and pitch < LOW_PITCH_HZ]
    high = [name for name, pitch in pitches.items() if pitch is not None and pitch > HIGH_PITCH_HZ]
    pairs = [(a, b) for a in low for b in high]
    report = {"low voices": len(low), "high voices": len(high), "pairs": len(pairs)}
    if not pairs:
        print(json.dumps({"no pair": f"no voice below {LOW_PITCH_HZ:g} Hz with one above "
                          f"{HIGH_PITCH_HZ:g} Hz"}), flush=True)  # fmt: skip
        return report
    chosen = [pairs[i] for i in rng.choice(len(pairs), min(PITCH_PAIRS, len(pairs)), replace=False)]
    together = pair_cosines(held_out, rng, chosen)
    results = []
    with tempfile.TemporaryDirectory() as folder:
        for voices, cosine in zip(chosen, together):
            samples, turns = long_turn_meeting(held_out, rng, list(voices))
            name = " and ".join(f"{voice} ({pitches[voice]:.0f} Hz)" for voice in voices)
            result = score_meeting(held_out, rng, pathlib.Path(folder), f"{name}, long turns",
                                   list(voices), samples, turns)  # fmt: skip
            print(json.dumps({"cosine of the two voices": cosine}), flush=True)
            results.append(result)
    report["one label for both"] = float(np.mean([r["one label for all voices"] for r in results]))
    report.update(summary_of(results))
    report["cosine of the two voices"] = float(np.mean(together))
    return report


def fitting_plan(held_out, short, long):
    """The meetings of (short, long) that `held_out` has the voices for."""
    return ([(size, minutes) for size, minutes in short if size <= len(held_out.meeting_voices)],
            [size for size in long if size <= len(held_out.voices)])  # fmt: skip


def positive(text):
    number = int(text)
    if number < 1:
        raise argparse.ArgumentTypeError(f"{text} is not 1 or more")
    return number


def meeting_plan(text):
    """VOICES:MINUTES, as 5:10."""
    voices, _, minutes = text.partition(":")
    return int(voices), float(minutes or 3)


def scores_of(arguments, seed):
    """Every part's figures for one seed, over all and for each source, as it prints them."""
    held_out = HeldOut(arguments.speech, arguments.noise, arguments.rooms, arguments.build,
                       arguments.development)
    parts = {
        "embeddings": score_embeddings,
        "overlap": score_overlap,
        "meetings": lambda held_out, rng: score_meetings(held_out, rng, *fitting_plan(
            held_out, arguments.meetings, arguments.long_meetings)),
        "pitches": score_pitches,
    }
    views = {"over all": held_out.over_all(), **held_out.by_source()}
    reports = {}
    for name in arguments.parts:
        report = {}
        # Each source draws from a generator of its own; the figures over all, as they always did.
        for number, (voices, view) in enumerate(views.items()):
            rng = np.random.default_rng([seed, PART_TAGS[name], *([number] if number else [])])
            print(json.dumps({"part": name, "voices": voices}), flush=True)
            report[voices] = parts[name](view, rng)
        print(json.dumps({name: report}, indent=1), flush=True)
        reports[name] = report
    return reports


def settings_of(arguments):
    """What a seed's figures depend on besides the seed and the data: seeds scored otherwise are
    not to be mixed."""
    return {"development": arguments.development, "parts": list(arguments.parts),
            "meetings": [list(meeting) for meeting in arguments.meetings],
            "long meetings": list(arguments.long_meetings)}  # fmt: skip


def seed_file(folder, seed):
    return folder / f"seed-{seed}.json"


def score_seed(arguments, seed, folder):
    """Scores one seed, its printing into the folder's log of it, and keeps its figures there once
    they are whole. Returns the seconds it took."""
    started = time.monotonic()
    with open(folder / f"seed-{seed}.log", "w") as log, contextlib.redirect_stdout(log):
        reports = scores_of(arguments, seed)
    path = seed_file(folder, seed)
    partial = path.with_name(path.name + ".part")
    partial.write_text(json.dumps({"seed": seed, "settings": settings_of(arguments),
                                   "figures": reports}, indent=1))  # fmt: skip
    partial.replace(path)
    return time.monotonic() - started


def over_seeds(figures, seeds=None):
    """The mean and spread (standard deviation over seeds, with n - 1) of every figure of
    `figures`, one report a seed, in the reports' own shape: each number becomes {"mean",
    "spread"}, with "seeds" where fewer seeds than all gave it. One seed's figure has no spread."""
    seeds = len(figures) if seeds is None else seeds
    if all(isinstance(f, dict) for f in figures):
        keys = dict.fromkeys(key for f in figures for key in f)
        return {key: over_seeds([f[key] for f in figures if key in f], seeds) for key in keys}
    values = np.array([f for f in figures if f is not None], dtype=float)
    result = {"mean": float(values.mean()) if len(values) else None,
              "spread": float(values.std(ddof=1)) if len(values) > 1 else None}  # fmt: skip
    if len(values) < seeds:
        result["seeds"] = len(values)
    return result


def evaluate_seeds(arguments):
    """Scores every seed not yet in the folder, `--jobs` at once, then prints each figure's mean
    and spread over all the seeds."""
    started = time.monotonic()
    seeds = list(dict.fromkeys(arguments.seeds))
    with contextlib.ExitStack() as stack:
        folder = arguments.out or pathlib.Path(stack.enter_context(tempfile.TemporaryDirectory()))
        folder.mkdir(parents=True, exist_ok=True)
        settings = settings_of(arguments)
        for seed in seeds:
            path = seed_file(folder, seed)
            if path.exists() and json.loads(path.read_text())["settings"] != settings:
                raise SystemExit(f"{path} was scored with other settings")
        waiting = [seed for seed in seeds if not seed_file(folder, seed).exists()]
        done = [seed for seed in seeds if seed not in waiting]
        print(json.dumps({"seeds": seeds, "already scored": done}), flush=True)
        failed = []
        if waiting:
            context = multiprocessing.get_context("spawn")
            with concurrent.futures.ProcessPoolExecutor(arguments.jobs, mp_context=context) as pool:
                runs = {pool.submit(score_seed, arguments, seed, folder): seed for seed in waiting}
                for run in concurrent.futures.as_completed(runs):
                    try:
                        print(json.dumps({"seed": runs[run], "scored in": round(run.result())}),
                              flush=True)  # fmt: skip
                    except Exception as error:
                        failed.append(runs[run])
                        print(json.dumps({"seed": runs[run], "failed": repr(error)}), flush=True)
        if failed:
            print(f"seeds {failed} failed (see their logs); the others are kept", file=sys.stderr)
            return 1
        figures = [json.loads(seed_file(folder, seed).read_text())["figures"] for seed in seeds]
    spread = over_seeds(figures)
    for name in arguments.parts:
        print(json.dumps({name: spread[name]}, indent=1), flush=True)
    print(f"{len(seeds)} seeds scored in {time.monotonic() - started:.0f} s", flush=True)
    return 0


def evaluate(arguments):
    if arguments.seeds:
        return evaluate_seeds(arguments)
    started = time.monotonic()
    scores_of(arguments, arguments.seed)
    print(f"scored in {time.monotonic() - started:.0f} s", flush=True)
    return 0


def add_command(commands):
    command = commands.add_parser(
        "speaker-evaluate",
        help="score the built speaker networks, talk time and diarization on held-out speakers",
        description=__doc__.split("\n\n")[0],
    )
    command.add_argument("--speech", type=pathlib.Path, nargs="+", required=True,
                         help="the speech folders, whose held-out speakers are scored")
    command.add_argument("--noise", type=pathlib.Path, nargs="+", required=True,
                         help="the noise folders, whose held-out noises are scored")
    command.add_argument("--rooms", type=pathlib.Path,
                         help="a folder of measured rooms, whose held-out ones the meetings use")
    command.add_argument("--build", type=pathlib.Path, default=pathlib.Path("build"),
                         help="the folder of quorvelex-host (default: %(default)s)")
    command.add_argument("--seed", type=int, default=3)
    command.add_argument("--seeds", type=int, nargs="+", metavar="SEED",
                         help="score each of these seeds in place of --seed, then print every "
                         "figure's mean over them and its spread, the standard deviation over "
                         "the seeds (with n - 1)")
    command.add_argument("--jobs", type=positive, default=1,
                         help="with --seeds, the seeds scored at once, each in a process of its "
                         "own (default: %(default)s)")
    command.add_argument("--out", type=pathlib.Path,
                         help="with --seeds, a folder that keeps each seed's figures (seed-N.json) "
                         "and printing (seed-N.log): a seed already there is not scored again")
    command.add_argument("--development", action="store_true",
                         help="score the training side's speakers that the embedding training "
                         "keeps out, under its noises and rooms, in place of the held-out ones")
    command.add_argument("--parts", nargs="+", default=list(PART_TAGS), choices=list(PART_TAGS))
    command.add_argument("--meetings", type=meeting_plan, nargs="*",
                         default=list(SHORT_MEETINGS), metavar="VOICES:MINUTES",
                         help="the short-turn meetings, each of so many voices and minutes "
                         f"(default: {' '.join(f'{v}:{m}' for v, m in SHORT_MEETINGS)})")
    command.add_argument("--long-meetings", type=int, nargs="*", default=list(LONG_MEETINGS),
                         metavar="VOICES", help="the long-turn meetings, of so many voices "
                         "(default: %(default)s)")
    command.set_defaults(run=evaluate)
