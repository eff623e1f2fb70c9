"""Replays kind 19's detector gate in Python, on measurements that need not be the library's.

The evaluation uses it to ask how far the gate could open at all: fed what the networks should
give (the scores' proxies and an ideal light denoiser), the gate's own thresholds still bound how
often it opens. The twin is written from the gate's rule, not from the C++; replayed on the
library's own scores and output it must agree with `quorvelex-host analyse --kind 19`, which
the evaluation checks stream by stream.

Frames are 10 ms. A step runs every STEP_FRAMES frames, after frames 0, 20, 40, ..., on the mean
voice activity of the last STEP_FRAMES frames, the mean scores of the last SCORE_FRAMES, and the
removal: the level of the last STEP_FRAMES frames of the input less that of the output.
"""

import dataclasses

import numpy as np
import torch

from training import signals
from training.networks import light_zero_pai

STEP_FRAMES = 20
SCORE_FRAMES = 100
SILENCE_DB = -120.0
# Mean squares at or under this measure as silence.
SILENT_MEAN_SQUARE = 1e-24


@dataclasses.dataclass(frozen=True)
class GateConfig:
    """The detector gate's thresholds; the loss path is off."""

    vad200: float = 0.1  # least voice activity of a candidate step
    mos_sig: float = 2.5  # sig under which a step is a candidate
    protect_supp_db: float = 10.0  # removal under which a step is protected
    protect_max_sig_ovr: float = 3.0
    protect_mos_bak: float = 3.4
    speaking_supp_db: float = 5.0
    speaking_max_mos: float = 3.0
    speaking_vad200: float = 0.7
    speaking_enter: int = 1
    speaking_release: int = 1
    hard_block_cooldown: int = 10
    startup_cooldown: int = 10
    enter_count: int = 9
    exit_count: int = 0
    counter_cap: int = 10


IDLE, SPEAKING, COOLDOWN = range(3)
STARTUP, HARD_BLOCK = 1, 2


class DetectorGate:
    """The hysteresis of the detector gate: whether it is open after each 200 ms step."""

    def __init__(self, config=GateConfig()):
        self.config = config
        self.active = False
        self.counter = 0
        self.state, self.kind = COOLDOWN, STARTUP
        self.remaining = config.startup_cooldown
        self.enter_run = self.release_run = 0
        if config.startup_cooldown <= 0:
            self.state, self.kind, self.remaining = IDLE, 0, 0

    def update(self, supp_db, vad200, sig, bak, ovr):
        c = self.config
        shielded = supp_db < c.protect_supp_db or max(sig, ovr) > c.protect_max_sig_ovr or (
            bak > c.protect_mos_bak)
        candidate = vad200 >= c.vad200 and sig < c.mos_sig and not shielded
        speaking = (supp_db < c.speaking_supp_db and max(bak, sig, ovr) > c.speaking_max_mos
                    and vad200 > c.speaking_vad200)  # fmt: skip
        held = self.speech_state(speaking)
        trigger = candidate and not held
        self.counter = min(self.counter + 1, c.counter_cap) if trigger else max(self.counter - 1, 0)
        if self.active:
            self.active = self.counter > c.exit_count
        else:
            self.active = self.counter >= c.enter_count
        return self.active

    def speech_state(self, speaking):
        """Advances the talker's state; whether the step is a speaking or a cooldown step."""
        c = self.config
        if self.state == SPEAKING:
            if speaking:
                self.release_run = 0
                return True
            self.release_run += 1
            if self.release_run < c.speaking_release:
                return True
            self.state, self.kind, self.enter_run = COOLDOWN, HARD_BLOCK, 0
            self.remaining = c.hard_block_cooldown
            self.tick()
            return True
        if self.state == IDLE:
            self.enter_run = self.enter_run + 1 if speaking else 0
            if self.enter_run >= c.speaking_enter:
                self.state, self.release_run = SPEAKING, 0
                return True
            return False
        if self.kind != STARTUP and speaking:
            self.enter_run += 1
            if self.enter_run >= c.speaking_enter:
                self.state, self.kind, self.release_run, self.remaining = SPEAKING, 0, 0, 0
                return True
        else:
            self.enter_run = 0
        self.tick()
        return True

    def tick(self):
        before = self.remaining
        self.remaining = before - 1
        if before <= 1:
            self.state, self.kind, self.enter_run, self.release_run = IDLE, 0, 0, 0


def trailing_means(values, frames):
    """The mean of each frame's value and those of up to `frames - 1` frames before it."""
    total = np.concatenate([[0.0], np.cumsum(values, dtype=np.float64)])
    ends = np.arange(1, len(values) + 1)
    starts = np.maximum(ends - frames, 0)
    return (total[ends] - total[starts]) / (ends - starts)


def levels_db(samples, frames):
    """dB of the mean square of the last `STEP_FRAMES` whole 10 ms frames, after each of them."""
    square = np.square(samples[: frames * signals.HOP].astype(np.float64))
    mean_square = trailing_means(square.reshape(frames, signals.HOP).mean(-1), STEP_FRAMES)
    return np.where(mean_square <= SILENT_MEAN_SQUARE, SILENCE_DB,
                    10 * np.log10(np.maximum(mean_square, SILENT_MEAN_SQUARE)))  # fmt: skip


def steps(scores, noisy, denoised):
    """[steps, 5] measurements: removal in dB, vad200, then sig, bak and ovr over the last second,
    from [frames, 4] frame scores (sig, bak, ovr, voice) and the input and output samples, both
    at full scale 1, the output as the denoiser leaves it frame by frame."""
    frames = min(len(scores), len(noisy) // signals.HOP, len(denoised) // signals.HOP)
    scores = np.asarray(scores[:frames], np.float64)
    removal = levels_db(noisy, frames) - levels_db(denoised, frames)
    vad = trailing_means(scores[:, 3], STEP_FRAMES)
    quality = [trailing_means(scores[:, i], SCORE_FRAMES) for i in range(3)]
    return np.stack([removal, vad, *quality], axis=-1)[::STEP_FRAMES]


def timeline(measurements, seconds, config=GateConfig()):
    """(whether the gate opened, the first time it was open in s, the share of time open), as the
    evaluation reads the host's, of a stream of `seconds`."""
    gate = DetectorGate(config)
    open_steps = np.array([gate.update(*step) for step in measurements], bool)
    # A step's state holds from the end of its frame to the next step.
    starts = (np.arange(len(open_steps)) * STEP_FRAMES + 1) * signals.HOP / signals.RATE
    ends = np.append(starts[1:], seconds)
    if not open_steps.any():
        return False, np.nan, 0.0
    share = float(np.sum((ends - starts)[open_steps]) / seconds)
    return True, float(starts[open_steps][0]), share


def band_edges():
    """The bins of each of the light denoiser's bands: those nearest its centre when its 32 gains
    are spread linearly across the bins."""
    bands = light_zero_pai.LightDenoiser.BANDS
    position = (np.arange(signals.BINS) + 0.5) * bands / signals.BINS - 0.5
    return np.clip(np.round(position), 0, bands - 1).astype(int)


@torch.no_grad()
def oracle_band_output(noisy, clean):
    """The light denoiser at its ideal: the output of the ideal Wiener gains of its own 32 bands.

    Each frame's band gain is the clean speech's energy in the band over the speech's and the
    noise's together (both known), spread across the bins as the network spreads its gains; the
    output is lined up with the input (no delay), one frame of samples per input frame.
    """
    from training import denoise_training

    noisy, clean = (torch.from_numpy(np.asarray(x, np.float64))[None] for x in (noisy, clean))
    spectra = signals.stft(noisy)
    speech = signals.stft(clean).square().sum(-2)
    noise = signals.stft(noisy - clean).square().sum(-2)
    bands = torch.from_numpy(band_edges())
    members = torch.nn.functional.one_hot(bands, light_zero_pai.LightDenoiser.BANDS).double()
    speech_bands, noise_bands = speech @ members, noise @ members
    gains = speech_bands / (speech_bands + noise_bands).clamp(min=1e-30)
    gains = light_zero_pai.resample(gains, signals.BINS)
    output = denoise_training.inverse_stft(spectra * gains[:, :, None, :])
    lead = signals.FFT_SIZE - signals.HOP
    return output[0, lead : lead + noisy.shape[-1]].numpy()
