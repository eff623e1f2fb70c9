"""Speech by speaker: windows of one talker, of two talking at once, and made-up meetings.

The speakers are those of the speech folder and of the Debian voices whose packages tell who
speaks. Each window is coloured, reverberated and mixed with noise on its own, so that two windows
of one speaker differ in their channel as well as in what is said.
"""

import dataclasses
import pathlib
import pickle

import numpy as np

from training import signals
from training.data import corpus, mixing

# A pool shorter than this gives too few different windows to stand for a speaker.
SHORTEST_POOL_SECONDS = 20.0
# Speed-changed copies count as further speakers: the factor moves the pitch and the formants.
SPEEDS = (1.0, 0.9, 1.1)
NOISY_SHARE = 0.7
SNR_DB = (0.0, 25.0)
LEVEL_DBFS = (-40.0, -12.0)
PAUSE_S = 0.3
# Of the overlap detector's single talkers, the share that are one speaker after another.
TURN_SHARE = 0.25


def speaker_pools(speech_folder, split, held_out, cache=None):
    """{speaker: [recordings]} of one side of the split; Debian speakers' names are theirs.

    Decoding the Debian voices takes minutes: a `cache` file keeps what they gave.
    """
    if cache and pathlib.Path(cache).exists():
        return pickle.loads(pathlib.Path(cache).read_bytes())
    paths = speaker_paths(speech_folder, split, held_out)
    pools = {speaker: [on_grid(corpus.decode(path)) for path in recordings]
             for speaker, recordings in paths.items()}  # fmt: skip
    if cache:
        pathlib.Path(cache).parent.mkdir(parents=True, exist_ok=True)
        pathlib.Path(cache).write_bytes(pickle.dumps(pools, protocol=5))
    return pools


def on_grid(samples):
    """As 16-bit codes, which take half the memory."""
    return np.round(np.clip(samples, -1, 32767 / 32768) * 32768).astype(np.int16)


def speaker_paths(speech_folder, split, held_out):
    """{speaker: [paths]} of one side of the split; Debian speakers' names are theirs."""
    pools = {}
    for path in corpus.recordings(speech_folder):
        if split.is_held_out_speech(path) == held_out:
            pools.setdefault(corpus.speaker_of(path), []).append(path)
    for path in corpus.debian_voices():
        speaker = corpus.debian_speaker_of(path)
        if speaker and (speaker in split.voices) == held_out:
            pools.setdefault(speaker, []).append(path)
    return {speaker: paths for speaker, paths in sorted(pools.items())
            if pool_seconds(paths) >= SHORTEST_POOL_SECONDS or speaker.isdigit()}  # fmt: skip


def pool_seconds(paths):
    return sum(len(corpus.decode(path)) for path in paths) / signals.RATE


def speech_of(recordings, rng, length):
    """`length` samples of one speaker: recordings from a random place on, with short pauses."""
    pieces, total = [], 0
    while total < length:
        samples = recordings[rng.integers(len(recordings))] / np.float32(32768)
        if not pieces:
            samples = samples[rng.integers(max(1, len(samples) - length // 2)) :]
        pause = np.zeros(rng.integers(0, int(PAUSE_S * signals.RATE)) if pieces or total else 0)
        pieces += [pause, samples]
        total += len(pause) + len(samples)
    return np.concatenate(pieces)[:length]


def at_speed(recordings, rng, length, speed):
    if speed == 1.0:
        return speech_of(recordings, rng, length)
    speech = speech_of(recordings, rng, int(length * speed) + 2)
    return np.resize(mixing.change_speed(speech, speed), length)


@dataclasses.dataclass
class Channel:
    """What lies between a talker and the network: colour, room, noise and level."""

    noises: list

    def apply(self, speech, rng, noisy_share=NOISY_SHARE):
        if rng.random() < 0.5:
            speech = mixing.random_colour(speech, rng)
        if rng.random() < mixing.ROOM_SHARE:
            room = mixing.room_response(rng, rng.uniform(*mixing.RT60_S))
            speech = mixing.reverberate(speech, room)
        speech = signals.at_level(speech, rng.uniform(*LEVEL_DBFS))
        if rng.random() < noisy_share:
            noise = mixing.audible_noise(self, rng, len(speech))
            if rng.random() < 0.5:
                noise = mixing.random_colour(noise, rng)
            speech = speech + mixing.scale_to_snr(speech, noise, rng.uniform(*SNR_DB))
        peak = np.abs(speech).max()
        if peak > 0.99:
            speech = speech * (0.99 / peak)
        return mixing.on_16_bit_grid(speech).astype(np.float32)


class SpeakerWindows:
    """Draws labelled windows. Class `speaker * len(SPEEDS) + speed` is one speaker at one speed."""

    def __init__(self, pools, noises):
        self.speakers = list(pools)
        self.pools = [pools[speaker] for speaker in self.speakers]
        self.channel = Channel(noises)

    @property
    def classes(self):
        return len(self.speakers) * len(SPEEDS)

    def window(self, label, rng, length):
        speaker, speed = divmod(label, len(SPEEDS))
        return self.channel.apply(at_speed(self.pools[speaker], rng, length, SPEEDS[speed]), rng)

    def batch(self, rng, speakers, per_speaker, length, closest=None):
        """[speakers * per_speaker, length] windows and their classes; no speaker twice.

        With `closest`, a function from a class and the speakers already chosen to the class of
        another speaker that is hardest to tell from it, half the speakers are drawn at random and
        each brings such a neighbour.
        """
        drawn = speakers if closest is None else (speakers + 1) // 2
        chosen = rng.choice(len(self.speakers), drawn, replace=False)
        classes = list(chosen * len(SPEEDS) + rng.integers(len(SPEEDS), size=drawn))
        for anchor in classes[: speakers - drawn]:
            classes.append(closest(anchor, {label // len(SPEEDS) for label in classes}))
        labels = np.repeat(np.array(classes), per_speaker)
        windows = np.stack([self.window(label, rng, length) for label in labels])
        return windows, labels


class Overlaps:
    """Windows of one talker (label 0), or of two at once (label 1).

    Among the single talkers are turns, one speaker after another, which are not overlap either.
    """

    RELATIVE_DB = (-6.0, 6.0)

    def __init__(self, pools, noises, turn_share=TURN_SHARE, speeds=SPEEDS):
        self.pools = list(pools.values())
        self.channel = Channel(noises)
        self.turn_share = turn_share
        self.speeds = speeds

    def _voice(self, rng, length, speaker):
        return at_speed(self.pools[speaker], rng, length, rng.choice(self.speeds))

    def window(self, rng, length, overlap):
        first, second = rng.choice(len(self.pools), 2, replace=False)
        speech = self._voice(rng, length, first)
        if overlap:
            other = signals.at_level(self._voice(rng, length, second), 0)
            gain_db = rng.uniform(*self.RELATIVE_DB)
            speech = signals.at_level(speech, 0) + other * 10 ** (gain_db / 20)
        elif rng.random() < self.turn_share:
            change = rng.integers(length // 4, 3 * length // 4)
            other = signals.at_level(self._voice(rng, length - change, second), 0)
            speech = np.concatenate([signals.at_level(speech[:change], 0), other])
        return self.channel.apply(speech, rng)

    def batch(self, rng, count, length):
        labels = (np.arange(count) % 2).astype(np.int64)
        return np.stack([self.window(rng, length, label) for label in labels]), labels
