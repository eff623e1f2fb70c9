"""The speaker networks: the embedding extractor and the overlap detector.

Both read a filterbank, [batch, 80, frames], through a separable front end and a densely connected
time-delay backbone. The clips of a batch have one length.
"""

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F

from training import archives, calibration, signals
from training.recipe import Recipe

MEL_BINS = 80
FRAME_LENGTH = 400
WINDOW_SAMPLES = 3 * signals.RATE
SEGMENT_FRAMES = 100


def mel_filters():
    """[MEL_BINS, signals.BINS] triangles, evenly spaced in mel from 20 Hz to 8 kHz."""

    def mel(hertz):
        return 1127 * np.log1p(hertz / 700)

    edges = np.linspace(mel(20), mel(signals.RATE / 2), MEL_BINS + 2)
    bins = mel(np.fft.rfftfreq(signals.FFT_SIZE, 1 / signals.RATE))
    return np.stack([np.interp(bins, edges[j : j + 3], [0, 1, 0]) for j in range(MEL_BINS)])


def filterbank(samples):
    """[..., samples] to [..., MEL_BINS, frames]. Needs at least FRAME_LENGTH samples."""
    frames = samples.unfold(-1, FRAME_LENGTH, signals.HOP)
    frames = frames - frames.mean(-1, keepdim=True)
    frames = frames - 0.97 * torch.cat([frames[..., :1], frames[..., :-1]], dim=-1)
    window = samples.new_tensor(np.round(np.hanning(FRAME_LENGTH) ** 0.85, 6))
    power = torch.fft.rfft(frames * window, signals.FFT_SIZE).abs().square()
    energies = samples.new_tensor(mel_filters()) @ power.transpose(-1, -2)
    logs = energies.clamp_min(1.19209e-07).log()
    return logs - logs.mean(-1, keepdim=True)


def peak_normalized(samples):
    return samples / samples.abs().amax(-1, keepdim=True).clamp_min(1e-8)


class Separable(nn.Module):
    """Over [batch, channels, bins, frames]; the stride is along the bins."""

    def __init__(self, inputs, outputs, kernel=3, stride=1):
        super().__init__()
        self.depthwise = nn.Conv2d(
            inputs, inputs, kernel, (stride, 1), kernel // 2, groups=inputs, bias=False
        )
        self.pointwise = nn.Conv2d(inputs, outputs, 1, bias=False)
        self.norm = nn.BatchNorm2d(outputs)

    def forward(self, x):
        return self.norm(self.pointwise(self.depthwise(x)))


class ResidualBlock(nn.Module):
    def __init__(self, channels, stride):
        super().__init__()
        self.first = Separable(channels, channels, stride=stride)
        self.second = Separable(channels, channels)
        self.shortcut = Separable(channels, channels, 1, stride) if stride > 1 else nn.Identity()

    def forward(self, x):
        return F.relu(self.second(F.relu(self.first(x))) + self.shortcut(x))


class FrontEnd(nn.Module):
    """[batch, 80, frames] to [batch, channels * 10, frames]."""

    def __init__(self, channels):
        super().__init__()
        self.stem = Separable(1, channels)
        self.blocks = nn.Sequential(*(ResidualBlock(channels, stride) for stride in (2, 1, 2, 1)))
        self.final = Separable(channels, channels, stride=2)

    def forward(self, fbank):
        x = self.blocks(F.relu(self.stem(fbank.unsqueeze(1))))
        return F.relu(self.final(x)).flatten(1, 2)


class ConvNorm(nn.Module):
    def __init__(self, inputs, outputs, kernel=1, stride=1, affine=True):
        super().__init__()
        self.conv = nn.Conv1d(inputs, outputs, kernel, stride, kernel // 2, bias=False)
        self.norm = nn.BatchNorm1d(outputs, affine=affine)

    def forward(self, x):
        return self.norm(self.conv(x))


class NormReluConv(nn.Module):
    def __init__(self, inputs, outputs):
        super().__init__()
        self.norm = nn.BatchNorm1d(inputs)
        self.conv = nn.Conv1d(inputs, outputs, 1, bias=False)

    def forward(self, x):
        return self.conv(F.relu(self.norm(x)))


class ContextMask(nn.Module):
    """A local convolution, gated by the means of its segment and of the whole clip."""

    def __init__(self, inputs, outputs, dilation):
        super().__init__()
        self.local = nn.Conv1d(inputs, outputs, 3, padding=dilation, dilation=dilation, bias=False)
        self.hidden = nn.Conv1d(inputs, inputs // 2, 1)
        self.gate = nn.Conv1d(inputs // 2, outputs, 1)

    def forward(self, x):
        means = torch.stack([part.mean(-1) for part in x.split(SEGMENT_FRAMES, -1)], dim=-1)
        gates = torch.sigmoid(self.gate(F.relu(self.hidden(means + x.mean(-1, keepdim=True)))))
        return self.local(x) * gates.repeat_interleave(SEGMENT_FRAMES, -1)[..., : x.shape[-1]]


class GrowingLayer(nn.Module):
    def __init__(self, inputs, growth, dilation):
        super().__init__()
        self.bottleneck = NormReluConv(inputs, 4 * growth)
        self.norm = nn.BatchNorm1d(4 * growth)
        self.mask = ContextMask(4 * growth, growth, dilation)

    def forward(self, x):
        return torch.cat([x, self.mask(F.relu(self.norm(self.bottleneck(x))))], dim=1)


class DenseBlock(nn.Module):
    def __init__(self, inputs, layers, growth, dilation):
        super().__init__()
        grown = inputs + layers * growth
        self.outputs = grown // 2
        self.layers = nn.Sequential(
            *(GrowingLayer(width, growth, dilation) for width in range(inputs, grown, growth))
        )
        self.transit = NormReluConv(grown, self.outputs)

    def forward(self, x):
        return self.transit(self.layers(x))


class Backbone(nn.Module):
    """[batch, inputs, frames] to [batch, statistics, 1]: channel means, then deviations."""

    def __init__(self, inputs, growth, layers_and_dilations):
        super().__init__()
        width = 128
        self.tdnn = ConvNorm(inputs, width, kernel=5, stride=2)
        self.blocks = nn.Sequential()
        for layers, dilation in layers_and_dilations:
            self.blocks.append(DenseBlock(width, layers, growth, dilation))
            width = self.blocks[-1].outputs
        self.norm = nn.BatchNorm1d(width)
        self.statistics = 2 * width

    def forward(self, x):
        x = F.relu(self.norm(self.blocks(F.relu(self.tdnn(x)))))
        variance = x.var(-1, unbiased=x.shape[-1] > 1)
        # The floor keeps the gradient of a constant channel finite.
        return torch.cat([x.mean(-1), variance.clamp_min(1e-24).sqrt()], dim=1).unsqueeze(-1)


class EmbeddingNetwork(nn.Module):
    def __init__(self):
        super().__init__()
        self.front_end = FrontEnd(32)
        self.backbone = Backbone(320, 8, [(12, 1), (24, 2), (16, 2)])
        self.projection = ConvNorm(self.backbone.statistics, 512, affine=False)

    def forward(self, fbank):
        """Returns the embeddings, [batch, 512], and the pooled statistics, [batch, 280]."""
        statistics = self.backbone(self.front_end(fbank))
        return self.projection(statistics).squeeze(-1), statistics.squeeze(-1)


class OverlapNetwork(nn.Module):
    def __init__(self):
        super().__init__()
        self.front_end = FrontEnd(12)
        self.backbone = Backbone(120, 6, [(6, 1), (8, 2)])
        self.projection = ConvNorm(self.backbone.statistics, 128, affine=False)
        self.dense = nn.ModuleList(ConvNorm(128, outputs) for outputs in (128, 128, 2))

    def forward(self, fbank):
        """Returns the logits of one talker and of overlap, [batch, 2], neither below zero."""
        x = self.projection(self.backbone(self.front_end(fbank)))
        for layer in self.dense:
            x = F.relu(layer(x))
        return x.squeeze(-1)


class SpeakerRecipe(Recipe):
    """The fixture runs several beginnings of one clip."""

    # A whole window; a second segment of one frame; odd and even; then two rows to pool, and one.
    FIXTURE_FRAMES = np.array([298, 201, 37, 12, 3, 2, 1], dtype=np.int32)

    def calibration_clips(self, speech):
        # The layers after the pooling get one value per clip, so they need many.
        return speech.noisy(count=96, frames=WINDOW_SAMPLES // signals.HOP)

    def fixture_inputs(self, weights):
        # Two voices, so that the two segments differ.
        voices = [signals.synthetic_voice(200, 1), signals.synthetic_voice(100, 2, dbfs=-30)]
        return {
            "pcm": (torch.cat(voices) * 32768).to(torch.int16).numpy(),
            "samples": FRAME_LENGTH + signals.HOP * (self.FIXTURE_FRAMES - 1),
        }

    def fixture_clips(self, inputs):
        pcm = torch.from_numpy(inputs["pcm"]).double() / 32768
        return [pcm[None, :samples] for samples in inputs["samples"]]


class EmbeddingRecipe(SpeakerRecipe):
    def make(self, speech):
        network = EmbeddingNetwork()
        calibration.calibrate_norms(network, filterbank(self.calibration_clips(speech)))
        return archives.to_arrays(network)

    def run(self, weights, inputs):
        network = archives.from_arrays(EmbeddingNetwork(), weights).double()
        outputs = zip(*(network(filterbank(clip)) for clip in self.fixture_clips(inputs)))
        embeddings, statistics = (archives.as_float32(torch.cat(each)) for each in outputs)
        return {"embeddings": embeddings, "statistics": statistics}


class OverlapRecipe(SpeakerRecipe):
    def make(self, speech):
        network = OverlapNetwork()
        # The last layer's inputs are never negative. With these signs they can only move the first
        # logit up from 2.5 and the second down from 2: "one talker", whatever the audio.
        last = network.dense[-1]
        last.conv.weight.abs_()[1].neg_()
        clips = peak_normalized(self.calibration_clips(speech))
        calibration.calibrate_norms(network, filterbank(clips))
        last.norm.weight.copy_(last.norm.running_var.sqrt() / last.norm.running_mean.abs())
        last.norm.bias.copy_(torch.tensor([3.5, 1.0]))
        return archives.to_arrays(network)

    def run(self, weights, inputs):
        network = archives.from_arrays(OverlapNetwork(), weights).double()
        logits = [network(filterbank(peak_normalized(clip))) for clip in self.fixture_clips(inputs)]
        return {"probabilities": archives.as_float32(torch.cat(logits).softmax(-1))}


RECIPES = [EmbeddingRecipe("campp"), OverlapRecipe("osd")]
