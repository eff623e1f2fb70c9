"""Short-time objective intelligibility (Taal, Hendriks, Heusdens and Jensen, 2011).

The correlation of clean and processed speech envelopes in 15 third-octave bands over 384 ms
segments, at 10 kHz, after frames more than 40 dB below the loudest clean frame are dropped. Near 1
for speech that is intact, lower the more of it is masked.
"""

import numpy as np

from training.data import corpus

RATE = 10000
FRAME = 256
HOP = 128
FFT_SIZE = 512
BANDS = 15
LOWEST_CENTRE_HZ = 150
SEGMENT_FRAMES = 30
CLIP_DB = -15
SILENCE_RANGE_DB = 40


def _window():
    # Symmetric, without zero end points.
    return 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(1, FRAME + 1) / (FRAME + 1))


def third_octave_matrix():
    """[BANDS, FFT_SIZE // 2 + 1] of ones, each row summing the bins of one band."""
    return _band_matrix(RATE, FFT_SIZE)


def _frames(x):
    starts = range(0, len(x) - FRAME, HOP)
    return np.stack([x[s : s + FRAME] for s in starts]) * _window()


def _overlap_add(frames, length):
    out = np.zeros(length)
    for i, frame in enumerate(frames):
        out[i * HOP : i * HOP + FRAME] += frame
    return out


def drop_silent_frames(clean, processed):
    clean_frames, processed_frames = _frames(clean), _frames(processed)
    energy_db = 20 * np.log10(np.linalg.norm(clean_frames, axis=1) / np.sqrt(FRAME) + 1e-20)
    keep = energy_db > energy_db.max() - SILENCE_RANGE_DB
    length = (keep.sum() - 1) * HOP + FRAME
    return _overlap_add(clean_frames[keep], length), _overlap_add(processed_frames[keep], length)


def _band_envelopes(x):
    spectra = np.fft.rfft(_frames(x), FFT_SIZE)
    return np.sqrt(third_octave_matrix() @ (np.abs(spectra) ** 2).T)


def stoi(clean, processed, rate=16000):
    """Of two equally long signals at `rate`: about 0 to 1, higher is more intelligible."""
    if len(clean) != len(processed):
        raise ValueError("the signals differ in length")
    clean = corpus.resample(np.asarray(clean, np.float64), rate, RATE)
    processed = corpus.resample(np.asarray(processed, np.float64), rate, RATE)
    clean, processed = drop_silent_frames(clean, processed)
    x, y = _band_envelopes(clean), _band_envelopes(processed)
    if x.shape[1] < SEGMENT_FRAMES:
        raise ValueError("the speech is shorter than one segment")
    clip = 1 + 10 ** (-CLIP_DB / 20)
    scores = []
    for end in range(SEGMENT_FRAMES, x.shape[1] + 1):
        xs, ys = x[:, end - SEGMENT_FRAMES : end], y[:, end - SEGMENT_FRAMES : end]
        norms = np.linalg.norm(xs, axis=1, keepdims=True) / (
            np.linalg.norm(ys, axis=1, keepdims=True) + 1e-20
        )
        ys = np.minimum(ys * norms, xs * clip)
        xs = xs - xs.mean(axis=1, keepdims=True)
        ys = ys - ys.mean(axis=1, keepdims=True)
        denominator = np.linalg.norm(xs, axis=1) * np.linalg.norm(ys, axis=1) + 1e-20
        scores.append(np.sum(xs * ys, axis=1) / denominator)
    return float(np.mean(scores))


def _band_matrix(rate, fft_size):
    """[BANDS, fft_size // 2 + 1] of ones over the bins of each third-octave band, at `rate`."""
    hz = np.arange(fft_size // 2 + 1) * rate / fft_size
    k = np.arange(BANDS)
    centre = 2 ** (k / 3) * LOWEST_CENTRE_HZ
    low = np.sqrt(centre * 2 ** ((k - 1) / 3) * LOWEST_CENTRE_HZ)
    high = np.sqrt(centre * 2 ** ((k + 1) / 3) * LOWEST_CENTRE_HZ)
    matrix = np.zeros((BANDS, len(hz)))
    for band in range(BANDS):
        matrix[band, np.argmin(np.abs(hz - low[band])) : np.argmin(np.abs(hz - high[band]))] = 1
    return matrix


def envelope_correlation(clean_power, processed_power, segment_frames, stride=4):
    """A differentiable stand-in for `stoi`, on power spectra [clips, frames, bins] at 16 kHz.

    The same band envelopes, clipping and correlation, over segments of `segment_frames` taken
    every `stride` frames; a segment counts by the share of its frames within 40 dB of the
    clip's loudest clean frame, instead of those frames being cut out. Returns the score of each
    clip, and whether the clip holds any speech at all ([clips] each).
    """
    import torch

    bins = clean_power.shape[-1]
    matrix = torch.from_numpy(_band_matrix(16000, 2 * (bins - 1))).to(clean_power.dtype)
    x = (clean_power @ matrix.T + 1e-10).sqrt().transpose(1, 2)  # [clips, bands, frames]
    y = (processed_power @ matrix.T + 1e-10).sqrt().transpose(1, 2)
    energy = clean_power.sum(-1)
    energy_db = 10 * torch.log10(energy + 1e-20)
    loud = energy_db.max(dim=1, keepdim=True).values
    active = (energy_db > loud - SILENCE_RANGE_DB).to(x.dtype)
    x = x.unfold(-1, segment_frames, stride)  # [clips, bands, segments, frames]
    y = y.unfold(-1, segment_frames, stride)
    weight = active.unfold(-1, segment_frames, stride).mean(-1)  # [clips, segments]
    norms = x.norm(dim=-1, keepdim=True) / (y.norm(dim=-1, keepdim=True) + 1e-10)
    y = torch.minimum(y * norms, x * (1 + 10 ** (-CLIP_DB / 20)))
    x = x - x.mean(-1, keepdim=True)
    y = y - y.mean(-1, keepdim=True)
    correlation = (x * y).sum(-1) / (x.norm(dim=-1) * y.norm(dim=-1) + 1e-10)
    per_segment = correlation.mean(1)
    score = (per_segment * weight).sum(-1) / (weight.sum(-1) + 1e-10)
    speaks = energy.amax(1) > 0
    return score, speaks
