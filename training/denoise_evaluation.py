"""Scores the built plug-in's denoise modes on the held-out speakers and noises.

Each mode runs through `quorvelex-host denoise`, as a host would run it, beside the noisy input and
WebRTC's classic suppressor (level high, through the shared library). The clips of one SNR follow
each other, with pauses, in one stream; each is scored on its own.
"""

import ctypes
import ctypes.util
import pathlib
import subprocess
import tempfile

import numpy as np
import soundfile

from training import archives, signals, stoi
from training.data import corpus, mixing

SNRS_DB = (0, 5, 10)
CLEAN_DBFS = (-45, -26, -10)
CLIP_SECONDS = 4.0
PAUSE_SECONDS = 0.5
# How far below the near talker a second voice in the room speaks.
SECOND_VOICE_DB = 15.0
WEBRTC_LEVEL_HIGH = 2


def si_sdr(reference, estimate):
    reference = reference - reference.mean()
    estimate = estimate - estimate.mean()
    target = reference * (estimate @ reference) / (reference @ reference + 1e-20)
    error = ((estimate - target) ** 2).sum()
    return float(10 * np.log10((target @ target + 1e-20) / error + 1e-20))


def join(clips):
    pause = np.zeros(int(PAUSE_SECONDS * signals.RATE), np.float32)
    return np.concatenate([piece for clip in clips for piece in (clip, pause)])


def cut(stream, count, length):
    step = length + int(PAUSE_SECONDS * signals.RATE)
    return [stream[i * step : i * step + length] for i in range(count)]


def run_host(host, mode, stream, folder, embedding=None):
    """`stream` through a denoise mode of the plug-in; the personalised modes take the speaker
    embedding file that `quorvelex-host enrol` wrote, or hold none."""
    source, result = folder / "in.wav", folder / f"out{mode}.wav"
    soundfile.write(source, stream, signals.RATE, subtype="PCM_16")
    given = ["--embedding", str(embedding)] if embedding else []
    subprocess.run([str(host), "denoise", "--mode", str(mode), *given, str(source), str(result)],
                   check=True, stdout=subprocess.DEVNULL)  # fmt: skip
    return soundfile.read(result, dtype="float32")[0]


def webrtc_library():
    """Debian's shared library of WebRTC's audio processing."""
    name = ctypes.util.find_library("webrtc_audio_processing")
    return ctypes.CDLL(name or "libwebrtc_audio_processing.so.1")


class WebRtcSuppressor:
    """WebRTC's classic noise suppressor; its output lags its input, which `run` undoes."""

    def __init__(self):
        self.library = webrtc_library()
        self.library.WebRtcNs_Create.restype = ctypes.c_void_p
        for function in ("WebRtcNs_Free", "WebRtcNs_Init", "WebRtcNs_set_policy",
                         "WebRtcNs_Analyze", "WebRtcNs_Process"):  # fmt: skip
            getattr(self.library, function).argtypes = None

    def run(self, stream):
        handle = ctypes.c_void_p(self.library.WebRtcNs_Create())
        self.library.WebRtcNs_Init(handle, ctypes.c_uint32(signals.RATE))
        self.library.WebRtcNs_set_policy(handle, WEBRTC_LEVEL_HIGH)
        # It takes samples on the 16-bit scale.
        samples = np.ascontiguousarray(stream * 32768, np.float32)
        samples = np.pad(samples, (0, -len(samples) % signals.HOP))
        output = np.zeros_like(samples)
        frame_type = ctypes.POINTER(ctypes.c_float)
        for start in range(0, len(samples), signals.HOP):
            frame = samples[start : start + signals.HOP].ctypes.data_as(frame_type)
            out = output[start : start + signals.HOP].ctypes.data_as(frame_type)
            self.library.WebRtcNs_Analyze(handle, frame)
            self.library.WebRtcNs_Process(handle, ctypes.byref(frame), ctypes.c_size_t(1),
                                          ctypes.byref(out))  # fmt: skip
        self.library.WebRtcNs_Free(handle)
        return align(stream, output[: len(stream)] / 32768)


def align(reference, delayed, most=480):
    """Undoes the lag of `delayed` behind `reference` that correlates best."""
    lags = range(most)
    scores = [np.dot(reference[: len(reference) - lag], delayed[lag:]) for lag in lags]
    lag = int(np.argmax(scores))
    return np.concatenate([delayed[lag:], np.zeros(lag, delayed.dtype)])


def score(clean_clips, outputs):
    return (
        float(np.mean([si_sdr(c, o) for c, o in zip(clean_clips, outputs)])),
        float(np.mean([stoi.stoi(c, o) for c, o in zip(clean_clips, outputs)])),
    )


def evaluate(host, modes, speech_folder, noise_folder, clips, references=True):
    """{(row, condition): (SI-SDR dB, STOI)}, rows being the modes and, with `references`, "noisy"
    and "webrtc".

    For noise alone, and for a faint second voice in the room where the near talker pauses, the
    first figure is how far the mode lowers it, in dB.
    """
    split = corpus.split_for(speech_folder)
    held_out = corpus.Corpus.load(speech_folder, noise_folder, split, True)
    length = int(CLIP_SECONDS * signals.RATE)
    webrtc = WebRtcSuppressor()
    results = {}
    with tempfile.TemporaryDirectory() as folder:
        for snr in SNRS_DB:
            pairs = mixing.evaluation_set(held_out, snr, clips, length)
            noisy, clean = [p[0] for p in pairs], [p[1] for p in pairs]
            stream = join(noisy)
            if references:
                results["noisy", snr] = score(clean, noisy)
                results["webrtc", snr] = score(clean, cut(webrtc.run(stream), clips, length))
            for mode in modes:
                output = run_host(host, mode, stream, pathlib.Path(folder))
                results[f"mode {mode}", snr] = score(clean, cut(output, clips, length))
        speech = [np.resize(corpus.read(path), length) for path in held_out.speech[:clips]]
        rng = np.random.default_rng(2)
        noises = [mixing.audible_noise(held_out, rng, length) for _ in range(clips)]
        results.update(alone_figures(host, modes, speech, noises, pathlib.Path(folder)))
        stream, pauses = second_voice_stream(held_out, clips, length)
        for mode in modes:
            output = run_host(host, mode, stream, pathlib.Path(folder))
            results[f"mode {mode}", "second voice"] = (fall_db(stream, output, pauses), np.nan)
    return results


def alone_figures(host, modes, speech, noises, folder):
    """{(row, condition): figures} of clips of clean speech alone at -45, -26 and -10 dBFS (SI-SDR
    dB, STOI), and of noise alone at -30 dBFS (by how much the modes lower it, in dB)."""
    results = {}
    length = len(speech[0])
    for dbfs in CLEAN_DBFS:
        clean = [mixing.on_16_bit_grid(signals.at_level(c, dbfs)).astype(np.float32) for c in speech]
        for mode in modes:
            outputs = cut(run_host(host, mode, join(clean), folder), len(clean), length)
            results[f"mode {mode}", f"clean {dbfs} dBFS"] = score(clean, outputs)
    noises = [mixing.on_16_bit_grid(signals.at_level(noise, -30)).astype(np.float32)
              for noise in noises]  # fmt: skip
    for mode in modes:
        output = run_host(host, mode, join(noises), folder)
        results[f"mode {mode}", "noise alone"] = (fall_db(join(noises), output), np.nan)
    return results


def second_voice_stream(held_out, clips, length, seed=5):
    """(a stream, the samples where only its second voice speaks): held-out clips of a near
    talker, with pauses, over a second held-out talker in a made-up room, 15 dB below the first,
    who speaks throughout. Fewer clips where there are fewer recordings."""
    clips = min(clips, len(held_out.speech))
    rng = np.random.default_rng(seed)
    levels = rng.uniform(-32, -20, clips)
    near = [signals.at_level(np.resize(corpus.read(path), length), level)
            for path, level in zip(held_out.speech[:clips], levels)]  # fmt: skip
    stream = join(near).astype(np.float64)
    step = length + int(PAUSE_SECONDS * signals.RATE)
    for i, level in enumerate(levels):
        far = corpus.read(held_out.speech[(i + 1) % len(held_out.speech)])
        far = mixing.reverberate(mixing.excerpt(far, step, rng), mixing.room_response(rng, 0.6))
        stream[i * step : (i + 1) * step] += signals.at_level(far, level - SECOND_VOICE_DB)
    # The middles of the pauses, clear of the near talker's last and first frames.
    margin = int(0.1 * signals.RATE)
    pauses = np.concatenate([np.arange(i * step + length + margin, (i + 1) * step - margin)
                             for i in range(clips)])  # fmt: skip
    return mixing.on_16_bit_grid(stream).astype(np.float32), pauses


def fall_db(stream, output, where=slice(None)):
    """How far `output` lies below `stream` at the samples `where`, in dB."""
    return float(10 * np.log10(mixing.power(stream[where]) / (mixing.power(output[where]) + 1e-20)))


def drift(host, mode, speech_folder, noise_folder, minutes, snr=5):
    """{minute: (SI-SDR dB, STOI)} of the first and last of `minutes` repeats of one minute.

    The same held-out minute plays over and over, so a mode that does not drift scores its last
    minute as it did its first.
    """
    held_out = corpus.Corpus.load(speech_folder, noise_folder, corpus.split_for(speech_folder),
                                  True)  # fmt: skip
    length = int(CLIP_SECONDS * signals.RATE)
    count = int(60 // (CLIP_SECONDS + PAUSE_SECONDS))
    pairs = mixing.evaluation_set(held_out, snr, count, length, seed=3)
    minute = join([p[0] for p in pairs])
    clean = [p[1] for p in pairs]
    with tempfile.TemporaryDirectory() as folder:
        output = run_host(host, mode, np.tile(minute, minutes), pathlib.Path(folder))
    return {
        number + 1: score(clean, cut(output[number * len(minute) :], count, length))
        for number in (0, minutes - 1)
    }


def main(arguments):
    if arguments.drift_minutes:
        for mode in arguments.modes:
            figures = drift(arguments.host, mode, arguments.speech, arguments.noise,
                            arguments.drift_minutes)  # fmt: skip
            for minute, (sdr, intelligibility) in figures.items():
                print(f"mode {mode}  minute {minute:3}  SI-SDR {sdr:6.2f} dB  STOI {intelligibility:.3f}")
        return 0
    results = evaluate(arguments.host, arguments.modes, arguments.speech, arguments.noise,
                       arguments.clips)  # fmt: skip
    print(f"{'':12} {'condition':>16} {'SI-SDR dB':>10} {'STOI':>6}")
    for (row, condition), (sdr, intelligibility) in results.items():
        condition = f"{condition} dB" if isinstance(condition, int) else condition
        print(f"{row:12} {condition:>16} {sdr:10.2f} {intelligibility:6.3f}")
    for row in sorted({row for row, _ in results}):
        values = [results[row, snr] for snr in SNRS_DB if (row, snr) in results]
        if values:
            sdr, intelligibility = np.mean(values, axis=0)
            print(f"{row:12} {'0 to 10 dB':>16} {sdr:10.2f} {intelligibility:6.3f}")
    return 0


def add_command(commands):
    command = commands.add_parser(
        "denoise-evaluate",
        help="score the built plug-in's denoise modes on the held-out set",
        description="Runs quorvelex-host denoise on the held-out speakers and noise fold at 0, 5 "
        "and 10 dB, beside the noisy input and WebRTC's classic suppressor, and prints SI-SDR and "
        "STOI per mode and SNR and on clean speech, and how far each mode lowers noise alone and "
        "a faint second voice in the room.",
    )
    command.add_argument("--speech", type=pathlib.Path, required=True)
    command.add_argument("--noise", type=pathlib.Path, required=True)
    command.add_argument("--modes", type=int, nargs="+", default=[3])
    command.add_argument("--clips", type=int, default=25, help="clips per SNR")
    command.add_argument("--drift-minutes", type=int,
                         help="instead, play one held-out minute at 5 dB this many times over and "
                         "score the first and the last")
    command.add_argument("--host", type=pathlib.Path,
                         default=archives.ROOT / "build" / "quorvelex-host")  # fmt: skip
    command.set_defaults(run=main)
