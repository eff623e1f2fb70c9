"""Speech by speaker: windows of one talker, of two talking at once, and made-up meetings.

The speakers are those of the speech folders (read sentences, and spoken words recorded on their
speakers' own devices) and of the Debian voices whose packages tell who speaks. Each window is
coloured, reverberated and mixed with noise on its own, so that two windows of one speaker differ
in their channel as well as in what is said.
"""

import pathlib
import pickle
import uuid

import numpy as np

from training import signals
from training.data import corpus, mixing

# A pool shorter than this gives too few different windows to stand for a speaker.
SHORTEST_POOL_SECONDS = 20.0
# Spoken words change every second or so: this much holds two 3 s windows that share no word, as
# one speaker's windows in a batch should, though not the turns of a meeting voice.
SHORTEST_WORDS_POOL_SECONDS = 6.0
# A voice that a made-up meeting can draw on has this much speech or more.
MEETING_VOICE_SECONDS = 20.0
# Of each source of spoken words, the speakers that each seeded choice sets aside (held out, or kept
# out of training for development): so many with a meeting voice's speech, so many with less.
WORDS_SET_ASIDE = {corpus.SPEECH_COMMANDS: (10, 15), corpus.ARABIC_SPEECH_COMMANDS: (6, 0)}
# Speed-changed copies count as further speakers: the factor moves the pitch and the formants.
SPEEDS = (1.0, 0.9, 1.1)
NOISY_SHARE = 0.7
SNR_DB = (0.0, 25.0)
LEVEL_DBFS = (-40.0, -12.0)
# How far a talker's level wanders within a window, at most: one who turns or leans back.
DRIFT_DB = 8.0
PAUSE_S = 0.3
# Of the overlap detector's single talkers, the share that are one speaker after another.
TURN_SHARE = 0.25


def speaker_pools(speech_folder, split, held_out, cache=None):
    """{speaker: [recordings]} of one side of the split; Debian speakers' names are theirs.

    Decoding the Debian voices takes minutes: a `cache` file keeps what they gave, with their
    samples in a file beside it that is mapped, not read, so that the processes of a run share
    one copy of them.
    """
    if cache and pathlib.Path(cache).exists():
        return _mapped_pools(cache)
    paths = speaker_paths(speech_folder, split, held_out)
    pools = {speaker: [on_grid(corpus.decode(path)) for path in recordings]
             for speaker, recordings in paths.items()}  # fmt: skip
    if not cache:
        return pools
    cache = pathlib.Path(cache)
    cache.parent.mkdir(parents=True, exist_ok=True)
    pieces = [recording for pool in pools.values() for recording in pool]
    ends = np.cumsum([len(piece) for piece in pieces])
    spans, start = {}, 0
    for speaker, pool in pools.items():
        spans[speaker] = [(int(ends[start + i] - len(piece)), int(ends[start + i]))
                          for i, piece in enumerate(pool)]  # fmt: skip
        start += len(pool)
    # Every process of a run that finds no cache writes one; each writes partial files of its own,
    # so that one writer's rename never takes another's from under it, and removes them if it
    # fails: the samples' partial file is as large as the cache.
    partial = f".{uuid.uuid4().hex}.partial"
    samples = cache.with_suffix(".npy")
    partials = [samples.with_suffix(partial + ".npy"), cache.with_suffix(partial)]
    try:
        np.save(partials[0], np.concatenate(pieces or [np.zeros(0, np.int16)]))
        partials[0].replace(samples)
        partials[1].write_bytes(pickle.dumps(spans))
        partials[1].replace(cache)
    finally:
        for path in partials:
            path.unlink(missing_ok=True)
    return _mapped_pools(cache)


def _mapped_pools(cache):
    samples = np.load(pathlib.Path(cache).with_suffix(".npy"), mmap_mode="r")
    spans = pickle.loads(pathlib.Path(cache).read_bytes())
    return {speaker: [samples[start:end] for start, end in pool] for speaker, pool in spans.items()}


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
            if pool_seconds(paths) >= shortest_pool_seconds(speaker)}  # fmt: skip


def shortest_pool_seconds(speaker):
    """The least speech that makes `speaker` one of the pools: a LibriSpeech speaker's one long
    sentence always does."""
    source = corpus.source_of(speaker)
    if source == corpus.LIBRISPEECH:
        return 0.0
    return SHORTEST_WORDS_POOL_SECONDS if source in corpus.WORD_SOURCES else SHORTEST_POOL_SECONDS


def pool_seconds(paths):
    return sum(len(corpus.decode(path)) for path in paths) / signals.RATE


def set_aside_words(seconds, seed):
    """A seeded choice of the spoken words' speakers, of {speaker: seconds of speech}, as
    `WORDS_SET_ASIDE` shares it out; independent of the other sources' speakers, so that adding
    these leaves their choice as it was."""
    chosen = []
    for source, (long, short) in WORDS_SET_ASIDE.items():
        names = [name for name in seconds if corpus.source_of(name) == source]
        meeting = [name for name in names if seconds[name] >= MEETING_VOICE_SECONDS]
        chosen += corpus.choose_held_out(meeting, seed, long)
        chosen += corpus.choose_held_out(sorted(set(names) - set(meeting)), seed, short)
    return set(chosen)


def speech_of(recordings, rng, length, first=None):
    """`length` samples of one speaker: recordings from a random place on, with short pauses; the
    recording numbered `first` first, if it is given."""
    pieces, total = [], 0
    while total < length:
        chosen = first % len(recordings) if first is not None and not pieces else None
        chosen = rng.integers(len(recordings)) if chosen is None else chosen
        samples = recordings[chosen] / np.float32(32768)
        if not pieces:
            samples = samples[rng.integers(max(1, len(samples) - length // 2)) :]
        pause = np.zeros(rng.integers(0, int(PAUSE_S * signals.RATE)) if pieces or total else 0)
        pieces += [pause, samples]
        total += len(pause) + len(samples)
    return np.concatenate(pieces)[:length]


def enrolment_and_speech(recordings, rng, enrolment_length, length, speed=1.0):
    """(an enrolment, a stretch to hear) of one speaker, never the same words: from two disjoint
    sets of the recordings where the speaker has several, else from the two parts of the one,
    parted in proportion to the two lengths. A side shorter than asked for comes round again.
    At another `speed`, both are of the speaker played that much faster, pitch and all."""
    if speed != 1.0:
        drawn = enrolment_and_speech(recordings, rng, drawn_length(enrolment_length, speed),
                                     drawn_length(length, speed))  # fmt: skip
        return tuple(played_at(x, speed, n) for x, n in zip(drawn, (enrolment_length, length)))
    if len(recordings) < 2:
        cut = len(recordings[0]) * enrolment_length // (enrolment_length + length)
        sides = [[recordings[0][:cut]], [recordings[0][cut:]]]
    else:
        order = rng.permutation(len(recordings))
        cut = rng.integers(1, len(recordings))
        sides = [[recordings[i] for i in part] for part in (order[:cut], order[cut:])]
    return speech_of(sides[0], rng, enrolment_length), speech_of(sides[1], rng, length)


def drawn_length(length, speed):
    """How much speech to draw for `length` samples of it played at `speed`."""
    return int(length * speed) + 2


def played_at(speech, speed, length):
    return np.resize(mixing.change_speed(speech, speed), length)


def at_speed(recordings, rng, length, speed, first=None):
    if speed == 1.0:
        return speech_of(recordings, rng, length, first)
    return played_at(speech_of(recordings, rng, drawn_length(length, speed), first), speed, length)


def voice(pools, speeds, v):
    """(the recordings, the speed) of voice `v`, where each speaker of `pools` at each of the
    `speeds` is a voice of its own: speaker v // len(speeds) at speed speeds[v % len(speeds)]."""
    speaker, speed = divmod(int(v), len(speeds))
    return pools[speaker], speeds[speed]


class Channel:
    """What lies between a talker and the network: colour, room (made up or measured), a level
    that may wander, and noise: recorded, or made up as the denoise mixtures make it (babble of
    `speech`, hum, fans, typing), several at once, each in its own room."""

    def __init__(self, noises, rooms=(), speech=()):
        self.noises = list(noises)
        self.mixer = mixing.Mixer(corpus.Corpus(list(speech), [], self.noises, list(rooms)))

    def apply(self, speech, rng, noisy_share=NOISY_SHARE, room_share=mixing.ROOM_SHARE):
        if rng.random() < 0.5:
            speech = mixing.random_colour(speech, rng)
        if rng.random() < room_share:
            speech = mixing.reverberate(speech, self.mixer._room(rng))
        if rng.random() < mixing.SPEECH_DRIFT_SHARE:
            speech = speech * mixing.level_envelope(rng, len(speech), DRIFT_DB)
        speech = signals.at_level(speech, rng.uniform(*LEVEL_DBFS))
        if rng.random() < noisy_share:
            noise = self.mixer._noise(rng, len(speech))
            speech = speech + mixing.scale_to_snr(speech, noise, rng.uniform(*SNR_DB))
        peak = np.abs(speech).max()
        if peak > 0.99:
            speech = speech * (0.99 / peak)
        return mixing.on_16_bit_grid(speech).astype(np.float32)


class SpeakerWindows:
    """Draws labelled windows. Class `speaker * len(SPEEDS) + speed` is one speaker at one speed."""

    def __init__(self, pools, noises, rooms=(), babble=()):
        self.speakers = list(pools)
        self.pools = [pools[speaker] for speaker in self.speakers]
        self.channel = Channel(noises, rooms, babble)

    @property
    def classes(self):
        return len(self.speakers) * len(SPEEDS)

    def window(self, label, rng, length, first=None, channel=None):
        """A window of class `label`, through a channel drawn from `channel` if given, else from
        `rng`."""
        pool, speed = voice(self.pools, SPEEDS, label)
        speech = at_speed(pool, rng, length, speed, first)
        return self.channel.apply(speech, rng if channel is None else channel)

    def batch(self, rng, speakers, per_speaker, length, closest=None):
        """[speakers * per_speaker, length] windows and their classes, as `draw_classes` draws
        them."""
        labels, firsts = self.draw_classes(rng, speakers, per_speaker, closest)
        windows = np.stack([self.window(label, rng, length, first)
                            for label, first in zip(labels, firsts)])  # fmt: skip
        return windows, labels

    def draw_classes(self, rng, speakers, per_speaker, closest=None):
        """The classes of a batch's windows, no speaker twice, and the recording that each window
        starts in: each speaker's windows start in different recordings, as far as it has them.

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
        firsts = rng.integers(1 << 30, size=len(classes)).repeat(per_speaker)
        return labels, firsts + np.tile(np.arange(per_speaker), len(classes))


class Overlaps:
    """Windows of one talker (label 0), or of two at once (label 1).

    Among the single talkers are turns, one speaker after another, which are not overlap either.
    """

    RELATIVE_DB = (-6.0, 6.0)

    def __init__(self, pools, noises, turn_share=TURN_SHARE, speeds=SPEEDS, rooms=(), babble=()):
        self.pools = list(pools.values())
        self.channel = Channel(noises, rooms, babble)
        self.turn_share = turn_share
        self.speeds = speeds

    def _voice(self, rng, length, speaker):
        return at_speed(self.pools[speaker], rng, length, rng.choice(self.speeds))

    def window(self, rng, length, overlap):
        return self.channel.apply(self.mixture(rng, length, overlap), rng)

    def mixture(self, rng, length, overlap):
        """The talkers of a window, before the channel."""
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
        return speech

    def batch(self, rng, count, length):
        labels = (np.arange(count) % 2).astype(np.int64)
        return np.stack([self.window(rng, length, label) for label in labels]), labels
