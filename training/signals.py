"""Audio for calibration and fixtures: 16 kHz, with full scale at 1."""

import pathlib

import numpy as np
import soundfile
import torch

RATE = 16000
HOP = 160
FFT_SIZE = 512
BINS = FFT_SIZE // 2 + 1

SAMPLE_SPEECH = pathlib.Path("/usr/share/pocketsphinx/test/data/librivox")


def at_level(signal, dbfs):
    return signal * 10 ** (dbfs / 20) / (np.sqrt(np.mean(signal**2)) + 1e-9)


def coloured_noise(length, rng):
    """Somewhere between white and brown."""
    spectrum = np.fft.rfft(rng.standard_normal(length))
    slope = (0.01 + np.linspace(0, 1, len(spectrum))) ** -rng.uniform(0, 1)
    return np.fft.irfft(spectrum * slope, length)


class Speech:
    """Seeded excerpts of the recordings in a folder."""

    def __init__(self, folder, seed):
        suffixes = {".wav", ".flac", ".ogg", ".opus"}
        self.paths = sorted(path for path in folder.rglob("*") if path.suffix in suffixes)
        if not self.paths:
            raise SystemExit(f"no recordings in {folder}")
        self.rng = np.random.default_rng(seed)

    def excerpt(self, length):
        path = self.paths[self.rng.integers(len(self.paths))]
        samples, rate = soundfile.read(path, always_2d=True)
        if rate != RATE:
            raise SystemExit(f"{path} is not at {RATE} Hz")
        start = self.rng.integers(max(1, len(samples) - length))
        return np.resize(samples[start:, 0], length)

    def noisy(self, count, frames, dbfs=(-40, -12), snr_db=(5, 40)):
        """[count, frames * HOP] samples, at levels and with noise drawn from the given ranges."""
        clips = []
        for _ in range(count):
            level = self.rng.uniform(*dbfs)
            noise = coloured_noise(frames * HOP, self.rng)
            noise = at_level(noise, level - self.rng.uniform(*snr_db))
            clips.append(at_level(self.excerpt(frames * HOP), level) + noise)
        return torch.tensor(np.clip(clips, -1, 1), dtype=torch.float32)


def synthetic_voice(frames, seed, dbfs=-22):
    """[frames * HOP] samples of gliding harmonics in syllables over noise, on the 16-bit grid."""
    rng = np.random.default_rng(seed)
    time = np.arange(frames * HOP) / RATE
    pitch = rng.uniform(100, 220) * (1 + 0.2 * np.sin(2 * np.pi * rng.uniform(1, 3) * time))
    phase = 2 * np.pi * np.cumsum(pitch) / RATE
    voice = sum(rng.uniform(0.2, 1) / k * np.sin(k * phase) for k in range(1, 30))
    voice *= np.sin(2 * np.pi * rng.uniform(2, 4) * time + 0.5) ** 2
    mixture = at_level(voice, dbfs) + at_level(coloured_noise(len(time), rng), dbfs - 18)
    return torch.tensor(np.round(np.clip(mixture, -1, 32767 / 32768) * 32768) / 32768)


def stft(samples):
    """[..., samples] to [..., frames, 2, BINS]: real and imaginary rows, as the modules analyse."""
    frames = torch.nn.functional.pad(samples, (FFT_SIZE - HOP, 0)).unfold(-1, FFT_SIZE, HOP)
    spectra = torch.fft.rfft(frames * torch.hann_window(FFT_SIZE, dtype=samples.dtype))
    return torch.stack([spectra.real, spectra.imag], dim=-2)
