"""The float denoise networks: a U-Net along frequency with a recurrent bottleneck."""

import torch
from torch import nn

from training import archives, calibration, layers, masks, signals
from training.layers import DOUBLING, DOUBLING_TO_SPECTRUM, ConvBn
from training.recipe import Recipe


class FloatDenoiser(layers.SpectrumEncoder):
    def __init__(self):
        super().__init__()
        self.gru = layers.UpdateFirstGru(64, 64)
        self.joins = nn.ModuleList(
            ConvBn(inputs, outputs)
            for inputs, outputs in [(128, 32), (128, 32), (96, 32), (64, 32), (48, 32), (24, 16)]
        )
        self.decoders = nn.ModuleList([
            ConvBn(32, 64, **DOUBLING),
            ConvBn(32, 32, **DOUBLING, groups=4, shuffle=True),
            ConvBn(32, 32, **DOUBLING),
            ConvBn(32, 32, **DOUBLING, groups=4, shuffle=True),
            ConvBn(32, 16, **DOUBLING),
            ConvBn(16, 8, **DOUBLING_TO_SPECTRUM),
        ])  # fmt: skip
        self.heads = masks.MaskHeads(8)

    def forward(self, spectra):
        """Returns the bounded mask."""
        features = torch.cat([spectra, masks.normalized_magnitude(spectra)], dim=2)
        e0, e2, e3, e4, e6, x = self.encode(features.flatten(0, 1))
        skips = [self.gru.over_time(x, spectra.shape[1]), e6, e4, e3, e2, e0]
        for skip, join, decoder in zip(skips, self.joins, self.decoders):
            x = decoder(join(skip, x))
        return masks.bound(self.heads(x).reshape(spectra.shape))


class FloatDenoiserRecipe(Recipe):
    def __init__(self, name, model_id):
        super().__init__(name)
        self.model_id = model_id

    def make(self, speech):
        network = FloatDenoiser()
        spectra = signals.stft(speech.noisy(count=24, frames=100))
        calibration.enliven_recurrence(network)
        calibration.calibrate_norms(network, spectra)
        network.heads.make_neutral(self.model_id, lambda: network(spectra))
        return archives.to_arrays(network)

    def fixture_inputs(self, weights):
        return {"spectrum1": archives.as_float32(signals.stft(signals.synthetic_voice(16, 1)))}

    def run(self, weights, inputs):
        network = archives.from_arrays(FloatDenoiser(), weights).double()
        mask = network(torch.from_numpy(inputs["spectrum1"]).double()[None])
        reported, _ = masks.shape(mask, self.model_id)
        return {"mask": archives.as_float32(reported[0])}


RECIPES = [
    FloatDenoiserRecipe("float_normal", model_id=0),
    FloatDenoiserRecipe("float_headset", model_id=2),
    FloatDenoiserRecipe("float_aggressive", model_id=5),
]
