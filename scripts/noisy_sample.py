"""Writes a recorded sentence mixed with generated noise: noisy_sample.py OUTPUT.wav."""

import sys
import wave

import numpy as np

SPEECH = (
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0870.wav"
)
SNR_DB = 10

with wave.open(SPEECH) as file:
    parameters = file.getparams()
    speech = np.frombuffer(file.readframes(parameters.nframes), "<i2").astype(float)

noise = np.convolve(np.random.default_rng(1).standard_normal(len(speech)), [1, 0.8, 0.5], "same")
noise *= speech.std() / noise.std() * 10 ** (-SNR_DB / 20)

with wave.open(sys.argv[1], "wb") as file:
    file.setparams(parameters)
    file.writeframes(np.clip(speech + noise, -32768, 32767).astype("<i2").tobytes())
