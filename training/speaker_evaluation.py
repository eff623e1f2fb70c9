"""Scores the built speaker networks, talk time and diarization on the held-out speakers.

- Embeddings: the equal error rate of 3 s windows of the held-out speakers, every two windows a
  trial, with the cosines of one speaker's windows and of two speakers' (clean, then through rooms
  and held-out noise).
- Overlap: windows of one held-out voice against two mixed; what share of the mixtures the detector
  finds where it flags 10% of the single voices, and what its own decision does.
- Diarization: `quorvelex-host diarize` on made-up meetings of 2, 3 and 4 held-out voices; the
  speaker confusion is the labelled time given to another speaker than its own, under the best
  mapping of found speakers to true ones, over all the labelled time.
- Talk time: kind 16, enrolled with the embedding that kind 10 gives for a recording of one
  meeting's first speaker alone, against that speaker's true talk time in the meeting.

The windows run through the library's own extractor and detector (`quorvelex-speaker-windows`, built
with the benchmarks): the plug-in's interfaces give no embedding of a single window.
"""

import itertools
import json
import pathlib
import subprocess
import tempfile

import numpy as np
import soundfile

from training import signals
from training.data import corpus, mixing, speakers

WINDOW_SAMPLES = 3 * signals.RATE
DEBIAN_WINDOWS = 8
OVERLAP_WINDOWS = 120
FALSE_ALARMS = 0.10
MEETING_SIZES = (2, 3, 4)
MEETINGS_PER_SIZE = 3
MEETING_SECONDS = 120.0
TURN_SECONDS = (2.0, 8.0)
GAP_SECONDS = (0.2, 0.8)
SOLO_SECONDS = 40.0
FRAME_S = 0.01
EMBEDDING_SIZE = 512


class HeldOut:
    """The held-out speakers, their noises, and where the built programs are."""

    def __init__(self, speech, noise, build):
        split = corpus.split_for(speech)
        self.pools = speakers.speaker_pools(speech, split, held_out=True)
        self.voices = [name for name in self.pools if name in split.voices]
        noises = [path for path in corpus.recordings(noise) if split.is_held_out_noise(path)]
        self.channel = speakers.Channel(noises)
        self.build = pathlib.Path(build)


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


def score_embeddings(held_out, rng):
    clean, names = speaker_windows(held_out, rng)
    noisy = [held_out.channel.apply(window, rng, noisy_share=1.0) for window in clean]
    results = {}
    for condition, windows in (("clean", clean), ("rooms and noise", noisy)):
        same, other = cosines(run_windows(held_out.build, windows)[0], names)
        rate, threshold = equal_error_rate(same, other)
        results[condition] = {
            "equal error rate": rate,
            "threshold": threshold,
            "same speaker": distribution(same),
            "different speakers": distribution(other),
            "same speaker at or above 0.65": float(np.mean(same >= 0.65)),
            "different speakers below 0.4": float(np.mean(other < 0.4)),
        }
    results["windows"] = len(names)
    results["speakers"] = len(set(names))
    return results


def score_overlap(held_out, rng):
    overlaps = speakers.Overlaps(held_out.pools, [], turn_share=0.0, speeds=(1.0,))
    overlaps.channel = held_out.channel
    labels = np.arange(2 * OVERLAP_WINDOWS) % 2
    windows = [overlaps.window(rng, WINDOW_SAMPLES, label) for label in labels]
    probabilities = run_windows(held_out.build, windows)[1]
    score = probabilities[:, 1]
    single, mixed = score[labels == 0], score[labels == 1]
    threshold = float(np.quantile(single, 1 - FALSE_ALARMS))
    decided = probabilities[:, 1] > probabilities[:, 0]
    return {
        "found at 10% false alarms": float(np.mean(mixed > threshold)),
        "its threshold on the overlap probability": threshold,
        "the detector's own decision: found": float(np.mean(decided[labels == 1])),
        "the detector's own decision: false alarms": float(np.mean(decided[labels == 0])),
        "windows of each kind": OVERLAP_WINDOWS,
    }


def make_meeting(held_out, rng, voices):
    """Turns of `voices` in random order, none twice running: samples and [(start, end, voice)]."""
    pieces, turns, at, previous = [], [], 0, None
    levels = {voice: rng.uniform(-30, -22) for voice in voices}
    while at < MEETING_SECONDS * signals.RATE:
        voice = rng.choice([v for v in voices if v != previous])
        length = int(rng.uniform(*TURN_SECONDS) * signals.RATE)
        speech = speakers.speech_of(held_out.pools[voice], rng, length)
        gap = np.zeros(int(rng.uniform(*GAP_SECONDS) * signals.RATE))
        pieces += [signals.at_level(speech, levels[voice]), gap]
        turns.append((at, at + length, voice))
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


def frame_labels(segments, frames, names):
    labels = np.full(frames, -1)
    for start, end, name in segments:
        labels[int(round(start / FRAME_S)) : int(round(end / FRAME_S))] = names.index(name)
    return labels


def confusion(turns, segments, seconds):
    """Speaker confusion, missed speech and false alarms, each over the labelled time."""
    frames = int(np.ceil(seconds / FRAME_S))
    truth_names = sorted({voice for *_, voice in turns})
    found_names = sorted({name for *_, name in segments})
    rate = signals.RATE
    truth = frame_labels([(s / rate, e / rate, v) for s, e, v in turns], frames, truth_names)
    found = frame_labels(segments, frames, found_names)
    labelled = np.sum(truth >= 0)
    both = (truth >= 0) & (found >= 0)
    matches = np.zeros((len(found_names), len(truth_names)))
    np.add.at(matches, (found[both], truth[both]), 1)
    # Each found speaker stands for at most one true speaker; a few speakers make this quick.
    if len(found_names) <= len(truth_names):
        pairings = [list(enumerate(chosen))
                    for chosen in itertools.permutations(range(len(truth_names)), len(found_names))]
    else:
        pairings = [[(row, column) for column, row in enumerate(chosen)]
                    for chosen in itertools.permutations(range(len(found_names)), len(truth_names))]
    best = max(sum(matches[row, column] for row, column in pairing) for pairing in pairings)
    return {
        "speaker confusion": float((np.sum(both) - best) / labelled),
        "missed": float(np.sum((truth >= 0) & (found < 0)) / labelled),
        "false alarm": float(np.sum((truth < 0) & (found >= 0)) / labelled),
        "speakers found": len(found_names),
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
            total += record["segment_end"] - record["time"]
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


def score_meetings(held_out, rng):
    results = []
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        for size in MEETING_SIZES:
            for number in range(MEETINGS_PER_SIZE):
                voices = list(rng.choice(held_out.voices, size, replace=False))
                samples, turns = make_meeting(held_out, rng, voices)
                sound = folder / f"meeting-{size}-{number}.wav"
                write_sound(sound, samples)
                seconds = len(samples) / signals.RATE
                scores = confusion(turns, diarize(held_out.build, sound), seconds)
                target = voices[0]
                truth = sum(end - start for start, end, voice in turns if voice == target)
                truth /= signals.RATE
                embedding = enrolment(held_out.build, held_out, rng, target, folder)
                found = talk_time(held_out.build, sound, embedding) if embedding else None
                error = (found - truth) / truth if embedding else None
                scores.update({"voices": voices, "talk time": found, "true talk time": truth,
                               "talk time error": error})  # fmt: skip
                print(json.dumps({"meeting": f"{size}-{number}", **scores}), flush=True)
                results.append(scores)
    summary = {}
    for size in MEETING_SIZES:
        sizes = np.repeat(MEETING_SIZES, MEETINGS_PER_SIZE)
        chosen = [result for result, each in zip(results, sizes) if each == size]
        summary[f"{size} voices"] = {
            "speaker confusion": float(np.mean([r["speaker confusion"] for r in chosen])),
            "missed": float(np.mean([r["missed"] for r in chosen])),
            "false alarm": float(np.mean([r["false alarm"] for r in chosen])),
            "talk time error, largest": max((abs(r["talk time error"]) for r in chosen
                                             if r["talk time error"] is not None), default=None),
            "talk time not enrolled": sum(r["talk time error"] is None for r in chosen),
        }
    return summary


def evaluate(arguments):
    held_out = HeldOut(arguments.speech, arguments.noise, arguments.build)
    parts = {"embeddings": score_embeddings, "overlap": score_overlap, "meetings": score_meetings}
    report = {}
    for name in arguments.parts:
        report[name] = parts[name](held_out, np.random.default_rng([arguments.seed, len(name)]))
        print(json.dumps({name: report[name]}, indent=1), flush=True)
    return 0


def add_command(commands):
    command = commands.add_parser(
        "speaker-evaluate",
        help="score the built speaker networks, talk time and diarization on held-out speakers",
        description=__doc__.split("\n\n")[0],
    )
    command.add_argument("--speech", type=pathlib.Path, required=True)
    command.add_argument("--noise", type=pathlib.Path, required=True)
    command.add_argument("--build", type=pathlib.Path, default=pathlib.Path("build"),
                         help="the folder of quorvelex-host (default: %(default)s)")
    command.add_argument("--seed", type=int, default=3)
    command.add_argument("--parts", nargs="+", default=["embeddings", "overlap", "meetings"],
                         choices=["embeddings", "overlap", "meetings"])
    command.set_defaults(run=evaluate)
