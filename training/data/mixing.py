"""Noisy mixtures and the clean speech in them, as 16 kHz float arrays with full scale at 1.

Variety of noise is what limits a denoiser, so each mixture varies level, speed, colour and room,
and may sum several noises, each in its own room, made up or measured; levels may change within a
clip, and besides the recorded noises there are made-up ones: babble, hum, fans, typing and clicks.
A share of plain mixtures, a voice and one noise as recorded, can stand beside the varied ones.
"""

import numpy as np

from training import signals
from training.data import corpus

# The recipe: how much speech comes from the main folder when other voices are at hand, how
# many examples are left clean, so that clean speech passes through unharmed, and how many are
# noise alone, whose target is silence.
MAIN_SPEECH_SHARE = 0.6
CLEAN_SHARE = 0.12
NOISE_ONLY_SHARE = 0.06
# How often clean speech too loud for full scale stays clipped, as a converter clips a loud talker,
# rather than turned down: a module hears such speech and must pass it as it came.
CLIPPED_CLEAN_SHARE = 0.5
SNR_DB = (-5.0, 25.0)
LEVEL_DBFS = (-45.0, -10.0)
ROOM_SHARE = 0.5
RT60_S = (0.1, 0.8)
SPEED = (0.7, 1.4)
SILENT_RMS = 1e-4
# How far below the near voice a distant one is, in dB.
DISTANT_DB = (8.0, 25.0)
# How often the near voice pauses while the distant one goes on, and for how long: a close
# talker's set must hear the distant voice alone as noise too, where nothing masks it. A long clip
# has a pause every few seconds, so that the distant voice alone is no small part of it.
DISTANT_ALONE_SHARE = 0.4
NEAR_PAUSE_S = (0.3, 1.5)
NEAR_PAUSE_EVERY_S = 3.0
# How often the near voice's level wanders within a clip (a talker who turns or leans back), and
# by how much at most; how often a noise's level wanders, or it starts or stops within the clip.
SPEECH_DRIFT_SHARE = 0.3
SPEECH_DRIFT_DB = 10.0
NOISE_ENVELOPE_SHARE = 0.4
NOISE_DRIFT_DB = 20.0
# Shares of the noises drawn that are made up rather than recorded, by kind.
MADE_UP_SHARES = {"coloured": 0.12, "babble": 0.08, "hum": 0.05, "clicks": 0.05, "fan": 0.04,
                  "typing": 0.05}  # fmt: skip
BABBLE_TALKERS = (3, 8)
# How often a room, where measured ones are at hand, is one of them.
MEASURED_ROOM_SHARE = 0.4
# Key strokes a second while typing, and how long a key stays down.
TYPING_RATE = (2.0, 9.0)
KEY_HELD_S = (0.04, 0.15)


def power(x):
    return float(np.mean(np.square(x, dtype=np.float64)))


def scale_to_snr(speech, noise, snr_db):
    """Scales `noise` so that speech power over noise power, over the clip, is `snr_db`."""
    return noise * np.sqrt(power(speech) / (power(noise) * 10 ** (snr_db / 10) + 1e-20))


def snr_db(speech, noise):
    return 10 * np.log10(power(speech) / (power(noise) + 1e-20))


def on_16_bit_grid(x):
    return np.round(np.clip(x, -1, 32767 / 32768) * 32768) / 32768


def change_speed(samples, factor):
    """Plays `samples` `factor` times faster, pitch and all; too short a recording is kept."""
    if len(samples) < 2:
        return samples
    positions = np.arange(0, len(samples) - 1, factor)
    return np.interp(positions, np.arange(len(samples)), samples)


def random_colour(samples, rng):
    """A tilt, a resonance or notch, and band edges, drawn at random."""
    spectrum = np.fft.rfft(samples)
    hz = np.linspace(0, signals.RATE / 2, len(spectrum))
    octaves = np.log2(np.maximum(hz, 20) / 1000)
    gain_db = rng.uniform(-4, 4) * octaves
    centre = rng.uniform(np.log2(0.2), np.log2(6))
    gain_db += rng.uniform(-12, 12) * np.exp(-0.5 * ((octaves - centre) / rng.uniform(0.2, 1)) ** 2)
    gain = 10 ** (gain_db / 20)
    if rng.random() < 0.3:
        gain /= np.sqrt(1 + (rng.uniform(50, 400) / np.maximum(hz, 1)) ** 4)
    if rng.random() < 0.3:
        gain /= np.sqrt(1 + (hz / rng.uniform(3000, 7500)) ** 8)
    return np.fft.irfft(spectrum * gain, len(samples))


def room_response(rng, rt60_s):
    """A direct path, then exponentially decaying noise: 60 dB down after `rt60_s`."""
    length = int(rt60_s * signals.RATE)
    time = np.arange(length) / signals.RATE
    tail = rng.standard_normal(length) * np.exp(-6.9 * time / rt60_s)
    delay = rng.integers(16, 160)
    tail[:delay] = 0
    tail *= rng.uniform(0.1, 0.6) / np.sqrt(np.sum(tail**2) + 1e-12)
    tail[0] = 1.0
    return tail


def reverberate(samples, response):
    size = 1 << int(np.ceil(np.log2(len(samples) + len(response))))
    wet = np.fft.irfft(np.fft.rfft(samples, size) * np.fft.rfft(response, size), size)
    return wet[: len(samples)]


def level_envelope(rng, length, depth_db):
    """A gain that wanders by up to `depth_db` below 1, in straight lines of dB between a few
    points of the clip."""
    points = rng.integers(2, 6)
    at = np.concatenate([[0], np.sort(rng.uniform(0, length - 1, points - 2)), [length - 1]])
    return 10 ** (np.interp(np.arange(length), at, rng.uniform(-depth_db, 0, points)) / 20)


def gate(rng, length, ramp=160):
    """A gain of 1 over a stretch of at least a fifth of the clip, 0 elsewhere, with short ramps:
    a noise that starts, stops, or comes and goes within the clip."""
    span = rng.integers(length // 5, length + 1)
    start = rng.integers(0, length - span + 1)
    gain = np.zeros(length)
    gain[start : start + span] = 1
    edge = np.minimum(np.arange(length) - start, start + span - 1 - np.arange(length))
    return np.clip(edge / ramp, 0, 1) * gain


def pause(rng, length, seconds, ramp=160):
    """A gain of 0 over a stretch of `seconds` (low, high) long, 1 elsewhere, with short ramps."""
    span = min(length, int(rng.uniform(*seconds) * signals.RATE))
    start = rng.integers(0, length - span + 1)
    edge = np.maximum(start - np.arange(length), np.arange(length) - (start + span - 1))
    return np.clip(edge / ramp, 0, 1)


def pauses(rng, length, seconds, every_s, ramp=160):
    """The gain of one `pause` for every `every_s` seconds of `length` (at least one), each placed
    anywhere in it."""
    count = max(1, round(length / (every_s * signals.RATE)))
    gain = pause(rng, length, seconds, ramp)
    for _ in range(count - 1):
        gain = gain * pause(rng, length, seconds, ramp)
    return gain


def hum(length, rng):
    """Mains hum, or the whine of a fan or motor: harmonics of a wobbling fundamental."""
    fundamental = rng.choice([50.0, 60.0]) if rng.random() < 0.5 else rng.uniform(70, 600)
    time = np.arange(length) / signals.RATE
    wobble = 1 + 0.01 * rng.uniform(0, 1) * np.sin(2 * np.pi * rng.uniform(0.1, 2) * time)
    phase = 2 * np.pi * fundamental * np.cumsum(wobble) / signals.RATE
    out = np.zeros(length)
    for harmonic in range(1, int(min(40, 7000 / fundamental)) + 1):
        level = rng.uniform(0, 1) * harmonic ** -rng.uniform(0.3, 1.5)
        out += level * np.sin(harmonic * phase + rng.uniform(0, 2 * np.pi))
    return out + 10 ** (rng.uniform(-40, -15) / 20) * np.std(out) * rng.standard_normal(length)


def fan(length, rng):
    """A fan or air conditioner: coloured noise whose level and colour drift slowly, and sometimes
    the tone of its blades."""
    time = np.arange(length) / signals.RATE
    low, high = signals.coloured_noise(length, rng), signals.coloured_noise(length, rng)
    low = np.fft.irfft(np.fft.rfft(low) / (1 + np.arange(length // 2 + 1) / (length / 100)), length)
    def drift():
        depth, rate = rng.uniform(0, 0.3), rng.uniform(0.05, 0.5)
        return 1 + depth * np.sin(2 * np.pi * rate * time + rng.uniform(0, 2 * np.pi))

    drifts = [drift(), drift()]
    out = low / (np.std(low) + 1e-12) * drifts[0]
    out = out + rng.uniform(0, 1) * high / (np.std(high) + 1e-12) * drifts[1]
    if rng.random() < 0.3:
        out += 10 ** (rng.uniform(-25, -10) / 20) * hum(length, rng) / (np.std(out) + 1e-12)
    return out


def typing(length, rng, keys):
    """Key strokes in sequence at typing rates, each key pressed and then released, with pauses
    between bursts; clicks where no keyboard is installed."""
    if not keys:
        return clicks(length, rng)
    out = np.zeros(length + signals.RATE)
    at = rng.uniform(0, 0.3) * signals.RATE
    rate = rng.uniform(*TYPING_RATE)
    while at < length:
        pressed, released = keys[rng.integers(len(keys))]
        gain = 10 ** (rng.uniform(-6, 0) / 20)
        held = rng.uniform(*KEY_HELD_S) * signals.RATE
        for sound, start in ((pressed, at), (released, at + held)):
            start = int(start)
            piece = out[start : start + len(sound)]
            piece += gain * sound[: len(piece)]
        at += rng.exponential(signals.RATE / rate)
        if rng.random() < 0.05:
            at += rng.uniform(0.3, 2.0) * signals.RATE
    return out[:length]


def clicks(length, rng):
    """Key strokes, ticks and taps: short decaying bursts of coloured noise at random times."""
    out = np.zeros(length)
    for at in np.flatnonzero(rng.random(length) < rng.uniform(2, 15) / signals.RATE):
        size = int(rng.uniform(0.002, 0.02) * signals.RATE)
        burst = signals.coloured_noise(size, rng) * np.exp(-np.arange(size) / (0.2 * size))
        piece = out[at : at + size]
        piece += 10 ** (rng.uniform(-12, 0) / 20) * burst[: len(piece)] / (np.std(burst) + 1e-12)
    return out


def excerpt(samples, length, rng):
    if not len(samples):
        return np.zeros(length, np.float32)
    start = rng.integers(max(1, len(samples) - length + 1))
    return np.resize(samples[start : start + length], length)


class Mixer:
    """Draws training mixtures from a `corpus.Corpus`. Each call gets its own generator."""

    def __init__(self, recordings, distant_talker_share=0.0, snr_range_db=SNR_DB,
                 speech_room_share=ROOM_SHARE, joined_share=0.0, sound_share=None,
                 noise_only_share=NOISE_ONLY_SHARE, clean_share=CLEAN_SHARE, plain_share=0.0):
        self.corpus = recordings
        self.snr_range_db = snr_range_db
        # How often the voice, and so the target, is heard in a room: a set that keeps a room's
        # tail as speech learns to leave diffuse sound between words in place.
        self.speech_room_share = speech_room_share
        # How often an example is two mixtures, of other talkers, noises and levels, one after
        # the other with up to half a second of digital silence between: a module runs on through
        # such changes, and the network's state must let go of what came before.
        self.joined_share = joined_share
        # How often a faint, roomy second voice joins the noise: for a close talker's set, whose
        # target is the near voice alone.
        self.distant_talker_share = distant_talker_share
        # How often a recorded noise is one of Debian's sounds rather than of the noise folders;
        # None draws every recording alike.
        self.sound_share = sound_share
        # How often an example is noise alone, whose target is silence.
        self.noise_only_share = noise_only_share
        # How often an example is clean speech alone, to be passed as it is.
        self.clean_share = clean_share
        # How often an example is plain: the voice as recorded, without colour, room or wandering
        # level, and one noise as recorded. A small network that only ever hears every change at
        # once learns little of the common case, a voice over one everyday sound.
        self.plain_share = plain_share

    def _room(self, rng):
        """A room's impulse response: measured, where the corpus has measured rooms, or made up."""
        if self.corpus.rooms and rng.random() < MEASURED_ROOM_SHARE:
            return self.corpus.rooms[rng.integers(len(self.corpus.rooms))]
        return room_response(rng, rng.uniform(*RT60_S))

    def _speech(self, rng, length):
        pool = self.corpus.speech
        if self.corpus.voices and rng.random() >= MAIN_SPEECH_SHARE:
            pool = self.corpus.voices
        # Short recordings follow each other with pauses until the clip is full.
        pieces, total = [], 0
        while total < length:
            samples = corpus.read(pool[rng.integers(len(pool))])
            if not pieces:
                samples = samples[rng.integers(max(1, len(samples) - length // 2)) :]
            pieces += [samples, np.zeros(rng.integers(0, signals.RATE // 2))]
            total += len(pieces[-2]) + len(pieces[-1])
        speech = np.concatenate(pieces)[:length]
        if rng.random() < 0.3:
            speech = np.resize(change_speed(speech, rng.uniform(0.92, 1.08)), length)
        return speech

    def _babble(self, rng, length):
        """Several talkers of the main folder at once, none of them followable."""
        total = np.zeros(length)
        for _ in range(rng.integers(*BABBLE_TALKERS, endpoint=True)):
            voice = excerpt(corpus.read(self.corpus.speech[rng.integers(len(self.corpus.speech))]),
                            length, rng)  # fmt: skip
            total += random_colour(voice, rng) * 10 ** (rng.uniform(-6, 0) / 20) / (
                np.sqrt(power(voice)) + 1e-12)
        return total

    def _made_up_noise(self, rng, length):
        """One of the made-up noises, or None for a recorded one."""
        draw = rng.random()
        for kind, share in MADE_UP_SHARES.items():
            if draw < share:
                break
            draw -= share
        else:
            return None
        if kind == "babble":
            return self._babble(rng, length) if self.corpus.speech else None
        if kind == "typing":
            return typing(length, rng, corpus.keyboard())
        return {"coloured": signals.coloured_noise, "hum": hum, "clicks": clicks, "fan": fan}[kind](
            length, rng)

    def _one_noise(self, rng, length, plain=False):
        made_up = self._made_up_noise(rng, length)
        if made_up is not None and np.sqrt(power(made_up)) > 0:
            return made_up
        for _ in range(8):
            path = self._recorded_noise(rng)
            samples = corpus.read_stretch(path, 2 * length / signals.RATE, rng)
            if not plain and rng.random() < 0.5:
                samples = change_speed(samples, rng.uniform(*SPEED))
            noise = excerpt(samples, length, rng)
            if np.sqrt(power(noise)) > SILENT_RMS:
                return noise
        return signals.coloured_noise(length, rng)

    def _recorded_noise(self, rng):
        pool = self.corpus.every_noise
        if self.sound_share is not None and self.corpus.noises and self.corpus.sounds:
            pool = self.corpus.sounds if rng.random() < self.sound_share else self.corpus.noises
        return pool[rng.integers(len(pool))]

    def _noise(self, rng, length, plain=False):
        if plain:
            return self._one_noise(rng, length, plain=True)
        total = np.zeros(length)
        for _ in range(rng.choice([1, 1, 2, 3])):
            noise = random_colour(self._one_noise(rng, length), rng)
            noise *= 10 ** (rng.uniform(-8, 0) / 20) / (np.sqrt(power(noise)) + 1e-12)
            if rng.random() < NOISE_ENVELOPE_SHARE:
                drawn = rng.random() < 0.4
                noise *= gate(rng, length) if drawn else level_envelope(rng, length, NOISE_DRIFT_DB)
            if rng.random() < ROOM_SHARE:
                noise = reverberate(noise, self._room(rng))
            total += noise
        if not np.any(total):
            total = signals.coloured_noise(length, rng)
        return total

    def _distant_talker(self, rng, length, level_dbfs):
        voice = reverberate(self._speech(rng, length), room_response(rng, rng.uniform(0.4, 0.9)))
        return signals.at_level(random_colour(voice, rng), level_dbfs - rng.uniform(*DISTANT_DB))

    def example(self, rng, length):
        """(noisy, clean) [length] samples on the 16-bit grid; the clean one is the target."""
        # Without plain examples the generator is drawn as it was before they were.
        plain = self.plain_share > 0 and rng.random() < self.plain_share
        speech = self._speech(rng, length)
        if not plain:
            if rng.random() < 0.5:
                speech = random_colour(speech, rng)
            if rng.random() < self.speech_room_share:
                speech = reverberate(speech, self._room(rng))
            if rng.random() < SPEECH_DRIFT_SHARE:
                speech = speech * level_envelope(rng, length, SPEECH_DRIFT_DB)
        level = rng.uniform(*LEVEL_DBFS)
        speech = signals.at_level(speech, level)
        noise = np.zeros(length)
        draw = rng.random()
        clean_only = False
        if draw < self.noise_only_share:
            noise = signals.at_level(self._noise(rng, length, plain), level)
            speech = np.zeros(length)
        elif draw < self.noise_only_share + self.clean_share:
            clean_only = True
        else:
            noise = self._noise(rng, length, plain)
            noise = scale_to_snr(speech, noise, rng.uniform(*self.snr_range_db))
        if rng.random() < self.distant_talker_share:
            noise = noise + self._distant_talker(rng, length, level)
            if rng.random() < DISTANT_ALONE_SHARE:
                speech = speech * pauses(rng, length, NEAR_PAUSE_S, NEAR_PAUSE_EVERY_S)
        noisy = speech + noise
        peak = np.abs(noisy).max()
        if clean_only and peak > 1 and not noise.any() and rng.random() < CLIPPED_CLEAN_SHARE:
            heard = on_16_bit_grid(noisy)
            return heard, heard
        # Loud mixtures are turned down, not clipped, so that the target stays what was heard.
        if peak > 0.99:
            noisy, speech = noisy * (0.99 / peak), speech * (0.99 / peak)
        return on_16_bit_grid(noisy), speech

    def joined_example(self, rng, length):
        first = int(rng.uniform(0.25, 0.6) * length)
        pause = min(int(rng.uniform(0, 0.5) * signals.RATE), length - first - signals.RATE // 2)
        pieces = [self.example(rng, first), (np.zeros(max(pause, 0)),) * 2,
                  self.example(rng, length - first - max(pause, 0))]
        return tuple(np.concatenate(side) for side in zip(*pieces))

    def batch(self, rng, count, length):
        def draw():
            if self.joined_share and rng.random() < self.joined_share:
                return self.joined_example(rng, length)
            return self.example(rng, length)

        pairs = [draw() for _ in range(count)]
        return tuple(np.stack(side).astype(np.float32) for side in zip(*pairs))


def audible_noise(recordings, rng, length):
    """An excerpt of one of the noises, passing over digital silence."""
    noises = recordings.every_noise
    while True:
        noise = excerpt(corpus.read(noises[rng.integers(len(noises))]), length, rng)
        if np.sqrt(power(noise)) >= SILENT_RMS:
            return noise


def evaluation_set(recordings, snr, count, length, seed=0):
    """[(noisy, clean)]: held-out speakers at about -26 dBFS under one held-out noise each."""
    rng = np.random.default_rng([seed, int(round(snr * 10)) + 1000])
    pairs = []
    for i in range(count):
        speech = corpus.read(recordings.speech[i % len(recordings.speech)])
        speech = signals.at_level(excerpt(speech, length, rng), rng.uniform(-32, -20))
        noise = audible_noise(recordings, rng, length)
        noisy = on_16_bit_grid(speech + scale_to_snr(speech, noise, snr))
        pairs.append((noisy.astype(np.float32), speech.astype(np.float32)))
    return pairs
