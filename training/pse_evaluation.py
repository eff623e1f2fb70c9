"""Scores the built plug-in's personalised modes and its enrolment on held-out speakers.

Every figure comes through `quorvelex-host`. Each held-out speaker with several recordings (those
of the speech folders and the held-out Debian voices) is enrolled twice through `quorvelex-host
enrol`, each time from about 10 s of different recordings of theirs, one after another, as a host
would record a user reading. A trial's target is a 4 s piece of one enrolment's recordings, heard
under the other enrolment's embedding. Its clips follow each other, with pauses, in one stream,
which goes through mode 3 and each personalised mode, enrolled and with no one enrolled:

- the target with another held-out speaker at -5, 0 and +5 dB relative to it;
- the target under held-out noise at 0, 5 and 10 dB, as denoise-evaluate mixes it;
- the target alone, and the other speaker alone (by how much it falls);
  where the speech folders hold spoken words, whose speakers are never a target, each trial is
  heard a second time with one of them as the other speaker;
- the target alone at -45, -26 and -10 dBFS, clean;
- the target under held-out noise at each SNR again, heard by the modes enrolled from the same
  recordings as enrolled through another channel (`OTHER_CHANNELS`), and not enrolled.

Beside them, denoise-evaluate's own figures for mode 3 and the modes with no one enrolled, on its
clips (the first speech folder's held-out speakers), and the cosines of the enrolments' embeddings.
"""

import concurrent.futures
import ctypes
import dataclasses
import pathlib
import subprocess
import tempfile
import textwrap
import time

import numpy as np
import soundfile

from training import archives, denoise_evaluation, signals, speaker_evaluation, speaker_training
from training.data import corpus, mixing, speakers
from training.denoise_evaluation import CLIP_SECONDS, SNRS_DB, cut, join, run_host, si_sdr
from training.networks import pse

ENROLMENT_SECONDS = 10.0
# Between the recordings of an enrolment, as a reader pauses between sentences.
RECORDING_PAUSE_SECONDS = 0.2
# The second talker's level against the target's, in dB.
RELATIVE_DB = (-5, 0, 5)
LEVEL_DBFS = (-32, -20)
# A trial's clips, in the order in which the stream plays them: (condition, its setting).
CONDITIONS = ([("talker", db) for db in RELATIVE_DB] + [("noise", snr) for snr in SNRS_DB]
              + [("target alone", None), ("other alone", None)]
              + [("clean", dbfs) for dbfs in denoise_evaluation.CLEAN_DBFS])  # fmt: skip
# What an enrolment may have come through that the calls after it do not: a headset's or phone's
# band, another room, another level, a lossy narrow-band codec, noise. Each enrolment of a speaker
# is enrolled a second time through one of them, in turn.
OTHER_CHANNELS = ("band-limited", "room", "level", "codec", "noise")
TELEPHONE_BAND_HZ = (300.0, 3400.0)
CODEC_BAND_HZ = (0.0, 3800.0)
# The other level, dBFS, quiet or loud by turns; the enrolments' own lie within LEVEL_DBFS.
OTHER_LEVELS_DBFS = (-45.0, -12.0)
OTHER_RT60_S = (0.4, 0.9)
OTHER_NOISE_SNR_DB = 10.0
MU_LAW = 255.0
PERSONALISED_MODES = (6, 7, 9, 13, 15, 16)
# The rows of how far each clip's output lies below its input, beside each row of figures.
FALL = "fall"
REFERENCE_MODE = 3
# The voice detector's mode that `quorvelex-host enrol` keeps the frames of.
ENROL_DETECTOR_MODE = 2


def enrol(host, speech, folder, name="enrolment"):
    """The embedding file that the enrolment module writes for `speech`."""
    source, embedding = folder / f"{name}.wav", folder / f"{name}.txt"
    soundfile.write(source, speech, signals.RATE, subtype="PCM_16")
    subprocess.run([str(host), "enrol", str(source), str(embedding)], check=True,
                   stdout=subprocess.DEVNULL)  # fmt: skip
    return embedding


def speech_seconds(samples):
    """How much of `samples` the host's voice detector takes for speech, and so enrols from."""
    library = denoise_evaluation.webrtc_library()
    library.WebRtcVad_Create.restype = ctypes.c_void_p
    handle = ctypes.c_void_p(library.WebRtcVad_Create())
    library.WebRtcVad_Init(handle)
    library.WebRtcVad_set_mode(handle, ENROL_DETECTOR_MODE)
    codes = np.ascontiguousarray(np.round(samples * 32768), np.int16)
    frame_type = ctypes.POINTER(ctypes.c_int16)
    voiced = sum(library.WebRtcVad_Process(handle, signals.RATE,
                                           codes[start:].ctypes.data_as(frame_type), signals.HOP)
                 == 1 for start in range(0, len(codes) - signals.HOP + 1, signals.HOP))  # fmt: skip
    library.WebRtcVad_Free(handle)
    return voiced * signals.HOP / signals.RATE


def two_sides(recordings, least=int(ENROLMENT_SECONDS * signals.RATE)):
    """Two lists of the recordings, in the order given and none in both, each holding `least`
    samples or more; None if there are not enough. Reads no more of `recordings` than it takes."""
    sides = [[], []]
    for recording in recordings:
        side = sides[0] if sum(map(len, sides[0])) < least else sides[1]
        side.append(recording)
        if sum(map(len, sides[1])) >= least:
            return sides
    return None


def joined(recordings):
    pause = np.zeros(int(RECORDING_PAUSE_SECONDS * signals.RATE), np.float32)
    return np.concatenate([piece for r in recordings for piece in (pause, r)][1:])


@dataclasses.dataclass
class Speaker:
    name: str
    sides: list  # two recordings [samples], each of other utterances, 10 s or more


def recordings_of(speech_folders, development=False):
    """({speaker: [recording]}, how to read one) of the held-out speakers of `speech_folders` and
    Debian's voices, or with `development` of the training side's speakers that the personalised
    trainings keep out, split as those trainings split them."""
    split = corpus.split_for(speech_folders)
    if not development:
        return speakers.speaker_paths(speech_folders, split, held_out=True), corpus.decode
    pools = speakers.speaker_pools(speech_folders, split, held_out=False,
                                   cache=speaker_training.pool_cache(speech_folders))  # fmt: skip
    kept = speaker_training.development_speakers(pools)
    return {name: pools[name] for name in sorted(kept)}, np.asarray


def speakers_to_enrol(speech_folders, rng, development=False):
    """The speakers of `recordings_of` that have two enrolments' worth of recordings, less those
    of spoken words, each speaker's taken in a seeded order."""
    named, read = recordings_of(speech_folders, development)
    found = []
    for name, recordings in named.items():
        if len(recordings) < 2 or corpus.source_of(name) in corpus.WORD_SOURCES:
            continue
        order = rng.permutation(len(recordings))
        decoded = (read(recordings[i]) for i in order)
        sides = two_sides(recording for recording in decoded if len(recording))
        if sides:
            found.append(Speaker(name, [joined(side).astype(np.float32) for side in sides]))
    return found


def word_voices(speech_folders, development=False):
    """[Speaker] of the side's speakers of spoken words, each one's recordings joined as one side:
    other talkers, never a target."""
    named, read = recordings_of(speech_folders, development)
    return [Speaker(name, [joined([read(r) for r in recordings]).astype(np.float32)])
            for name, recordings in named.items()
            if corpus.source_of(name) in corpus.WORD_SOURCES]  # fmt: skip


@dataclasses.dataclass
class Trial:
    speaker: int  # whose voice is the target
    side: int  # the enrolment whose embedding the modes hear; the target is of the other
    clips: list  # [(condition, input, reference)], in CONDITIONS' order; reference None for noise
    other: str = ""  # the other talker's speaker


def make_trials(found, count, noises, rng, others=None):
    """`count` trials, taking the speakers in turn and each one's two enrolments in turn; the other
    talker is another of them, or with `others` ([Speaker]) one of those, taken in turn."""
    length = int(CLIP_SECONDS * signals.RATE)
    trials = []
    for number in range(count):
        speaker, side = number % len(found), (number // len(found)) % 2
        own = found[speaker].sides[1 - side]
        start = rng.integers(len(own) - length + 1)
        level = rng.uniform(*LEVEL_DBFS)
        target = signals.at_level(own[start : start + length], level)
        if others is None:
            talker = found[(speaker + rng.integers(1, len(found))) % len(found)]
        else:
            talker = others[number % len(others)]
        other = mixing.excerpt(np.concatenate(talker.sides), length, rng)
        other = signals.at_level(other, level)
        trials.append(Trial(speaker, side, clips_of(target, other, noises, rng), talker.name))
    return trials


def band_limited(samples, band_hz, edge_hz=100.0):
    """`samples` through a band-pass of `band_hz`, its edges rolling off over `edge_hz`."""
    spectrum = np.fft.rfft(samples)
    hz = np.fft.rfftfreq(len(samples), 1 / signals.RATE)
    low, high = band_hz
    rise = np.clip((hz - low + edge_hz) / edge_hz, 0, 1) if low > 0 else np.ones_like(hz)
    fall = np.clip((high + edge_hz - hz) / edge_hz, 0, 1)
    return np.fft.irfft(spectrum * np.sin(0.5 * np.pi * rise * fall) ** 2, len(samples))


def mu_law(samples):
    """`samples` through 8-bit mu-law codes and back, as a narrow-band phone line carries them."""
    peak = max(np.abs(samples).max(), 1e-9)
    x = np.clip(samples / peak, -1, 1)
    coded = np.sign(x) * np.log1p(MU_LAW * np.abs(x)) / np.log1p(MU_LAW)
    coded = np.round(coded * 127) / 127
    return peak * np.sign(coded) * np.expm1(np.abs(coded) * np.log1p(MU_LAW)) / MU_LAW


def other_channel(speech, kind, rng, noises):
    """`speech` as it would come through another channel of `OTHER_CHANNELS`, at its level but for
    the "level" kind."""
    level = 10 * np.log10(mixing.power(speech) + 1e-20)
    if kind == "band-limited":
        changed = band_limited(speech, TELEPHONE_BAND_HZ)
    elif kind == "room":
        changed = mixing.reverberate(speech, mixing.room_response(rng, rng.uniform(*OTHER_RT60_S)))
    elif kind == "level":
        return signals.at_level(speech, OTHER_LEVELS_DBFS[rng.integers(len(OTHER_LEVELS_DBFS))])
    elif kind == "codec":
        changed = mu_law(band_limited(speech, CODEC_BAND_HZ))
    elif kind == "noise":
        noise = mixing.audible_noise(noises, rng, len(speech))
        changed = speech + mixing.scale_to_snr(speech, noise, OTHER_NOISE_SNR_DB)
    else:
        raise ValueError(f"no channel {kind}")
    return signals.at_level(changed, level)


def clips_of(target, other, noises, rng):
    clips = []
    for condition, setting in CONDITIONS:
        reference = target
        if condition == "talker":
            mixture = target + other * 10 ** (setting / 20)
        elif condition == "noise":
            noise = mixing.audible_noise(noises, rng, len(target))
            mixture = target + mixing.scale_to_snr(target, noise, setting)
        elif condition == "target alone":
            mixture = target
        elif condition == "clean":
            mixture = signals.at_level(target, setting)
        else:
            mixture, reference = other, None
        mixture = mixing.on_16_bit_grid(mixture).astype(np.float32)
        if condition == "clean":
            reference = mixture  # as clipped at -10 dBFS
        clips.append(((condition, setting), mixture, reference))
    return clips


def clip_figure(mixture, reference, output):
    """SI-SDR in dB against the reference; with none, by how much the output lies below the
    input, in dB."""
    if reference is None:
        return denoise_evaluation.fall_db(mixture, output)
    return si_sdr(reference, output)


def nearer_share(embeddings, names):
    """Of every enrolment, another enrolment of its speaker and one of another speaker: the share
    in which its own speaker's is the nearer, by cosine. A tie counts as wrong."""
    unit = embeddings / np.linalg.norm(embeddings, axis=1, keepdims=True).clip(1e-12)
    cosines = unit @ unit.T
    same = names[:, None] == names[None, :]
    right = total = 0
    for anchor in range(len(names)):
        others = cosines[anchor][~same[anchor]]
        for partner in np.flatnonzero(same[anchor]):
            if partner != anchor:
                right += int(np.sum(cosines[anchor, partner] > others))
                total += len(others)
    return right / total if total else float("nan")


def rows_of(modes):
    rows = ["input", f"mode {REFERENCE_MODE}"]
    for mode in modes:
        rows += [f"mode {mode} enrolled", f"mode {mode} elsewhere", f"mode {mode} not enrolled"]
    return rows


def run_trial(host, modes, trial, embedding, elsewhere):
    """{row: [figure of each clip]} of one trial's stream, through each mode enrolled from
    `embedding`, from `elsewhere` (the same recordings enrolled through another channel), and not
    enrolled."""
    count, length = len(trial.clips), len(trial.clips[0][1])
    stream = join([mixture for _, mixture, _ in trial.clips])
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name)
        outputs = {"input": cut(stream, count, length),
                   f"mode {REFERENCE_MODE}": cut(run_host(host, REFERENCE_MODE, stream, folder),
                                                 count, length)}  # fmt: skip
        for mode in modes:
            for row, given in ((f"mode {mode} enrolled", embedding),
                               (f"mode {mode} elsewhere", elsewhere),
                               (f"mode {mode} not enrolled", None)):  # fmt: skip
                outputs[row] = cut(run_host(host, mode, stream, folder, given), count, length)
    figures = {row: [clip_figure(mixture, reference, output)
                     for (_, mixture, reference), output in zip(trial.clips, clips)]
               for row, clips in outputs.items()}  # fmt: skip
    # SI-SDR does not see a voice turned down: how far each clip's output lies below its input.
    figures.update({f"{row} {FALL}": [denoise_evaluation.fall_db(mixture, output)
                                      for (_, mixture, _), output in zip(trial.clips, clips)]
                    for row, clips in outputs.items()})  # fmt: skip
    return figures


def enrol_all(host, found, folder, pool, rng, noises, channels):
    """[[embedding file of each side] of each speaker], the same of each side enrolled through
    another channel, the embeddings [speakers * 2, size], and the seconds of speech that the
    host's detector found in each enrolment."""
    jobs, elsewhere, heard = [], [], []
    for number, speaker in enumerate(found):
        for side, speech in enumerate(speaker.sides):
            speech = signals.at_level(speech, rng.uniform(*LEVEL_DBFS))
            kind = OTHER_CHANNELS[(2 * number + side) % len(OTHER_CHANNELS)]
            changed = other_channel(speech, kind, channels, noises)
            speech, changed = (mixing.on_16_bit_grid(x).astype(np.float32) for x in (speech, changed))
            name = f"speaker{number}-side{side}"
            jobs.append(pool.submit(enrol, host, speech, folder, name))
            elsewhere.append(pool.submit(enrol, host, changed, folder, f"{name}-{kind}"))
            heard.append(speech_seconds(speech))
    files, others = [job.result() for job in jobs], [job.result() for job in elsewhere]
    pairs = lambda listed: [listed[i : i + 2] for i in range(0, len(listed), 2)]  # noqa: E731
    return pairs(files), pairs(others), np.stack([np.loadtxt(f) for f in files]), np.array(heard)


def channel_of(trial):
    """The channel through which the trial's enrolment was enrolled a second time."""
    return OTHER_CHANNELS[(2 * trial.speaker + trial.side) % len(OTHER_CHANNELS)]


def evaluate(host, modes, speech_folders, noise_folder, trials, clips, seed, jobs=2,
             development=False):
    """The figures that `main` prints: per-clip figures of the trials, denoise-evaluate's, and the
    enrolments' embeddings with their speakers. With `development`, the trials are of the
    development speakers under the training side's noises, and of denoise-evaluate's figures only
    clean speech and noise alone, on the development speakers' clips and the training side's
    noises, so that runs can be chosen between without the held-out set."""
    rng = np.random.default_rng(seed)
    speech_folders = corpus.folders_of(speech_folders)
    split = corpus.split_for(speech_folders)
    noises = corpus.Corpus.load(speech_folders[0], noise_folder, split, not development)
    found = speakers_to_enrol(speech_folders, rng, development)
    trial_list = make_trials(found, trials, noises, rng)
    # Drawn apart, so that the rest is drawn as it was without them.
    others = word_voices(speech_folders, development)
    word_trials = (make_trials(found, trials, noises, np.random.default_rng([seed, 5]), others)
                   if others else [])  # fmt: skip
    with tempfile.TemporaryDirectory() as name, \
            concurrent.futures.ThreadPoolExecutor(jobs) as pool:  # fmt: skip
        # The other channels are drawn apart, so that the rest is drawn as it was without them.
        files, elsewhere, embeddings, heard = enrol_all(
            host, found, pathlib.Path(name), pool, rng, noises, np.random.default_rng([seed, 3]))
        # denoise-evaluate's parts first: they take longest. On the development side, only its
        # clean speech and noise alone, of the development speakers and the training side's
        # noises.
        if development:
            length = int(CLIP_SECONDS * signals.RATE)
            speech = [np.resize(speaker.sides[0], length) for speaker in found[:clips]]
            drawn = np.random.default_rng(2)
            plain_noises = [mixing.audible_noise(noises, drawn, length) for _ in speech]
            plain = [pool.submit(unenrolled_alone, host, mode, speech, plain_noises)
                     for mode in (REFERENCE_MODE, *modes)]  # fmt: skip
        else:
            plain = [pool.submit(denoise_evaluation.evaluate, host, [mode], speech_folders[0],
                                 noise_folder, clips, mode == REFERENCE_MODE)
                     for mode in (REFERENCE_MODE, *modes)]  # fmt: skip
        scored = [pool.submit(run_trial, host, modes, t, files[t.speaker][t.side],
                              elsewhere[t.speaker][t.side]) for t in trial_list]  # fmt: skip
        scored_words = [pool.submit(run_trial, host, modes, t, files[t.speaker][t.side],
                                    elsewhere[t.speaker][t.side]) for t in word_trials]  # fmt: skip
        per_trial = [job.result() for job in scored]
        per_word_trial = [job.result() for job in scored_words]
        denoised = {key: value for job in plain for key, value in job.result().items()}
    names = np.repeat([speaker.name for speaker in found], 2)
    return {"speech": speech_folders, "speakers": found, "trials": trial_list, "figures": per_trial,
            "word trials": word_trials, "word figures": per_word_trial, "denoised": denoised, "embeddings": embeddings, "names": names,
            "heard": heard, "development": development}  # fmt: skip


def unenrolled_alone(host, mode, speech, noises):
    with tempfile.TemporaryDirectory() as folder:
        return denoise_evaluation.alone_figures(host, [mode], speech, noises, pathlib.Path(folder))


def figures_by_condition(per_trial, row):
    """{condition: [figure of each trial]} of one row."""
    return {condition: np.array([figures[row][i] for figures in per_trial])
            for i, condition in enumerate(CONDITIONS)}  # fmt: skip


def gains(per_trial, row):
    """The row's SI-SDR over the input's on the same clips, {condition: [dB of each trial]}."""
    own, given = figures_by_condition(per_trial, row), figures_by_condition(per_trial, "input")
    return {condition: own[condition] - given[condition] for condition in own}


TALKERS = [("talker", db) for db in RELATIVE_DB]
NOISES = [("noise", snr) for snr in SNRS_DB]
CLEAN = [("clean", dbfs) for dbfs in denoise_evaluation.CLEAN_DBFS]
WIDTH = 7


def say(text):
    """Prints a paragraph in lines of 100 characters, after a blank line if it starts with one."""
    if text.startswith("\n"):
        print()
    print(textwrap.fill(text.lstrip("\n"), 100))


def cells(values):
    return "".join(" " * WIDTH if v is None else f"{v:{WIDTH}.2f}" for v in values)


def print_table(results, modes):
    per_trial, denoised = results["figures"], results["denoised"]
    found = results["speakers"]
    voices = sum(speaker.name in corpus.split_for(results["speech"]).voices for speaker in found)
    side = "development" if results["development"] else "held-out"
    say(f"{len(per_trial)} trials over {len(found)} {side} speakers ({voices} of them Debian "
        f"voices), each enrolled through quorvelex-host enrol from {ENROLMENT_SECONDS:.0f} s or "
        "more of other recordings than the target's.")
    say("second talker: SI-SDR gain over the input in dB at the other talker's level relative to "
        "the target's (the input's row: its SI-SDR); own noise: SI-SDR in dB of the same targets "
        f"under {side} noise at each SNR; alone: SI-SDR of the target alone, and how far the "
        "other talker alone falls, in dB; clean: SI-SDR of the target alone at each level; "
        "the rows 'elsewhere': enrolled from the same recordings through another channel; "
        "denoise-evaluate: "
        + ("of development speakers' clips and training-side noises, " if results["development"]
           else "on its own held-out clips, SI-SDR at 0 to 10 dB, ")
        + "the worst of clean speech at -45, -26 and -10 dBFS, and how far noise alone falls; "
        "worst: of any one clip.")
    sections = [("second talker", 5), ("own noise", 5), ("alone", 2), ("denoise-evaluate", 3),
                ("clean", 3)]
    print((f"{'':24}" + "".join(f" |{name:^{count * WIDTH}}" for name, count in sections)).rstrip())
    labels = [[f"{db:+d} dB" for db in RELATIVE_DB] + ["mean", "worst"],
              [f"{snr} dB" for snr in SNRS_DB] + ["mean", "worst"],
              ["target", "other"], ["0-10", "clean", "noise"],
              [f"{dbfs}" for dbfs in denoise_evaluation.CLEAN_DBFS]]  # fmt: skip
    print(f"{'row':24}" + "".join(" |" + "".join(f"{label:>{WIDTH}}" for label in section)
                                  for section in labels))  # fmt: skip
    for row in rows_of(modes):
        own = figures_by_condition(per_trial, row)
        given = own if row == "input" else gains(per_trial, row)
        talker = [given[c].mean() for c in TALKERS]
        talker += [np.mean(talker), np.min([given[c] for c in TALKERS])]
        noise = [own[c].mean() for c in NOISES]
        noise += [np.mean(noise), np.min([own[c] for c in NOISES])]
        alone = [own[("target alone", None)].mean(), own[("other alone", None)].mean()]
        clean = [own[c].mean() for c in CLEAN]
        if row == "input":
            alone, clean = [None, None], [None] * len(CLEAN)
        line = (f"{row:24} |{cells(talker)} |{cells(noise)} |{cells(alone)} |"
                f"{cells(denoise_columns(denoised, row))} |{cells(clean)}")  # fmt: skip
        print(line.rstrip())


def denoise_columns(denoised, row):
    """denoise-evaluate's figures of a row: of the input, and of a mode with no one enrolled."""
    name = {"input": "noisy"}.get(row, row.removesuffix(" not enrolled"))
    if name.endswith(("enrolled", "elsewhere")) or not any(scored == name for scored, _ in denoised):
        return [None] * 3
    noisy = mean_over_snrs(denoised, name)
    if name == "noisy":
        return [noisy, None, None]
    clean = min(denoised[name, key][0] for key in clean_levels(denoised, name))
    return [noisy, clean, denoised[name, "noise alone"][0]]


def mean_over_snrs(denoised, name):
    """The mean SI-SDR over denoise-evaluate's SNRs of a row, or None where they were not scored."""
    if (name, SNRS_DB[0]) not in denoised:
        return None
    return np.mean([denoised[name, snr][0] for snr in SNRS_DB])


def clean_levels(denoised, name):
    return [key for row, key in denoised if row == name and str(key).startswith("clean")]


def print_comparisons(results, modes):
    """Enrolled against not enrolled and against mode 3, on the same clips."""
    per_trial = results["figures"]
    reference = figures_by_condition(per_trial, f"mode {REFERENCE_MODE}")
    say(f"\nOn the same noisy clips (own noise, 0 to 10 dB), enrolled minus: not enrolled, mode "
        f"{REFERENCE_MODE}; mean and worst trial, dB. And on the target alone.")
    for mode in modes:
        enrolled = figures_by_condition(per_trial, f"mode {mode} enrolled")
        unenrolled = figures_by_condition(per_trial, f"mode {mode} not enrolled")
        against_plain = np.mean([enrolled[c] - unenrolled[c] for c in NOISES], axis=0)
        against_reference = np.mean([enrolled[c] - reference[c] for c in NOISES], axis=0)
        solo = enrolled[("target alone", None)] - unenrolled[("target alone", None)]
        print(f"mode {mode:2}: {against_plain.mean():+6.2f} (worst {against_plain.min():+6.2f})"
              f"   {against_reference.mean():+6.2f} (worst {against_reference.min():+6.2f})"
              f"   target alone {solo.mean():+6.2f}")  # fmt: skip
    say("\nOn the same noisy clips, enrolled through another channel minus not enrolled, by the "
        "channel of the enrolment: mean over the SNRs, dB (trials).")
    kinds = np.array([channel_of(trial) for trial in results["trials"]])
    for mode in modes:
        elsewhere = figures_by_condition(per_trial, f"mode {mode} elsewhere")
        unenrolled = figures_by_condition(per_trial, f"mode {mode} not enrolled")
        against = np.mean([elsewhere[c] - unenrolled[c] for c in NOISES], axis=0)
        print(f"mode {mode:2}: " + "  ".join(
            f"{kind} {against[kinds == kind].mean():+.2f} ({np.sum(kinds == kind)})"
            for kind in OTHER_CHANNELS if np.any(kinds == kind)))  # fmt: skip
    denoised = results["denoised"]
    if (f"mode {REFERENCE_MODE}", SNRS_DB[0]) not in denoised:
        return
    plain = {row: np.mean([denoised[row, snr][0] for snr in SNRS_DB])
             for row, snr in denoised if snr == SNRS_DB[0]}  # fmt: skip
    differences = [f"{row} {plain[row] - plain[f'mode {REFERENCE_MODE}']:+.2f}"
                   for row in plain if row not in ("noisy", "webrtc", f"mode {REFERENCE_MODE}")]
    intelligibility = [f"{row} {np.mean([denoised[row, snr][1] for snr in SNRS_DB]):.3f}"
                       for row in plain]  # fmt: skip
    say("denoise-evaluate, no one enrolled, SI-SDR at 0 to 10 dB less mode 3's: "
        + ", ".join(differences) + "; STOI " + ", ".join(intelligibility))


def source_figures(per_trial, mode):
    """Mode `mode`'s figures over `per_trial`, the trials of one source: enrolled against a
    second talker (mean gain) and not enrolled; how far the other talker alone falls, and how far
    the talker alone; the talker alone at its worst level (SI-SDR); enrolled less not enrolled in noise, the mean and worst SNR, and
    enrolled elsewhere at the worst SNR; not enrolled in the trials' noise. In dB."""
    enrolled, elsewhere, unenrolled = (figures_by_condition(per_trial, f"mode {mode} {row}")
                                       for row in ("enrolled", "elsewhere", "not enrolled"))
    talkers = [np.mean([gains(per_trial, f"mode {mode} {row}")[c].mean() for c in TALKERS])
               for row in ("enrolled", "not enrolled")]  # fmt: skip
    less = [enrolled[c].mean() - unenrolled[c].mean() for c in NOISES]
    less_elsewhere = [elsewhere[c].mean() - unenrolled[c].mean() for c in NOISES]
    turned_down = figures_by_condition(per_trial, f"mode {mode} enrolled {FALL}")
    return [*talkers, enrolled[("other alone", None)].mean(),
            turned_down[("target alone", None)].mean(),
            min(enrolled[c].mean() for c in CLEAN), np.mean(less), min(less), min(less_elsewhere),
            np.mean([unenrolled[c].mean() for c in NOISES])]  # fmt: skip


SOURCE_COLUMNS = ["second", "not", "other", "down", "alone", "less", "worst", "else", "plain"]


def by_source(names, figures):
    """[(source, its trials' figures, how many speakers)] for each source of `names`, the speaker
    of each trial of `figures` that is grouped by."""
    sources = [corpus.source_of(name) for name in names]
    return [(source, [f for f, s in zip(figures, sources) if s == source],
             len({n for n, s in zip(names, sources) if s == source}))
            for source in corpus.SOURCES if source in sources]  # fmt: skip


def trials_by_source(results):
    """[(source, its trials' figures, how many speakers)]: over all, then for each source of the
    trials' target voices."""
    names = [results["speakers"][trial.speaker].name for trial in results["trials"]]
    return [("over all", results["figures"], len(set(names))),
            *by_source(names, results["figures"])]


def print_by_source(results, modes):
    """`source_figures` for each source of the trials' target voices, as over all."""
    say("\nBy the source of the target's voice: enrolled against a second talker, mean gain, and "
        "not enrolled; how far the other talker alone falls enrolled, and how far the talker "
        "alone (its level, where its SI-SDR does not see it); the talker alone enrolled, "
        "at its worst level; enrolled less not enrolled in noise, mean and worst SNR, and "
        "enrolled elsewhere at the worst SNR; not enrolled in the trials' noise. In dB.")
    print(f"{'':24}" + "".join(f"{label:>{WIDTH}}" for label in SOURCE_COLUMNS))
    for source, per_trial, count in trials_by_source(results):
        print(f"{source} ({len(per_trial)} trials, {count} speakers)")
        for mode in modes:
            print(f"  mode {mode:<17}" + cells(source_figures(per_trial, mode)))


def print_by_other_source(results, modes):
    """Against a second talker who speaks words, by the source of that talker's voice: the
    figures of `source_figures` that concern the other talker."""
    trials = results["word trials"]
    if not trials:
        return
    say("\nAgainst a second talker of spoken words, by its source: enrolled, mean gain, and not "
        "enrolled; how far that talker alone falls enrolled. In dB.")
    print(f"{'':24}" + "".join(f"{label:>{WIDTH}}" for label in SOURCE_COLUMNS[:3]))
    for source, chosen, voices in by_source([t.other for t in trials], results["word figures"]):
        print(f"{source} ({len(chosen)} trials, {voices} speakers)")
        for mode in modes:
            print(f"  mode {mode:<17}" + cells(source_figures(chosen, mode)[:3]))


def print_embeddings(results):
    embeddings, names = results["embeddings"], results["names"]
    same, other = speaker_evaluation.cosines(embeddings, names)
    heard = results["heard"]
    say(f"\nKind 12: {len(names)} enrolments, two of each speaker from different recordings, "
        f"holding {heard.mean():.1f} s of speech on average ({heard.min():.1f} to "
        f"{heard.max():.1f} s) by the host's voice detector, which enrols the mean direction of "
        f"the module's embeddings of each {pse.HISTORY_FRAMES * signals.HOP / signals.RATE:.2f} s "
        "of it.")
    for label, values in (("one speaker's two", same), ("two speakers'", other)):
        d = speaker_evaluation.distribution(values)
        print(f"cosine of {label:18} {d['mean']:6.3f} mean, {d['5%']:6.3f} to {d['95%']:6.3f} "
              f"(5% to 95%), {d['count']} pairs")  # fmt: skip
    say("right talker nearer: of every enrolment, its speaker's other enrolment and an enrolment "
        "of another speaker, the share in which its own is the nearer: "
        f"{nearer_share(embeddings, names):.1%}")


def print_targets(results, modes):
    per_trial, denoised = results["figures"], results["denoised"]
    embeddings, names = results["embeddings"], results["names"]
    lines = []

    def check(text, value, passed):
        lines.append(f"  {'met  ' if passed else 'SHORT'} {text}: {value}")

    reference = figures_by_condition(per_trial, f"mode {REFERENCE_MODE}")
    plain_reference = mean_over_snrs(denoised, f"mode {REFERENCE_MODE}")
    for mode in modes:
        enrolled = f"mode {mode} enrolled"
        gain = np.mean([gains(per_trial, enrolled)[c].mean() for c in TALKERS])
        least = {7: 4.0, 13: 3.0, 15: 3.0}.get(mode)
        if least:
            check(f"mode {mode} enrolled against a second talker, gain >= {least:.0f} dB",
                  f"{gain:.2f}", gain >= least)
        own = figures_by_condition(per_trial, enrolled)
        alone = figures_by_condition(per_trial, f"mode {mode} not enrolled")
        noisy = np.mean([own[c].mean() for c in NOISES])
        plain = np.mean([alone[c].mean() for c in NOISES])
        closest = np.mean([reference[c].mean() for c in NOISES])
        check(f"mode {mode} enrolled >= not enrolled - 0.2 dB in noise", f"{noisy:.2f} vs "
              f"{plain:.2f}", noisy >= plain - 0.2)  # fmt: skip
        clean = [own[c].mean() for c in CLEAN]
        check(f"mode {mode} enrolled keeps the talker alone at >= 30 dB at every level",
              " ".join(f"{v:.2f}" for v in clean), min(clean) >= 30)
        elsewhere = figures_by_condition(per_trial, f"mode {mode} elsewhere")
        for label, rows, allowed in (("enrolled", own, 0.2), ("enrolled elsewhere", elsewhere, 0.5)):
            less = [rows[c].mean() - alone[c].mean() for c in NOISES]
            check(f"mode {mode} {label} >= not enrolled - {allowed} dB at every SNR",
                  " ".join(f"{v:+.2f}" for v in less), min(less) >= -allowed)
        unheard = np.mean([gains(per_trial, f"mode {mode} not enrolled")[c].mean() for c in TALKERS])
        check(f"mode {mode} enrolled against a second talker >= not enrolled and >= the input",
              f"{gain:+.2f} vs {unheard:+.2f}", gain >= max(unheard, 0))
        check(f"mode {mode} enrolled within 1 dB of mode 3 in noise", f"{noisy:.2f} vs "
              f"{closest:.2f}", noisy >= closest - 1)  # fmt: skip
        name = f"mode {mode}"
        if plain_reference is None:
            check(f"{name} not enrolled within 1 dB of mode 3 in the trials' noise",
                  f"{plain:.2f} vs {closest:.2f}", plain >= closest - 1)
        else:
            empty = mean_over_snrs(denoised, name)
            check(f"{name} not enrolled within 1 dB of mode 3 on denoise-evaluate's clips",
                  f"{empty:.2f} vs {plain_reference:.2f}", empty >= plain_reference - 1)
        if denoised:
            clean = min(denoised[name, key][0] for key in clean_levels(denoised, name))
            check(f"{name} not enrolled passes clean speech at >= 25 dB", f"{clean:.2f}",
                  clean >= 25)
            fall = denoised[name, "noise alone"][0]
            check(f"{name} not enrolled lowers noise alone >= 20 dB", f"{fall:.2f}", fall >= 20)
        other = own[("other alone", None)].mean()
        check(f"{name} enrolled lowers the other talker alone >= 10 dB", f"{other:.2f}",
              other >= 10)
    same, other = speaker_evaluation.cosines(embeddings, names)
    share = nearer_share(embeddings, names)
    check("kind 12: right talker nearer in >= 97%", f"{share:.1%}", share >= 0.97)
    check("kind 12: one speaker's cosine >= 0.6 on average", f"{same.mean():.3f}",
          same.mean() >= 0.6)
    check("kind 12: two speakers' cosine < 0.2 on average", f"{other.mean():.3f}",
          other.mean() < 0.2)
    print("\nTargets:")
    print("\n".join(lines))


def main(arguments):
    started = time.monotonic()
    results = evaluate(arguments.host, arguments.modes, arguments.speech, arguments.noise,
                       arguments.trials, arguments.clips, arguments.seed, arguments.jobs,
                       arguments.development)
    print_table(results, arguments.modes)
    print_comparisons(results, arguments.modes)
    print_by_source(results, arguments.modes)
    print_by_other_source(results, arguments.modes)
    print_embeddings(results)
    print_targets(results, arguments.modes)
    print(f"\nseed {arguments.seed}; scored in {time.monotonic() - started:.0f} s")
    return 0


def add_command(commands):
    command = commands.add_parser(
        "pse-evaluate",
        help="score the built plug-in's personalised modes and enrolment on held-out speakers",
        description=__doc__.split("\n\n")[0] + " Each held-out speaker of several recordings "
        "is enrolled twice through quorvelex-host enrol; a trial's target, from the other "
        "enrolment's recordings, is heard with a second talker at -5, 0 and +5 dB, under "
        "held-out noise at 0, 5 and 10 dB, alone, and alone at -45, -26 and -10 dBFS, and the "
        "other talker alone, through mode 3 and each mode enrolled, enrolled from the same "
        "recordings through another channel, and not. Prints them in one table with "
        "denoise-evaluate's "
        "figures of the modes with no one enrolled, then the embeddings' cosines.",
    )
    command.add_argument("--speech", type=pathlib.Path, nargs="+", required=True,
                         help="speech folders: the first is the one denoise-evaluate scores; "
                         "the speakers enrolled are the held-out ones of all of them, and the "
                         "held-out Debian voices, that have several recordings")  # fmt: skip
    command.add_argument("--noise", type=pathlib.Path, required=True,
                         help="the noise folder, as denoise-evaluate takes it")
    command.add_argument("--modes", type=int, nargs="+", default=list(PERSONALISED_MODES),
                         help="the personalised modes (default: %(default)s)")
    command.add_argument("--trials", type=int, default=30,
                         help="trials, taking the speakers in turn (default: %(default)s)")
    command.add_argument("--clips", type=int, default=25,
                         help="denoise-evaluate's clips per SNR (default: %(default)s)")
    command.add_argument("--seed", type=int, default=4,
                         help="draws the recordings, pieces, levels and noises (default: 4)")
    command.add_argument("--development", action="store_true",
                         help="score the development speakers that the personalised trainings "
                         "keep out, under the training side's noises, instead of the held-out "
                         "set, with denoise-evaluate's clean speech and noise alone on their "
                         "clips: for choosing between runs")
    command.add_argument("--jobs", type=int, default=2,
                         help="programs run at once (default: %(default)s)")
    command.add_argument("--host", type=pathlib.Path,
                         default=archives.ROOT / "build" / "quorvelex-host")  # fmt: skip
    command.set_defaults(run=main)
