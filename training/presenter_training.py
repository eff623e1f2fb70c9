"""Training of the Presenter's set: the denoise run, with its bottleneck conditioned on the levels
that its side classifier learns to tell.

The side classifier's decisions are not differentiable, so training teaches them apart. Its four
outputs learn what they stand for from each mixture: p, that the near talker speaks; q, that only
noise is heard; a x 60 + 12, the SNR plus 25 dB; b x 40 - 55, the noise level in dBFS. The rows
that condition the bottleneck are those which the level models pick when fed those true values,
either from the start of a call or settled on the mixture's conditions; so the rows learn what the
levels mean, and the side classifier learns to give the levels that pick them.
"""

import copy

import numpy as np
import torch
from torch.nn import functional as F

from training import archives, denoise_training, masks, runs, signals
from training.networks import presenter

# The network that the Presenter's set starts from: the same U-Net in 8-bit codes.
DEFAULT_SET = "quantize_auto"
# Weight of each of the side classifier's four terms against the denoise loss, and how much faster
# the side classifier learns than the rest: its gate must grow sure to open.
SIDE_WEIGHT = 0.1
SIDE_LEARNING_SCALE = 5.0
# Shares of the clips whose level models have settled, and that are conditioned as in mode 14.
SETTLED_SHARE = 0.5
STATE_MODE_SHARE = 0.2
# Decisions of a settled level model, and the spread of the level it settled on.
SETTLING_DECISIONS = 600
SETTLING_SPREAD_DB = 3.0
# A frame is speech within this many dB of the clip's loudest frame of speech.
SPEECH_RANGE_DB = 35.0
SILENCE_DBFS = -70.0


def frame_dbfs(samples, frames):
    """[clips, samples] to the level of each frame of the spectra, [clips, frames]."""
    pieces = F.pad(samples, (0, frames * signals.HOP - samples.shape[1]))
    power = pieces.unflatten(1, (frames, signals.HOP)).double().square().mean(-1)
    return 10 * torch.log10(power + 1e-12)


def side_targets(noisy, clean, frames):
    """What the side classifier's a, b, p and q should be at each decision, [clips, decisions, 4],
    with a and b the same over a clip."""
    speech_db, noise_db = (frame_dbfs(x, frames) for x in (clean, noisy - clean))
    loudest = speech_db.max(dim=1, keepdim=True).values
    speech = (speech_db > loudest - SPEECH_RANGE_DB) & (speech_db > SILENCE_DBFS)
    speech_power = torch.where(speech, 10 ** (speech_db / 10), 0).sum(1) / speech.sum(1).clamp(min=1)
    noise_power = (10 ** (noise_db / 10)).mean(1)
    snr = 10 * torch.log10(speech_power / (noise_power + 1e-12) + 1e-12)
    a = ((snr + 25 - 12) / 60).clamp(0, 1)
    b = ((10 * torch.log10(noise_power + 1e-12) + 55) / 40).clamp(0, 1)
    # Each decision sees the frames since the last one; p wants most of them to be speech, q none
    # of the last twenty (or since the clip began), with noise heard.
    last = slice(presenter.FRAMES_PER_DECISION - 1, None, presenter.FRAMES_PER_DECISION)
    kernel = torch.ones(1, 1, presenter.FRAMES_PER_DECISION, dtype=torch.double)
    share = F.conv1d(F.pad(speech.double()[:, None], (9, 0)), kernel / 10)[:, 0, last]
    recent = F.conv1d(F.pad(speech.double()[:, None], (19, 0)), torch.ones(1, 1, 20).double())
    heard = noise_db > SILENCE_DBFS
    p = (share >= 0.5).double()
    q = ((recent[:, 0] == 0) & heard)[:, last].double()
    decisions = p.shape[1]
    return torch.stack([a[:, None].expand(-1, decisions), b[:, None].expand(-1, decisions), p, q], -1)


class Teacher:
    """The rows that the level models pick from true side values, from the start of a call or
    settled on a clip's conditions; settled models are kept per whole dB."""

    def __init__(self):
        self.settled = {}

    def _settled(self, a, b):
        key = (round(60 * a), round(40 * b))
        if key not in self.settled:
            rng = np.random.default_rng(key)
            decisions = presenter.Decisions(10)
            for _ in range(SETTLING_DECISIONS):
                a_, b_ = (np.clip(x + rng.normal(0, SETTLING_SPREAD_DB / span), 0, 1)
                          for x, span in ((a, 60), (b, 40)))  # fmt: skip
                decisions.decide(np.float32(a_), np.float32(b_), np.float32(1), np.float32(0))
            self.settled[key] = decisions
        return copy.deepcopy(self.settled[key])

    def rows(self, targets, frames, rng):
        """[clips, decisions, 4] of true side values to the rows of every frame, [clips, frames, 3].

        Most clips are conditioned as in mode 10; some as in mode 14, whose state stands for a
        long stretch without speech, as a clip of noise alone is taken to be.
        """
        clips = []
        for clip in targets.numpy().astype(np.float32):
            settled = rng.random() < SETTLED_SHARE
            decisions = self._settled(*clip[0, :2]) if settled else presenter.Decisions(10)
            row, rows = decisions.row(), []
            for frame in range(1, frames + 1):
                index = frame // presenter.FRAMES_PER_DECISION - 1
                if frame % presenter.FRAMES_PER_DECISION == 0 and index < len(clip):
                    decisions.decide(*clip[index])
                    row = decisions.row()
                rows.append(row)
            if rng.random() < STATE_MODE_SHARE:
                rows = [(0, 0, int(not clip[:, 2].any()))] * frames
            clips.append(rows)
        return torch.tensor(clips)


class PresenterRun(denoise_training.Run):
    """The denoise run of the Presenter's set, through mode 10's mask shaping."""

    def __init__(self, options):
        self.teacher = Teacher()
        super().__init__(options)

    def parameter_groups(self):
        side = list(self.network.side.parameters())
        rest = [p for p in self.network.parameters() if all(p is not q for q in side)]
        return [{"params": rest}, {"params": side, "scale": SIDE_LEARNING_SCALE}]

    def start_from_quantised(self, weights):
        quantised = denoise_training.QUANTIZED_SETS["presenter"].load(weights).float()
        denoise_training.take_dequantised(self.network, quantised)
        spectra = signals.stft(runs.calibration_batch(self)[0])
        denoise_training.refit_norms(self.network, lambda: run_untaught(self.network, spectra))

    def begin(self):
        start_from_default(self.network, archives.load(archives.model_path(DEFAULT_SET)),
                           signals.stft(runs.calibration_batch(self)[0]))  # fmt: skip

    def loss(self, noisy, clean):
        frames = signals.stft(noisy).shape[1]
        targets = side_targets(noisy, clean, frames)
        rng = np.random.default_rng([self.options.seed, self.step, 1])
        self.network.taught_rows = self.teacher.rows(targets, frames, rng)
        try:
            loss, snr = super().loss(noisy, clean)
        finally:
            self.network.taught_rows = None
        return loss + SIDE_WEIGHT * side_loss(self.network.decision_logits, targets), snr


def side_loss(logits, targets):
    """The side classifier's four cross-entropies, a and b counted where p wants speech."""
    terms = F.binary_cross_entropy_with_logits(logits, targets.to(logits.dtype), reduction="none")
    speech = targets[..., 2:3].to(logits.dtype)
    levels = (terms[..., :2] * speech).sum() / speech.sum().clamp(min=1) / 1
    return levels + terms[..., 2:].mean(dim=(0, 1)).sum()


@torch.no_grad()
def start_from_default(network, weights, spectra):
    """Gives the Presenter the default network's trained values wherever its layers match.

    The bottleneck's dense layer starts as the identity and the conditioning rows at zero, so that
    the Presenter begins as the default network does; its input reads the raw spectrum where the
    default one reads a compressed one, and starts scaled to see the same spread.
    """
    default = denoise_training.QUANTIZED_SETS[DEFAULT_SET].load(weights).float()
    denoise_training.take_dequantised(network, default)
    network.bottleneck.weight.copy_(torch.eye(128))
    network.bottleneck.bias.zero_()
    for rows in (network.level_rows_a, network.level_rows_b, network.state_rows):
        rows.zero_()
    ratio = masks.compressed_spectrum(spectra).std() / spectra.std()
    network.unet.input.conv.weight[:, :2] *= ratio.float()
    denoise_training.refit_norms(network, lambda: run_untaught(network, spectra))


def run_untaught(network, spectra):
    """Runs the Presenter on `spectra` conditioned by the rows of a call's start."""
    network.taught_rows = torch.zeros(*spectra.shape[:2], 3, dtype=torch.long)
    try:
        network(spectra, 0.1 * spectra)
    finally:
        network.taught_rows = None
