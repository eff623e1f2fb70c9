"""The LightZeroPAI detector's two networks, which score each frame's stream-1 spectrum.

The denoiser predicts 32 band gains from a log-magnitude spectrum through causal convolutions over
time and two GRUs. The detector predicts three quality scores and a voice-activity probability
from band and block means of the log power. Spectra are [clips, frames, 2, BINS].
"""

import math

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F

from training import archives, calibration, signals
from training.recipe import Recipe

NORM_EPSILON = 1e-5


def resample(values, size):
    """[..., n] to [..., size] by linear interpolation between cell centres."""
    flat = values.reshape(-1, 1, values.shape[-1])
    resampled = F.interpolate(flat, size=size, mode="linear", align_corners=False)
    return resampled.reshape(*values.shape[:-1], size)


def randomize_affine(weight, bias):
    nn.init.uniform_(weight, 0.8, 1.2)
    nn.init.uniform_(bias, -0.2, 0.4)


class CausalConv(nn.Module):
    """Over [clips, channels, frames]: three taps of the past, RMS norm over channels, PReLU."""

    def __init__(self, inputs, outputs):
        super().__init__()
        self.conv = nn.Conv1d(inputs, outputs, 3)
        self.norm = RmsNorm(outputs)
        self.prelu = nn.PReLU(outputs)
        nn.init.uniform_(self.prelu.weight, 0.05, 0.4)

    def forward(self, x):
        return self.prelu(self.norm(self.conv(F.pad(x, (2, 0)))))


class RmsNorm(nn.Module):
    """Over dimension 1, with a shift as well as a scale."""

    def __init__(self, channels):
        super().__init__()
        self.weight = nn.Parameter(torch.ones(channels))
        self.bias = nn.Parameter(torch.zeros(channels))
        randomize_affine(self.weight, self.bias)

    def forward(self, x):
        scale = torch.rsqrt(x.square().mean(1, keepdim=True) + NORM_EPSILON)
        return x * scale * self.weight[:, None] + self.bias[:, None]


class LightDenoiser(nn.Module):
    BANDS = 32

    def __init__(self):
        super().__init__()
        self.conv1 = CausalConv(64, 40)
        self.conv2 = CausalConv(40, 64)
        self.conv3 = CausalConv(64, 80)
        self.dense = nn.Linear(80, 64)
        self.dense_prelu = nn.PReLU(64)
        nn.init.uniform_(self.dense_prelu.weight, 0.05, 0.4)
        self.gru1 = nn.GRU(64, 80, batch_first=True)
        self.gru2 = nn.GRU(80, 80, batch_first=True)
        self.output = nn.Linear(80, self.BANDS)

    def forward(self, spectra):
        """Returns the gains, [clips, frames, BINS]."""
        re, im = spectra[..., 0, :], spectra[..., 1, :]
        magnitude = torch.log1p(torch.sqrt(re.square() + im.square() + 1e-8))
        x = resample(magnitude, 64).transpose(1, 2)
        x = self.conv3(self.conv2(self.conv1(x))).transpose(1, 2)
        x = self.dense(x)
        x = torch.where(x < 0, x * self.dense_prelu.weight, x)
        x, _ = self.gru1(x)
        x, _ = self.gru2(x)
        bands = torch.sigmoid(self.output(x))
        return resample(bands, signals.BINS)


def band_matrix():
    """[BINS, 80]: the mean over each band, whose edges overlap by a bin."""
    matrix = np.zeros((signals.BINS, 80))
    for band in range(80):
        low = math.floor(signals.BINS * band / 80)
        high = math.ceil(signals.BINS * (band + 1) / 80)
        matrix[low:high, band] = 1 / (high - low)
    return matrix


def block_matrix():
    """[BINS, 8]: the means over blocks of 33 bins, the last one short."""
    matrix = np.zeros((signals.BINS, 8))
    for block in range(8):
        start = 33 * block
        end = min(start + 33, signals.BINS)
        matrix[start:end, block] = 1 / (end - start)
    return matrix


class QualityDetector(nn.Module):
    def __init__(self):
        super().__init__()
        self.input = nn.Linear(88, 96)
        self.norm = nn.LayerNorm(96, eps=NORM_EPSILON)
        randomize_affine(self.norm.weight, self.norm.bias)
        self.prelu = nn.PReLU()
        self.gru1 = nn.GRU(96, 64, batch_first=True)
        self.gru2 = nn.GRU(64, 64, batch_first=True)
        self.quality = nn.Linear(64, 3)
        self.vad = nn.Linear(64, 1)

    def features(self, spectra):
        power = torch.log1p(spectra[..., 0, :].square() + spectra[..., 1, :].square())
        bands = power @ power.new_tensor(band_matrix())
        blocks = power @ power.new_tensor(block_matrix())
        overall = torch.log1p(blocks.mean(-1, keepdim=True).clamp_min(0))
        return torch.cat([bands, torch.log1p(blocks) - overall], dim=-1)

    def forward(self, spectra):
        """Returns [clips, frames, 4]: sig, bak, ovr and the voice-activity probability."""
        x = self.prelu(self.norm(self.input(self.features(spectra))))
        x, _ = self.gru1(x)
        x, _ = self.gru2(x)
        return torch.cat([self.quality(x), torch.sigmoid(self.vad(x))], dim=-1)


def calibration_spectra(speech):
    return signals.stft(speech.noisy(count=24, frames=100))


def fixture_spectra():
    """Two silent frames, then voice: the silence shows the biases through the zero histories."""
    voice = archives.as_float32(signals.stft(signals.synthetic_voice(16, 1)))
    return {"spectrum1": np.concatenate([np.zeros_like(voice[:2]), voice])}


class LightDenoiserRecipe(Recipe):
    def make(self, speech):
        network = LightDenoiser()
        spectra = calibration_spectra(speech)
        calibration.enliven_recurrence(network)
        # Gains of about 0.99 that still vary with the input.
        logits = network.output
        calibration.aim_output(logits, 4.5, 0.8, lambda: network(spectra))
        return archives.to_arrays(network)

    def fixture_inputs(self, weights):
        return fixture_spectra()

    def run(self, weights, inputs):
        network = archives.from_arrays(LightDenoiser(), weights).double()
        gains = network(torch.from_numpy(inputs["spectrum1"]).double()[None])
        return {"gains": archives.as_float32(gains[0])}


class QualityDetectorRecipe(Recipe):
    def make(self, speech):
        network = QualityDetector()
        spectra = calibration_spectra(speech)
        calibration.enliven_recurrence(network)
        # Scores around 3.5 and probabilities across the range, both following the input.
        calibration.aim_output(network.quality, 3.5, 0.4, lambda: network(spectra))
        calibration.aim_output(network.vad, 0.0, 2.0, lambda: network(spectra))
        return archives.to_arrays(network)

    def fixture_inputs(self, weights):
        return fixture_spectra()

    def run(self, weights, inputs):
        network = archives.from_arrays(QualityDetector(), weights).double()
        scores = network(torch.from_numpy(inputs["spectrum1"]).double()[None])
        return {"scores": archives.as_float32(scores[0])}


RECIPES = [
    LightDenoiserRecipe("light_zero_pai_denoise"),
    QualityDetectorRecipe("light_zero_pai_detector"),
]
