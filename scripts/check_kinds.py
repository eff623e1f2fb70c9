"""The sound and the checks of scripts/run-kinds.

check_kinds.py inputs FOLDER SECONDS
    Cuts FOLDER/recording.wav into speech.wav (the first SECONDS), before.wav and after.wav (the
    SECONDS after it, forwards and backwards, as the U-Net's other two spectra), and writes
    user.txt, a talk-time enrolment of 512 numbers.

check_kinds.py long-recording FOLDER SECONDS
    Writes FOLDER/recording.wav, twice SECONDS long, from FOLDER/sample.wav: every minute holds
    speech, digital silence, and speech clipped at full scale.

check_kinds.py usage SHORT LONG
    Compares the native runs of two outputs of scripts/run-kinds, a short call and a long one:
    the CPU time of each run per minute of sound, and its largest resident size.

check_kinds.py check OUT PROCESSOR...
    Checks every run that OUT/runs lists, on each processor: its exit status, and that its output
    is well formed (RTTM as check_rttm.py has it), finite, and on an emulated processor close to
    the native one's.
"""

import json
import math
import subprocess
import sys
import wave
from pathlib import Path

import numpy as np

TALK_TIME_ENROLMENT_SIZE = 512
SPEAKER_EMBEDDING_SIZE = 256
ABSENT_NETWORK = "has no network in this library"
# Builds differ in rounding only, and on the untrained sets that leaves the outputs above 40 dB
# apart; a build that computes something else leaves them near 0 dB.
MIN_SNR_DB = 30
MIN_COSINE = 0.99
THREADED = "denoise-threaded-"
SYNCHRONOUS = "denoise-sync-"
ILLEGAL_INSTRUCTION_STATUS = 128 + 4
TIMED_OUT_STATUS = 124
# The personalised networks announce the kernel set they install: AVX from level 31 up, else SSE2.
ANNOUNCEMENT = "{} model initialized!"
AVX_LEVEL = 31


def read_samples(path):
    with wave.open(str(path)) as file:
        if file.getnchannels() != 1 or file.getsampwidth() != 2:
            raise ValueError(f"{path.name} is not 16-bit mono")
        return file.getparams(), np.frombuffer(file.readframes(file.getnframes()), "<i2")


def write_samples(path, parameters, samples):
    with wave.open(str(path), "wb") as file:
        file.setparams(parameters)
        file.writeframes(samples.astype("<i2").tobytes())


def make_inputs(folder, seconds):
    parameters, recording = read_samples(folder / "recording.wav")
    length = int(seconds * parameters.framerate)
    if len(recording) < 2 * length:
        raise SystemExit(f"the recording is shorter than {2 * seconds} s")
    write_samples(folder / "speech.wav", parameters, recording[:length])
    write_samples(folder / "before.wav", parameters, recording[length : 2 * length])
    write_samples(folder / "after.wav", parameters, recording[length : 2 * length][::-1])
    user = np.random.default_rng(3).standard_normal(TALK_TIME_ENROLMENT_SIZE)
    (folder / "user.txt").write_text("".join(f"{value:.9g}\n" for value in user))


# One minute of a long call, in seconds: speech, silence, clipped speech, silence, speech.
LONG_CALL_MINUTE = (("speech", 25), ("silence", 10), ("clipped", 10), ("silence", 5), ("speech", 10))
CLIPPING_GAIN = 12


def make_long_recording(folder, seconds):
    parameters, sample = read_samples(folder / "sample.wav")
    rate = parameters.framerate
    speech = np.resize(sample, int(2 * seconds * rate) + rate)
    pieces = []
    position = 0
    while position < len(speech) - rate:
        for kind, length in LONG_CALL_MINUTE:
            part = speech[position : position + length * rate].astype(float)
            if kind == "silence":
                part[:] = 0
            elif kind == "clipped":
                part = np.clip(part * CLIPPING_GAIN, -32768, 32767)
            pieces.append(part)
            position += length * rate
    recording = np.concatenate(pieces)[: int(2 * seconds * rate)]
    write_samples(folder / "recording.wav", parameters, recording)


def read_usage(out):
    usage = {}
    for path in sorted((out / "native").glob("*.usage")):
        words = path.read_text().split()
        if len(words) == 4:
            usage[path.stem] = (float(words[1]) + float(words[2]), int(words[3]) / 1024)
    return usage


def compare_usage(short_out, long_out):
    minutes = [speech_minutes(out) for out in (short_out, long_out)]
    short, long = read_usage(short_out), read_usage(long_out)
    print(f"{'run':28} {'CPU s a minute':>24} {'ratio':>6} {'largest resident MB':>24}")
    for name in sorted(short.keys() & long.keys()):
        (short_cpu, short_mb), (long_cpu, long_mb) = short[name], long[name]
        short_rate, long_rate = short_cpu / minutes[0], long_cpu / minutes[1]
        ratio = long_rate / short_rate if short_rate > 0 else math.nan
        print(
            f"{name:28} {short_rate:11.3f} {long_rate:11.3f} {ratio:6.2f} "
            f"{short_mb:11.1f} {long_mb:11.1f}"
        )


def speech_minutes(out):
    parameters, samples = read_samples(out / "inputs" / "speech.wav")
    return len(samples) / parameters.framerate / 60


def snr_db(reference, other):
    reference = reference.astype(float)
    error = np.sum((reference - other.astype(float)) ** 2)
    return math.inf if error == 0 else 10 * math.log10(np.sum(reference**2) / error)


def finite_json(value):
    if isinstance(value, dict):
        return all(finite_json(item) for item in value.values())
    if isinstance(value, list):
        return all(finite_json(item) for item in value)
    # The host writes a number that is not finite as null.
    return value is not None and not (isinstance(value, float) and not math.isfinite(value))


def read_embedding(path):
    values = np.array([float(word) for word in path.read_text().split()])
    if len(values) != SPEAKER_EMBEDDING_SIZE or not np.all(np.isfinite(values)):
        raise ValueError(f"not {SPEAKER_EMBEDDING_SIZE} finite numbers")
    return values


class Checker:
    def __init__(self, out):
        self.out = out
        self.speech = out / "inputs" / "speech.wav"
        self.speech_length = len(read_samples(self.speech)[1])

    def announcements(self, processor, name):
        """Returns how many lines announced the kernel set that the processor should get, or what
        the run printed that it should not."""
        printed = self.out / processor / f"{name}.out"
        if not printed.exists():
            return 0, None
        level = int((self.out / processor / "level").read_text())
        expected = ANNOUNCEMENT.format("AVX" if level >= AVX_LEVEL else "SSE2")
        lines = printed.read_text().splitlines()
        wrong = [line for line in lines if line != expected]
        return len(lines), (f"printed {wrong[0]!r} on level {level}" if wrong else None)

    def check(self, processor, name, extension, expect):
        """Returns what is wrong with one run, or None."""
        folder = self.out / processor
        status = int((folder / f"{name}.status").read_text())
        error = (folder / f"{name}.err").read_text().strip()
        if status == ILLEGAL_INSTRUCTION_STATUS:
            return "illegal instruction"
        if status == TIMED_OUT_STATUS:
            return "timed out"
        if expect == "absent":
            if status == 1 and ABSENT_NETWORK in error:
                return None
            return f"expected '{ABSENT_NETWORK}', got status {status}: {error}"
        if status != 0:
            return f"status {status}: {error}"
        fault = self.announcements(processor, name)[1]
        if fault:
            return fault
        output = folder / f"{name}.{extension}"
        if not output.exists():
            return f"wrote no {output.name}"
        native = self.out / "native" / output.name
        compare = processor != "native" and native.exists()
        if extension == "wav":
            samples = read_samples(output)[1]
            if len(samples) != self.speech_length:
                return f"{len(samples)} samples for {self.speech_length}"
            if compare and (snr := snr_db(read_samples(native)[1], samples)) < MIN_SNR_DB:
                return f"{snr:.1f} dB from the native run"
            # The module with a worker thread computes what the one without computes, to the bit.
            synchronous = folder / f"{name.replace(THREADED, SYNCHRONOUS)}.wav"
            if name.startswith(THREADED) and synchronous.exists():
                if not np.array_equal(samples, read_samples(synchronous)[1]):
                    return f"differs from {synchronous.name}"
        elif extension == "txt":
            values = read_embedding(output)
            if compare:
                reference = read_embedding(native)
                cosine = values @ reference / np.linalg.norm(values) / np.linalg.norm(reference)
                if cosine < MIN_COSINE:
                    return f"cosine {cosine:.4f} to the native embedding"
        elif extension == "rttm":
            rttm = subprocess.run(
                [sys.executable, Path(__file__).with_name("check_rttm.py"), self.speech, output],
                capture_output=True,
                text=True,
                check=False,
            )
            if rttm.returncode != 0:
                return rttm.stderr.strip()
        else:
            lines = output.read_text().splitlines()
            if not lines:
                return "printed nothing"
            for number, line in enumerate(lines, 1):
                record = json.loads(line)
                if not isinstance(record, dict) or not finite_json(record):
                    return f"line {number} is not an object of finite values: {line}"
        return None


def check(out, processors):
    runs = [line.split()[:3] for line in (out / "runs").read_text().splitlines()]
    checker = Checker(out)
    passed = failed = 0
    for processor in processors:
        faults = []
        for name, extension, expect in runs:
            try:
                fault = checker.check(processor, name, extension, expect)
            except (OSError, ValueError) as error:
                fault = str(error)
            if fault:
                faults.append(f"  {name}: {fault}")
        print(f"{processor}: {len(runs) - len(faults)} of {len(runs)} runs well formed")
        # One more check: that the build choice was seen at all.
        if not sum(checker.announcements(processor, name)[0] for name, _, _ in runs):
            faults.append("  no personalised network said which kernel set it installed")
        print("\n".join(faults), end="\n" if faults else "")
        passed += len(runs) + 1 - len(faults)
        failed += len(faults)
    print(f"run-kinds: {passed} passed, {failed} failed")
    return failed == 0


def main(arguments):
    if arguments[:1] == ["inputs"] and len(arguments) == 3:
        make_inputs(Path(arguments[1]), float(arguments[2]))
    elif arguments[:1] == ["long-recording"] and len(arguments) == 3:
        make_long_recording(Path(arguments[1]), float(arguments[2]))
    elif arguments[:1] == ["usage"] and len(arguments) == 3:
        compare_usage(Path(arguments[1]), Path(arguments[2]))
    elif arguments[:1] == ["check"] and len(arguments) >= 3:
        sys.exit(0 if check(Path(arguments[1]), arguments[2:]) else 1)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
