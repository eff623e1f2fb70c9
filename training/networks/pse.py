"""The personalised networks: a feature encoder shared by a speaker head and a denoise head."""

import numpy as np
import torch
from torch import nn
from torch.nn import functional as F

from training import archives, calibration, layers, masks, quantiser, signals
from training import quantized_blocks as blocks
from training.layers import HALVING, THREE_TAPS, ConvBn
from training.quantiser import CODES8, IntegerLayer, Params, real, triple
from training.recipe import Recipe

FEATURES = 160
CHANNELS = 640
DILATIONS = (1, 2, 4, 8)
HISTORY_FRAMES = 155
EMBEDDING = 256
# What a personalised mode holds as its embedding until one is given: the heads see it normalised.
UNENROLLED = 1e-6
STREAMS = ("spectrum1", "spectrum2")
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


class ShareEncoder(layers.SpectrumEncoder):
    def __init__(self):
        super().__init__()
        self.dense = nn.Linear(256, FEATURES)
        self.blocks = nn.ModuleList(TemporalBlock(d) for d in DILATIONS)

    def convolved(self, spectra):
        """[clips, frames, 2, bins] to [clips, frames, 256]."""
        features = [masks.compressed_spectrum(spectra), encoder_magnitude(spectra)]
        x = self.encode(torch.cat(features, dim=2).flatten(0, 1))[-1]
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

    def standardised(self, pooled):
        return (pooled - self.mean) / (self.variance + 1e-5).sqrt()

    def forward(self, histories):
        return self.standardised(self.pooled(histories))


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


class DenoiseHead(nn.Module):
    """A feature frame and the embedding to a bounded mask, with a recurrent state of its own."""

    def __init__(self):
        super().__init__()
        self.concat = nn.Linear(FEATURES + EMBEDDING, 256)
        self.concat_prelu = nn.PReLU(256)
        self.gru = nn.GRU(256, 256, batch_first=True)  # rows reset, update, candidate
        self.first = InputMajorLinear(256, 512)
        self.first_prelu = nn.PReLU(512)
        self.second = InputMajorLinear(512, 2 * signals.BINS)
        self.second_prelu = nn.PReLU(2 * signals.BINS)
        self.mask_re = nn.Linear(1, 1)
        self.mask_im = nn.Linear(1, 1)

    def unbounded(self, features, embedding):
        """[clips, frames, FEATURES] and [clips, EMBEDDING] to [clips, frames, 2, bins]."""
        speaker = embedding[:, None].expand(-1, features.shape[1], -1)
        x = self.concat_prelu(self.concat(torch.cat([features, speaker], dim=-1)).transpose(1, 2))
        x, _ = self.gru(x.transpose(1, 2))
        x = self.first_prelu(self.first(x).transpose(1, 2)).transpose(1, 2)
        x = self.second_prelu(self.second(x).transpose(1, 2)).transpose(1, 2)
        re, im = x[..., : signals.BINS, None], x[..., signals.BINS :, None]
        return torch.stack([self.mask_re(re)[..., 0], self.mask_im(im)[..., 0]], dim=-2)

    def forward(self, features, embedding):
        return masks.bound(self.unbounded(features, embedding))

    def make_neutral(self, run):
        """Aims the mask just under 1, where it still shows what the head computes.

        Two heads' masks multiply in some modes, so each strays only a little.
        """
        calibration.aim_output(self.mask_re, np.arctanh(0.98), 0.15, run)
        calibration.aim_output(self.mask_im, 0.0, 0.02, run)


class GivenIntegerLayer(IntegerLayer):
    """An integer layer whose quantisation is given: its weights are fitted to the scales."""

    def __init__(self, quantisation, *arguments, **keywords):
        super().__init__(CODES8, *arguments, **keywords)
        self.given_phases, self.given_table = quantisation

    def _calibrate(self, inputs):
        x = torch.cat([real(each) for each in inputs], dim=1).to(self.norm.weight.dtype)
        x = self._spread(x)
        arrays = archives.prefixed("table", triple(*self.given_table))
        phases = zip(self.phases, self.given_phases)
        for p, (conv, (source, weight_scale, target)) in enumerate(phases):
            weight, bias = self._folded(conv)
            sums = F.conv1d(x, weight, bias, self.stride, groups=self.groups)
            low, high = [(code - target.zero_point) * float(target.scale) for code in (0, 255)]
            # The sums spread over a third of the output's range, around its middle.
            gain = (high - low) / 6 / sums.std()
            bias = bias * gain + ((low + high) / 2 - (sums * gain).mean())
            codes = np.rint(archives.as_float32(weight * gain) / weight_scale)
            phase = {
                "weight": quantiser.pack(np.clip(codes, -127, 127).astype(np.int16)),
                "bias": archives.as_float32(bias),
                **triple(source, target, weight_scale),
            }
            arrays.update(archives.prefixed(f"phases.{p}", phase))
        return arrays


def given(scale, zero_point=0):
    return Params(np.float32(scale), zero_point)


def pse_high_band():
    """The upper band, with the quantisation of the personalised modes."""
    quartering = dict(kernel=5, stride=4, pad=(0, 1))
    fourfold = dict(THREE_TAPS, groups=2, phases=4)

    def quantisation(source, weight_scales, targets, table):
        return [(source, w, given(*t)) for w, t in zip(weight_scales, targets)], table

    encoders = [
        GivenIntegerLayer(quantisation(given(1.4391564), [0.01880197], [(3.0349345, 126)],
                                       (given(3.0349345, 126), given(1.3509068))),
                          8, 16, **quartering),
        GivenIntegerLayer(quantisation(given(1.3509068), [0.00148112], [(0.2880286, 116)],
                                       (given(0.2880286, 116), given(0.1440427, 3))),
                          16, 32, **quartering),
    ]  # fmt: skip
    decoders = [
        GivenIntegerLayer(
            quantisation(
                given(0.00784311, 128), [0.0165935, 0.01726014, 0.01611532, 0.02059846],
                [(0.0440144, 119), (0.04720836, 133), (0.05215644, 138), (0.05388139, 141)],
                (given(0.0440144, 119), given(0.02538982, 15))),
            32, 32, **fourfold),
        GivenIntegerLayer(
            quantisation(
                given(0.02538982, 15), [0.00959552, 0.00798678, 0.00800393, 0.01149486],
                [(0.06550905, 134), (0.05338003, 129), (0.05076008, 132), (0.0659468, 140)],
                (given(0.06550905, 134), given(0.03180051, 12))),
            32, 16, **fourfold),
    ]  # fmt: skip
    return blocks.HighBand(ConvBn(1, 8, **HALVING), encoders, 32, decoders)


# The weight sets of each denoise mode, and how its upper band is limited.
VARIANTS = {6: ("a", None), 7: ("default", None), 9: ("b", None),
            13: ("default", "second"), 15: ("a", "second"), 16: ("b", None)}  # fmt: skip
HEAD_SETS = ("default", "a", "b", "second")
# The band whose mean mask magnitude limits the upper band's gains, in all modes but 15.
INLINE_LIMIT_BINS = slice(224, 240)


class PseDenoiser(nn.Module):
    def __init__(self):
        super().__init__()
        self.heads = nn.ModuleDict({name: DenoiseHead() for name in HEAD_SETS})

    def mask(self, variant, features, embedding):
        """The mask of `variant` that is reported and applied to the lower band, from the
        encoder's last feature stream and the embedding as the host hands it over."""
        embedding = embedding / (embedding.square().sum(dim=-1, keepdim=True).sqrt() + 1e-4)
        first, second = VARIANTS[variant]
        mask, _ = masks.shape(self.heads[first](features, embedding), variant)
        if second:
            re, im = self.heads[second](features, embedding).unbind(-2)
            mask = masks.multiply(mask, torch.stack([re.clamp(-1, 1), im], dim=-2))
        return mask

    def forward(self, encoder, high_band, variant, spectra, upper, embedding):
        """Returns the reported mask and the limited upper-band gains."""
        mask = self.mask(variant, encoder(spectra)[3], embedding)
        gains = high_band(masks.multiply(mask, spectra), upper)
        size = masks.magnitude(mask, 1e-8)[..., 0, :]
        if variant == 15:
            return mask, masks.limit_high_band(gains, mask)
        limit = size[..., INLINE_LIMIT_BINS].mean(dim=-1, keepdim=True)
        return mask, torch.minimum(limit, (1.2 * gains).clamp(max=1))


def load_encoder():
    return archives.from_arrays(ShareEncoder(), archives.load(archives.model_path("pse_encoder")))


class DenoiseRecipe(Recipe):
    """The four head sets."""

    def make(self, speech):
        encoder = load_encoder()
        spectra = signals.stft(speech.noisy(count=8, frames=100))
        features = encoder(spectra)[3]
        embedding = torch.randn(len(spectra), EMBEDDING)
        embedding /= embedding.norm(dim=-1, keepdim=True)
        network = PseDenoiser()
        calibration.enliven_recurrence(network)
        for head in network.heads.values():
            for prelu in (head.concat_prelu, head.first_prelu, head.second_prelu):
                nn.init.uniform_(prelu.weight, 0.1, 0.3)
            head.make_neutral(lambda head=head: head.unbounded(features, embedding))
        return archives.to_arrays(network)

    def fixture_inputs(self, weights):
        voices = [signals.synthetic_voice(16, 4), signals.synthetic_voice(16, 5, dbfs=-35)]
        spectra = [archives.as_float32(signals.stft(voice)) for voice in voices]
        embedding = np.random.default_rng(8).standard_normal(EMBEDDING).astype(np.float32)
        return {"spectrum1": spectra[0], "spectrum2": spectra[1], "embedding": embedding}

    def run(self, weights, inputs):
        network = archives.from_arrays(PseDenoiser(), weights).double()
        encoder = load_encoder().double()
        high_band = load_high_band()
        streams = [torch.from_numpy(inputs[name]).double()[None] for name in STREAMS]
        embedding = torch.from_numpy(inputs["embedding"]).double()[None]
        outputs = {}
        for variant in VARIANTS:
            mask, gains = network(encoder, high_band, variant, *streams, embedding)
            outputs[f"mask{variant}"] = archives.as_float32(mask[0])
            outputs[f"high_band_gains{variant}"] = archives.as_float32(gains[0])
        return outputs


def load_high_band():
    weights = archives.load(archives.model_path("pse_high_band"))
    return archives.from_arrays(pse_high_band(), weights).double()


class HighBandRecipe(Recipe):
    """The upper band, calibrated on what the default head lets through."""

    def make(self, speech):
        streams = [signals.stft(speech.noisy(8, 100, dbfs)) for dbfs in [(-40, -12), (-55, -25)]]
        network = pse_high_band()
        calibration.calibrate_norms(network, *streams)
        # The first integer layer's codes step by 1.44: the join has to reach tens.
        network.join.norm.weight.mul_(20)
        network.join.norm.bias.add_(20)
        network.make_neutral(lambda: network(*streams))
        quantiser.quantise(network, *streams)
        # The encoders' given scales make the recurrent input large. Scaled to keep the state
        # clear of saturation, the decoders are fitted again to what it then gives.
        streams = [each.double() for each in streams]
        inputs = []
        hook = network.gru.register_forward_hook(lambda _, x, __: inputs.append(x[0]))
        network(*streams)
        hook.remove()
        network.gru.weight_ih_l0.mul_(0.5 / torch.cat(inputs).std())
        quantiser.quantise(network, *streams)
        network.make_neutral(lambda: network(*streams))
        return archives.to_arrays(network)

    def fixture_inputs(self, weights):
        voices = [signals.synthetic_voice(16, 6), signals.synthetic_voice(16, 7, dbfs=-35)]
        streams = [archives.as_float32(signals.stft(voice)) for voice in voices]
        network = archives.from_arrays(pse_high_band(), weights).double()
        return dict(zip(STREAMS, quantiser.clear_of_ties(network, streams)))

    def run(self, weights, inputs):
        network = archives.from_arrays(pse_high_band(), weights).double()
        streams = [torch.from_numpy(inputs[name]).double()[None] for name in STREAMS]
        return {"gains": archives.as_float32(network(*streams)[0])}


RECIPES = [
    EncoderRecipe("pse_encoder"),
    SpeakerRecipe("pse_speaker"),
    HighBandRecipe("pse_high_band"),
    DenoiseRecipe("pse_denoise"),
]
