"""The two ends of every denoise network. Spectra and masks are [clips, frames, 2, bins]."""

import math

import torch
from torch import nn

from training import calibration, signals

TOP_BINS = slice(224, None)
GAIN_FACTORS = {1: 1.5, 3: 1.2, 4: 1.2, 8: 1.2}


def magnitude(spectra, floor=0.0):
    return (spectra.square().sum(dim=-2, keepdim=True) + floor).sqrt()


def normalized_magnitude(spectra):
    """Each bin against its running mean. The mean starts at a clip's first frame, and again at
    each frame while it is zero in every bin: digital silence holds no level to measure against."""
    magnitudes = magnitude(spectra)
    means = [magnitudes[:, 0]]
    for frame in magnitudes.unbind(1)[1:]:
        previous = means[-1]
        mean = 0.975 * previous + 0.025 * frame
        # Below this the modules let the mean fall to zero, so that silence leaves no denormals.
        mean = torch.where(mean < 1e-30, 0.0, mean)
        silent = previous.amax(dim=(-2, -1), keepdim=True) == 0
        means.append(torch.where(silent, frame, mean))
    level = (torch.stack(means, dim=1) + 1e-6) ** 0.98 + 1e-9
    return (magnitudes / level + 2).sqrt() - 1.4142135381698608


def compressed_spectrum(spectra):
    return spectra * (magnitude(spectra, 1e-8) + 1e-8) ** (0.3 - 1)


def rational_tanh(x):
    x2 = x * x
    numerator = (((x2 + 378) * x2 + 17325) * x2 + 135135) * x
    return numerator / (((28 * x2 + 3150) * x2 + 62370) * x2 + 135135)


def bound(mask, squash=torch.tanh):
    size = magnitude(mask)
    return mask * squash(size) / (size + 1e-9)


def _curve(gain, knee, low_slope, offset, high_slope):
    size = gain.abs()
    angle = torch.where(size > knee, (size + offset) * high_slope, size * low_slope)
    return gain * torch.sin(angle)


def _soft_curve(gain):
    return _curve(gain, 0.3, math.pi, 0.75, 0.8975979)


class _InwardClamp(torch.autograd.Function):
    """Clamps to [-1, 1]; a gradient that would bring a clamped value back in still flows.

    A plain clamp gives no gradient to a value past its bound, and a gain factor puts many of an
    untrained network's bins there, where training could never lower them.
    """

    @staticmethod
    def forward(context, x):
        context.save_for_backward(x)
        return x.clamp(-1, 1)

    @staticmethod
    def backward(context, gradient):
        (x,) = context.saved_tensors
        passes = (x.abs() <= 1) | ((x > 1) & (gradient > 0)) | ((x < -1) & (gradient < 0))
        return gradient * passes


def shape(mask, model_id):
    """Returns the mask that a module reports, and the one that it applies."""
    re, im = mask.unbind(-2)
    if model_id == 2:
        re = _curve(re, 0.7, 0.3 * math.pi, -0.4827586, 3.0368729)
    if model_id == 6:
        re = _soft_curve(re)
    factor = GAIN_FACTORS.get(model_id, 1.0)
    re, im = _InwardClamp.apply(re * factor), im * factor
    applied_re = _soft_curve(re) if model_id == 0 else re
    return torch.stack([re, im], dim=-2), torch.stack([applied_re, im], dim=-2)


def multiply(a, b):
    (a_re, a_im), (b_re, b_im) = a.unbind(-2), b.unbind(-2)
    return torch.stack([a_re * b_re - a_im * b_im, a_re * b_im + a_im * b_re], dim=-2)


def limit_high_band(gains, reported_mask):
    limit = 2 * magnitude(reported_mask, 1e-8)[..., TOP_BINS].mean(dim=-1)
    return torch.minimum(limit, (1.2 * gains).clamp(max=1))


class MaskHeads(nn.Module):
    """The real part from the first half of the channels, the imaginary part from the second."""

    def __init__(self, channels):
        super().__init__()
        self.re = nn.Conv1d(channels // 2, 1, 1)
        self.im = nn.Conv1d(channels // 2, 1, 1)

    def forward(self, x):
        first, second = x[..., : signals.BINS].chunk(2, dim=1)
        return torch.cat([self.re(first), self.im(second)], dim=1)

    def make_neutral(self, model_id, run):
        """Aims the shaped mask just under 1, where it still shows what the network computes.

        It strays most in the loudest bins, so it is the peaks that are held in.
        """
        factor = GAIN_FACTORS.get(model_id, 1.0)
        gain = 0.98 / factor
        size = math.atanh(gain)
        stray, peak = 0.025, calibration.peak_deviation
        calibration.aim_output(self.re, size, stray / factor / (1 - gain**2), run, peak)
        calibration.aim_output(self.im, 0.0, stray * size, run, peak)
