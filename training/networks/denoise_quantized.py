"""The two 8-bit denoise networks: the default one, and that of mode 4."""

import torch
from torch import nn
from torch.nn import functional as F

from training import archives, calibration, layers, masks, quantiser, signals
from training import quantized_blocks as blocks
from training.layers import DOUBLING, DOUBLING_TO_SPECTRUM, HALVING, THREE_TAPS, ConvBn
from training.quantiser import CODES8, IntegerLayer
from training.recipe import Recipe


class QuantizedDenoiser(nn.Module):
    """A subclass has a `model_id`, `heads`, a `high_band` and `unbounded_mask`."""

    def forward(self, spectra, upper):
        """Returns the shaped mask and the upper band's limited gains."""
        mask = masks.bound(self.unbounded_mask(spectra).reshape(spectra.shape), masks.rational_tanh)
        reported, applied = masks.shape(mask, self.model_id)
        gains = self.high_band(masks.multiply(applied, spectra), upper)
        return reported, masks.limit_high_band(gains, reported)


class DefaultDenoiser(QuantizedDenoiser):
    model_id = 3

    def __init__(self):
        super().__init__()
        self.unet = blocks.DenseUnet(CODES8)
        self.grus = nn.ModuleList(layers.UpdateFirstGru(128, 128) for _ in range(2))
        self.high_band = blocks.standard_high_band(CODES8)

    @property
    def heads(self):
        return self.unet.heads

    def unbounded_mask(self, spectra):
        def recurrence(x):
            for gru in self.grus:
                x = gru.over_time(x, spectra.shape[1])
            return x

        features = [masks.compressed_spectrum(spectra), masks.normalized_magnitude(spectra)]
        return self.unet(torch.cat(features, dim=2).flatten(0, 1), recurrence)


class Mode4Denoiser(QuantizedDenoiser):
    model_id = 4

    def __init__(self):
        super().__init__()
        self.input = ConvBn(3, 8, **HALVING)
        self.gated_dense = layers.GatedDense(128, 32)
        self.input_join = ConvBn(16, 8, activation=F.leaky_relu)
        self.core = blocks.QuantCore(
            blocks.shared_encoders(CODES8, shuffle=True),
            [IntegerLayer(CODES8, inputs, 32) for inputs in (128, 128, 96, 64, 48)],
            [
                IntegerLayer(CODES8, 32, outputs, **DOUBLING, groups=groups, shuffle=groups > 1)
                for outputs, groups in [(64, 1), (32, 4), (32, 1), (32, 4), (16, 1)]
            ],
            skips=[4, 2, 1, 0],
        )
        self.gru = layers.UpdateFirstGru(64, 64)
        self.output_join = ConvBn(24, 16)
        self.output_upsampling = ConvBn(16, 8, **DOUBLING_TO_SPECTRUM)
        self.heads = masks.MaskHeads(8)

        narrow_halving = dict(kernel=3, stride=2, pad=(0, 1))
        self.high_band = blocks.HighBand(
            ConvBn(1, 8, **narrow_halving),
            [
                IntegerLayer(CODES8, 8, 16, **narrow_halving),
                IntegerLayer(CODES8, 16, 32, **narrow_halving),
                IntegerLayer(CODES8, 32, 64, kernel=5, stride=4, pad=(1, 2)),
            ],
            64,
            [
                IntegerLayer(CODES8, 64, 32, **THREE_TAPS, groups=2, phases=4),
                IntegerLayer(CODES8, 32, 32, **THREE_TAPS, groups=2, phases=2),
                IntegerLayer(CODES8, 32, 16, **THREE_TAPS, phases=2),
            ],
        )

    def unbounded_mask(self, spectra):
        features = torch.cat([spectra, masks.normalized_magnitude(spectra)], dim=2)
        first = self.input(features.flatten(0, 1))
        x = self.input_join(first, self.gated_dense(first))
        x = self.core(x, lambda encoded: self.gru.over_time(encoded, spectra.shape[1]))
        return self.heads(self.output_upsampling(self.output_join(first, x)))


class QuantizedDenoiserRecipe(Recipe):
    STREAMS = ("spectrum1", "spectrum2")

    def __init__(self, name, network_class, tie_margin=None):
        super().__init__(name)
        self.network_class = network_class
        if tie_margin:
            self.TIE_MARGIN = tie_margin

    # The fixture's two voices: frames, and the seed of each.
    FIXTURE_FRAMES = 16
    FIXTURE_SEEDS = (1, 2)
    # How close to a tie the fixture's float values may come, in steps of a code. The U-Net's first
    # encoder reads thousands of them a frame, too many to clear the quantiser's wider default;
    # float32 sums in the builds differ far less than this.
    TIE_MARGIN = 1e-4

    def calibration_streams(self, speech):
        """Stream 1 and stream 2, which calibrates the upper band."""
        # The recordings have no upper band. Fainter speech stands in for one.
        return [signals.stft(speech.noisy(24, 100, dbfs)) for dbfs in [(-40, -12), (-55, -25)]]

    def prepare(self, network):
        """Sets what calibration must not move."""

    def make(self, speech):
        network, streams = self.make_float(speech)
        return self.quantise(network, streams)

    def make_float(self, speech):
        """The calibrated network before quantisation, and the streams it was calibrated on."""
        network = self.network_class()
        streams = self.calibration_streams(speech)
        calibration.enliven_recurrence(network)
        self.prepare(network)
        calibration.calibrate_norms(network, *streams)
        network.heads.make_neutral(network.model_id, lambda: network(*streams))
        self.neutralise_high_band(network, streams)
        return network, streams

    @staticmethod
    def neutralise_high_band(network, streams):
        # Calibrated after the mask: the upper band reads what the mask lets through.
        calibration.calibrate_norms(network.high_band, *streams)
        network.high_band.make_neutral(lambda: network(*streams))

    @staticmethod
    def quantise(network, streams):
        """Quantises a float network in place; returns its arrays."""
        quantiser.quantise(network, *streams)
        return archives.to_arrays(network)

    def load(self, weights):
        return archives.from_arrays(self.network_class(), weights).double()

    def fixture_inputs(self, weights):
        first, second = self.FIXTURE_SEEDS
        frames = self.FIXTURE_FRAMES
        voices = [
            signals.synthetic_voice(frames, first),
            signals.synthetic_voice(frames, second, dbfs=-35),
        ]
        streams = [archives.as_float32(signals.stft(voice)) for voice in voices]
        network = self.tie_checked(self.load(weights))
        return dict(zip(self.STREAMS, quantiser.clear_of_ties(network, streams, self.TIE_MARGIN)))

    def tie_checked(self, network):
        """What the fixture's inputs must keep clear of ties in: every way the builds run it."""
        return network

    def run(self, weights, inputs):
        streams = [torch.from_numpy(inputs[name]).double()[None] for name in self.STREAMS]
        mask, gains = (archives.as_float32(each[0]) for each in self.load(weights)(*streams))
        return {"mask": mask, "high_band_gains": gains}


RECIPES = [
    QuantizedDenoiserRecipe("quantize_auto", DefaultDenoiser),
    # Mode 4's set keeps the quantiser's own, wider margin: at the narrower one its upper band came
    # close enough to a tie that the vector builds gave other gains than the fixture.
    QuantizedDenoiserRecipe("quantize", Mode4Denoiser, tie_margin=5e-4),
]
