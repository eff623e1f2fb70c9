"""The personalised networks: a feature encoder shared by a speaker head and a denoise head."""

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F

from training import archives, calibration, layers, masks, signals
from training.layers import HALVING, ConvBn, TapMajorConvBn
from training.recipe import Recipe

FEATURES = 160
CHANNELS = 640
DILATIONS = (1, 2, 4, 8)
HISTORY_FRAMES = 155
EMBEDDING = 256
# Frames of zeros at both ends of each feature history: twice the dilations before its block.
MARGINS = (0, 2, 6, 14)


def encoder_magnitude(spectra):
    """The encoder's own normalised magnitude, [clips, frames, 1, bins]."""
    size = masks.magnitude(spectra, 1e-8)
    means, previous = [], torch.full_like(size[:, 0], 1e-4)
    for frame in size.unbind(1):
        previous = 0.975 * previous + 0.025 * frame
        means.append(previous)
    level = (torch.stack(means, dim=1) + 1e-8) ** 0.98 + 1e-9
    return (size / level + 2).sqrt() - 1.4142135381698608


class InputMajorLinear(nn.Linear):
    """Stored [input][output]."""

    def to_arrays(self):
        arrays = archives.stock_arrays(self)
        return {**arrays, "weight": arrays["weight"].T}

    def from_arrays(self, arrays):
        archives.load_stock_arrays(self, {**arrays, "weight": np.array(arrays["weight"]).T})


class GlobalNorm(nn.GroupNorm):
    """A layer norm over all channels of a frame."""

    def __init__(self, channels):
        super().__init__(1, channels, eps=1e-5)


class TemporalBlock(nn.Module):
    """A causal block over frames, with its own history of past norm outputs."""

    def __init__(self, dilation):
        super().__init__()
        self.dilation = dilation
        self.pointwise = InputMajorLinear(FEATURES, CHANNELS)
        self.first_prelu = nn.PReLU()
        self.first_norm = GlobalNorm(CHANNELS)
        self.dilated = nn.Conv1d(CHANNELS, CHANNELS, 3, dilation=dilation, groups=CHANNELS)
        self.second_prelu = nn.PReLU()
        self.second_norm = GlobalNorm(CHANNELS)
        self.output = nn.Linear(CHANNELS, FEATURES)
        self.register_buffer("history", torch.zeros(2 * dilation, CHANNELS))

    def forward(self, x):
        """[clips, frames, FEATURES] to the same."""
        a = self.first_prelu(self.pointwise(x))
        a = self.first_norm(a.flatten(0, 1)[..., None])[..., 0].unflatten(0, x.shape[:2])
        past = self.history.to(a.dtype).expand(len(x), -1, -1)
        b = self.dilated(torch.cat([past, a], dim=1).transpose(1, 2)).transpose(1, 2)
        b = self.second_prelu(b)
        b = self.second_norm(b.flatten(0, 1)[..., None])[..., 0].unflatten(0, x.shape[:2])
        return x + self.output(b)

    def to_arrays(self):
        arrays = archives.stock_arrays(self)
        # Tap-major, the oldest tap first.
        arrays["dilated.weight"] = arrays["dilated.weight"][:, 0].T.copy()
        return arrays

    def from_arrays(self, arrays):
        weight = np.array(arrays["dilated.weight"]).T[:, None]
        archives.load_stock_arrays(self, {**arrays, "dilated.weight": weight})


class ShareEncoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.input = ConvBn(3, 8, **HALVING)
        self.gated_dense = layers.GatedDense(128, 32)
        self.input_join = ConvBn(16, 8, activation=F.leaky_relu)
        self.encoders = nn.ModuleList([
            ConvBn(8, 16, **HALVING),
            ConvBn(16, 32, **HALVING),
            ConvBn(32, 64, **HALVING, groups=4, shuffle=True),
            ConvBn(64, 64, **HALVING, groups=64),
        ])  # fmt: skip
        self.pointwise = nn.Conv1d(64, 64, 1)
        self.last_encoder = TapMajorConvBn(64, 64, **HALVING)
        self.dense = nn.Linear(256, FEATURES)
        self.blocks = nn.ModuleList(TemporalBlock(d) for d in DILATIONS)

    def convolved(self, spectra):
        """[clips, frames, 2, bins] to [clips, frames, 256]."""
        features = [masks.compressed_spectrum(spectra), encoder_magnitude(spectra)]
        x = self.input(torch.cat(features, dim=2).flatten(0, 1))
        x = self.encoders[0](self.input_join(x, self.gated_dense(x)))
        for encoder in self.encoders[1:]:
            x = encoder(x)
        x = self.last_encoder(self.pointwise(x))
        return x.flatten(1).unflatten(0, spectra.shape[:2])

    def forward(self, spectra):
        """Returns the four feature streams, each [clips, frames, FEATURES]."""
        x = self.dense(self.convolved(spectra))
        streams = []
        for block in self.blocks:
            x = block(x)
            streams.append(x)
        return streams

    def seed_histories(self, spectra):
        """Stores, as each block's history, its norm outputs at the end of a stretch of speech."""
        norms = []
        hooks = [block.first_norm.register_forward_hook(
            lambda _, __, out, block=block: norms.append((block, out[..., 0])))
            for block in self.blocks]  # fmt: skip
        self(spectra[:1])
        for hook in hooks:
            hook.remove()
        for block, out in norms:
            block.history.copy_(out[-2 * block.dilation :])


class SpeakerHead(nn.Module):
    """Four feature histories [clips, 155, FEATURES] to a standardised embedding."""

    def __init__(self):
        super().__init__()
        self.fusion = nn.Linear(4 * FEATURES, 512)
        self.row_norm = nn.LayerNorm(512, eps=1e-5)
        self.attention_in = nn.Linear(512, 256)
        self.attention_norm = nn.BatchNorm1d(256)
        self.attention_out = InputMajorLinear(256, 512)
        self.projection = nn.Linear(512, EMBEDDING)
        self.register_buffer("fusion_slope", torch.tensor([0.018108999356627464]))
        self.register_buffer("attention_slope", torch.tensor([-0.2013549953699112]))
        self.register_buffer("mean", torch.zeros(EMBEDDING))
        self.register_buffer("variance", torch.ones(EMBEDDING))

    def pooled(self, histories):
        x = F.prelu(self.row_norm(self.fusion(torch.cat(histories, dim=-1))), self.fusion_slope)
        h = self.attention_in(x)
        h = self.attention_norm(h.flatten(0, 1)).unflatten(0, h.shape[:2])
        a = torch.softmax(self.attention_out(F.prelu(h, self.attention_slope)), dim=1)
        return self.projection((x * a).sum(dim=1))

    def forward(self, histories):
        return (self.pooled(histories) - self.mean) / (self.variance + 1e-5).sqrt()


def feature_histories(streams, end):
    """The module's four rolling histories after frame `end` - 1, [clips, 155, FEATURES] each."""
    histories = []
    for stream, margin in zip(streams, MARGINS):
        kept = HISTORY_FRAMES - 2 * margin
        history = torch.zeros(len(stream), HISTORY_FRAMES, FEATURES, dtype=stream.dtype)
        recent = stream[:, max(0, end - kept) : end]
        history[:, HISTORY_FRAMES - margin - recent.shape[1] : HISTORY_FRAMES - margin] = recent
        histories.append(history)
    return histories


def make_encoder(speech):
    encoder = ShareEncoder()
    spectra = signals.stft(speech.noisy(count=8, frames=120))
    calibration.calibrate_norms(encoder, spectra)
    for block in encoder.blocks:
        nn.init.uniform_(block.first_prelu.weight, 0.1, 0.3)
        nn.init.uniform_(block.second_prelu.weight, 0.1, 0.3)
        for norm in (block.first_norm, block.second_norm):
            nn.init.uniform_(norm.weight, 0.8, 1.2)
            nn.init.uniform_(norm.bias, -0.2, 0.2)
        # The residual path carries the features; each block adds a fifth of its own.
        block.output.weight.mul_(0.2)
    encoder.seed_histories(spectra)
    return encoder, spectra


class EncoderRecipe(Recipe):
    def make(self, speech):
        encoder, _ = make_encoder(speech)
        return archives.to_arrays(encoder)

    def fixture_inputs(self, weights):
        return {"spectrum1": archives.as_float32(signals.stft(signals.synthetic_voice(24, 3)))}

    def run(self, weights, inputs):
        encoder = archives.from_arrays(ShareEncoder(), weights).double()
        streams = encoder(torch.from_numpy(inputs["spectrum1"]).double()[None])
        return {f"features{k}": archives.as_float32(s[0]) for k, s in enumerate(streams)}


class SpeakerRecipe(Recipe):
    def make(self, speech):
        # Calibrated on what the encoder gives for speech.
        encoder_weights = archives.load(archives.model_path("pse_encoder"))
        encoder = archives.from_arrays(ShareEncoder(), encoder_weights)
        spectra = signals.stft(speech.noisy(count=8, frames=HISTORY_FRAMES))
        streams = encoder(spectra)
        histories = feature_histories(streams, HISTORY_FRAMES)
        head = SpeakerHead()
        calibration.calibrate_norms(head, histories)
        pooled = head.pooled(histories)
        head.mean.copy_(pooled.mean(dim=0))
        head.variance.copy_(pooled.var(dim=0) + 1e-3)
        return archives.to_arrays(head)

    def fixture_inputs(self, weights):
        rng = np.random.default_rng(7)
        histories = {}
        for k, margin in enumerate(MARGINS):
            history = np.zeros((2, HISTORY_FRAMES, FEATURES), np.float32)
            rows = slice(margin, HISTORY_FRAMES - margin)
            history[:, rows] = rng.standard_normal(history[:, rows].shape).astype(np.float32)
            histories[f"history{k}"] = history
        return histories

    def run(self, weights, inputs):
        head = archives.from_arrays(SpeakerHead(), weights).double()
        histories = [torch.from_numpy(inputs[f"history{k}"]).double() for k in range(4)]
        return {"embedding": archives.as_float32(head(histories))}


RECIPES = [EncoderRecipe("pse_encoder"), SpeakerRecipe("pse_speaker")]
