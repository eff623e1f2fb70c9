"""The recordings that training draws on, and the part of them that is set aside for evaluation.

Speech comes from folders whose file names start with the speaker's name and a hyphen; noise
from folders whose file names start with their fold and a hyphen (folds share no source
recording), or of recordings that are held out by name; rooms from a folder of measured impulse
responses. Debian's voice and sound packages add more, where they are installed.
"""

import collections
import dataclasses
import functools
import os
import pathlib
import re
import threading

import numpy as np
import soundfile

from training import signals

SUFFIXES = {".wav", ".flac", ".ogg", ".opus"}
HELD_OUT = pathlib.Path(__file__).resolve().parent / "held_out.txt"
SPLIT_SEED = 14
HELD_OUT_SPEAKERS = 25
HELD_OUT_FOLD = "5"
# A folder given as DATA/... (as the committed runs store theirs) lies under the folder that this
# variable names, so that one setting serves a run's commands on any machine.
DATA_VARIABLE = "QUORVELEX_DATA"
DATA_PLACEHOLDER = "DATA"

# The sources of voices, by the prefix of their speakers' names; a LibriSpeech speaker's name is a
# number, a Debian voice's has a hyphen (see `debian_speaker_of`).
LIBRISPEECH = "LibriSpeech"
SPEECHOCEAN = "speechocean762"
DEBIAN = "Debian voices"
SPEECH_COMMANDS = "Speech Commands"
ARABIC_SPEECH_COMMANDS = "Arabic Speech Commands"
SOURCES = (LIBRISPEECH, SPEECHOCEAN, DEBIAN, SPEECH_COMMANDS, ARABIC_SPEECH_COMMANDS)
PREFIXES = {"so762_": SPEECHOCEAN, "sc2_": SPEECH_COMMANDS, "ascd_": ARABIC_SPEECH_COMMANDS}
# Spoken words, lossy and recorded on their speakers' own devices: voices to tell apart and other
# talkers, never a denoiser's clean target.
WORD_SOURCES = (SPEECH_COMMANDS, ARABIC_SPEECH_COMMANDS)

# Voices of Debian's game and teaching packages: many are studio-clean, some are single words.
DEBIAN_VOICES = [
    ("/usr/share/klettres", "*.ogg"),
    ("/usr/share/ktuberling/sounds", "*.ogg"),
    ("/usr/share/games/fillets-ng/sound", "*/cs/*.ogg"),
    ("/usr/share/games/fillets-ng/sound", "*/nl/*.ogg"),
    ("/usr/share/tuxpaint/stamps", "*_desc*.ogg"),
]
# Teaching packages in which one person reads each language: their folders and names.
ONE_READER_A_LANGUAGE = {"/usr/share/klettres": "klettres",
                         "/usr/share/ktuberling/sounds": "ktuberling"}  # fmt: skip
DEBIAN_NOISE_FOLDER = "/usr/share/tuxpaint/stamps"
# Ambiences, effects, loops and music of Debian's games and sample packages: (folder, pattern).
# Their units' and robots' voices are left out, being speech.
DEBIAN_SOUNDS = [
    ("/usr/share/sonic-pi/samples", "*.flac"),
    ("/usr/share/games/megaglest/tilesets", "*/sounds/*"),
    ("/usr/share/games/megaglest/techs/megapack/factions", "*/music/*"),
    ("/usr/share/games/megaglest/data/core/menu/music", "*"),
    ("/usr/share/games/scorched3d/data", "**/wav/**/*"),
    ("/usr/share/games/warzone2100/music", "**/*"),
    ("/usr/share/freedroidrpg/data/sound/music", "*"),
    ("/usr/share/games/lincity-ng", "*/*"),
    ("/usr/share/games/etr", "*/*"),
]
# The mechanical keyboard's keys, a pressed and a released sound each: "01-0.wav", "01-1.wav".
KEYBOARD_FOLDER = "/usr/share/buckle/wav"
# Tux Paint's tool sounds (tuxpaint-data), less the few that speak or laugh.
DEBIAN_TOOL_SOUNDS = "/usr/share/tuxpaint/sounds"
VOICED_TOOL_SOUNDS = {"areyousure", "giggle", "tuxok", "youcannot"}
# Tux Paint's stamps also say their names in many languages: "7_en_GB.ogg" is a voice.
_SPOKEN_NAME = re.compile(r"_(desc|[a-z]{2,3}(_[A-Z]{2})?)$")


def folders_of(folders):
    """A folder argument's folders: one, a list, or several parted by commas; DATA/... under the
    folder of `DATA_VARIABLE`."""
    if isinstance(folders, (str, pathlib.Path)):
        folders = str(folders).split(",")
    return [data_folder(folder) for folder in folders if str(folder)]


def data_folder(folder):
    """`folder`, or where DATA/... lies, as `DATA_VARIABLE` says."""
    folder = pathlib.Path(folder)
    if folder.parts[:1] != (DATA_PLACEHOLDER,):
        return folder
    data = os.environ.get(DATA_VARIABLE)
    if data:
        return pathlib.Path(data).joinpath(*folder.parts[1:])
    if not folder.exists():
        raise SystemExit(f"{folder}: set {DATA_VARIABLE} to the folder of the recordings that "
                         f"{DATA_PLACEHOLDER} stands for")
    return folder


def recordings(folders, pattern="*"):
    """The recordings in one or more folders and below, each folder's in order of name."""
    return [path for folder in folders_of(folders)
            for path in sorted(folder.glob(f"**/{pattern}" if pattern == "*" else pattern))
            if path.suffix.lower() in SUFFIXES and path.is_file()]  # fmt: skip


def speaker_of(path):
    return path.name.split("-", 1)[0]


def source_of(speaker):
    """Which of `SOURCES` a speaker's voice comes from, by its name."""
    speaker = str(speaker)
    for prefix, source in PREFIXES.items():
        if speaker.startswith(prefix):
            return source
    return DEBIAN if "-" in speaker else LIBRISPEECH


def is_clean_target(path):
    """Whether a recording of the speech folders may be a denoiser's clean speech."""
    return source_of(speaker_of(path)) not in WORD_SOURCES


def fold_of(path):
    return path.name.split("-", 1)[0]


def choose_held_out(speakers, seed=SPLIT_SEED, count=HELD_OUT_SPEAKERS):
    """A seeded choice of speakers, independent of the order in which they were found."""
    ordered = sorted(set(speakers))
    rng = np.random.default_rng(seed)
    return sorted(ordered[i] for i in rng.permutation(len(ordered))[:count])


@dataclasses.dataclass(frozen=True)
class Split:
    speakers: tuple  # the held-out speakers
    fold: str  # the held-out noise fold
    voices: tuple = ()  # the held-out speakers of the Debian voices, as `debian_speaker_of` names
    noises: tuple = ()  # held-out noise recordings of folders without folds, by file name
    rooms: tuple = ()  # held-out measured rooms, by file name

    def write(self, path=HELD_OUT):
        lines = ["# Set aside before any training: held out from it, used by the evaluation."]
        lines.append(f"noise_fold {self.fold}")
        lines += [f"speaker {speaker}" for speaker in self.speakers]
        lines += [f"voice {voice}" for voice in self.voices]
        lines += [f"noise {noise}" for noise in self.noises]
        lines += [f"room {room}" for room in self.rooms]
        pathlib.Path(path).write_text("\n".join(lines) + "\n")

    @staticmethod
    def read(path=HELD_OUT):
        lists, fold = {"speaker": [], "voice": [], "noise": [], "room": []}, None
        for line in pathlib.Path(path).read_text().splitlines():
            key, _, value = line.partition(" ")
            if key in lists:
                lists[key].append(value)
            elif key == "noise_fold":
                fold = value
        return Split(tuple(lists["speaker"]), fold, tuple(lists["voice"]), tuple(lists["noise"]),
                     tuple(lists["room"]))  # fmt: skip

    def is_held_out_speech(self, path):
        return speaker_of(path) in self.speakers

    def is_held_out_noise(self, path):
        return fold_of(path) == self.fold or path.name in self.noises

    def is_held_out_room(self, path):
        return path.name in self.rooms


def split_for(speech_folder, path=HELD_OUT):
    """The committed split; made from the speakers in `speech_folder` if there is none yet."""
    speech_folder = folders_of(speech_folder)[0]
    if pathlib.Path(path).exists():
        return Split.read(path)
    split = Split(tuple(choose_held_out(map(speaker_of, recordings(speech_folder)))), HELD_OUT_FOLD)
    split.write(path)
    return split


def debian_voices():
    paths = []
    for folder, pattern in DEBIAN_VOICES:
        if pathlib.Path(folder).is_dir():
            paths += sorted(pathlib.Path(folder).rglob(pattern))
    return paths


def debian_speaker_of(path):
    """Who speaks in one of `debian_voices()`, or None where the package does not tell.

    A language's voice of a teaching package is one speaker. Of the game's dialogues only the two
    fish, who speak throughout, are told: the actors of the other characters are not.
    """
    path = pathlib.Path(path)
    parts = path.parts
    if "fillets-ng" in parts:
        fields = path.stem.split("-")
        if len(fields) < 3 or fields[1] not in ("m", "v"):
            return None
        return f"fillets-{parts[-2]}-{fields[1]}"
    if "tuxpaint" in parts:
        return "tuxpaint-" + (path.stem.partition("_desc")[2].lstrip("_") or "en")
    for folder, package in ONE_READER_A_LANGUAGE.items():
        if path.is_relative_to(folder):
            return f"{package}-{path.relative_to(folder).parts[0]}"
    return None


def debian_noises():
    paths = []
    for folder, pattern in DEBIAN_SOUNDS:
        if pathlib.Path(folder).is_dir():
            paths += recordings(folder, pattern)
    if pathlib.Path(DEBIAN_NOISE_FOLDER).is_dir():
        paths += [p for p in recordings(DEBIAN_NOISE_FOLDER) if not _SPOKEN_NAME.search(p.stem)]
    if pathlib.Path(DEBIAN_TOOL_SOUNDS).is_dir():
        paths += [p for p in recordings(DEBIAN_TOOL_SOUNDS) if p.stem not in VOICED_TOOL_SOUNDS]
    return paths


def resample(samples, rate, target=signals.RATE):
    """Band-limited, through the spectrum of the whole clip."""
    if rate == target:
        return samples
    length = max(1, round(len(samples) * target / rate))
    spectrum = np.fft.rfft(samples)
    bins = length // 2 + 1
    spectrum = np.pad(spectrum, (0, max(0, bins - len(spectrum))))[:bins]
    return np.fft.irfft(spectrum, length) * (length / len(samples))


def decode(path):
    """Mono float32 at 16 kHz, full scale at 1; empty if the file holds no sound it can decode."""
    try:
        samples, rate = soundfile.read(path, dtype="float32", always_2d=True)
    except (RuntimeError, ValueError, OSError):
        return np.zeros(0, np.float32)
    if not len(samples) or not np.isfinite(samples).all():
        return np.zeros(0, np.float32)
    return resample(samples.mean(axis=1), rate).astype(np.float32)


def read_stretch(path, seconds, rng):
    """A stretch of about `seconds` of a recording, from a random point, as `decode` gives it; the
    whole of a short one. Long recordings (music, ambiences) are read in part, not decoded whole."""
    try:
        info = soundfile.info(str(path))
    except (RuntimeError, ValueError, OSError):
        return np.zeros(0, np.float32)
    if info.duration <= max(LONG_RECORDING_S, 2 * seconds):
        return read(path)
    frames = int(seconds * info.samplerate)
    start = int(rng.integers(max(1, info.frames - frames)))
    try:
        samples, rate = soundfile.read(path, frames, start, dtype="float32", always_2d=True)
    except (RuntimeError, ValueError, OSError):
        return np.zeros(0, np.float32)
    if not len(samples) or not np.isfinite(samples).all():
        return np.zeros(0, np.float32)
    return resample(samples.mean(axis=1), rate).astype(np.float32)


class RecentRecordings:
    """`decode`, keeping the recordings last read up to `most_bytes` in all: noises are drawn over
    and over, while babble drawn from thousands of recordings grew a cache of a fixed count of
    them by gigabytes in each process of a run."""

    def __init__(self, decode_path, most_bytes):
        self.decode, self.most_bytes = decode_path, most_bytes
        self.kept, self.bytes = collections.OrderedDict(), 0
        self.lock = threading.Lock()

    def __call__(self, path):
        with self.lock:
            if path in self.kept:
                self.kept.move_to_end(path)
                return self.kept[path]
        samples = self.decode(path)
        with self.lock:
            if path not in self.kept and samples.nbytes <= self.most_bytes:
                self.kept[path] = samples
                self.bytes += samples.nbytes
                while self.bytes > self.most_bytes:
                    self.bytes -= self.kept.popitem(last=False)[1].nbytes
        return samples


# Readers that keep a copy of their own, such as the speaker pools, call `decode` instead.
read = RecentRecordings(decode, 512 << 20)
# Longer recordings than this are read a stretch at a time.
LONG_RECORDING_S = 30.0


@functools.lru_cache(maxsize=1)
def keyboard():
    """[(pressed, released)] sounds of the keys of a mechanical keyboard, if it is installed."""
    keys = []
    if not pathlib.Path(KEYBOARD_FOLDER).is_dir():
        return keys
    for pressed in recordings(KEYBOARD_FOLDER, "*-0.*"):
        sounds = decode(pressed), decode(pressed.with_name(pressed.name.replace("-0.", "-1.")))
        if all(len(sound) for sound in sounds):
            keys.append(sounds)
    return keys


def rooms(folders, split, held_out):
    """The measured impulse responses of one side of the split, each from its direct sound on."""
    responses = []
    for path in recordings(folders):
        if split.is_held_out_room(path) != held_out:
            continue
        response = decode(path)
        if not len(response) or not np.abs(response).max() > 0:
            continue
        peak = int(np.argmax(np.abs(response)))
        responses.append(response[peak:] / response[peak])
    return responses


@dataclasses.dataclass
class Corpus:
    """The recordings of one side of the split."""

    speech: list  # from the speech folders, less the spoken words
    voices: list  # other voices (Debian's), drawn less often
    noises: list  # from the noise folders
    rooms: list = dataclasses.field(default_factory=list)  # measured impulse responses
    # Debian's effects, ambiences and music, on the training side only.
    sounds: list = dataclasses.field(default_factory=list)

    @property
    def every_noise(self):
        return self.noises + self.sounds

    @staticmethod
    def load(speech_folder, noise_folder, split, held_out, rooms_folder=""):
        def side(paths, is_held_out):
            return [path for path in paths if is_held_out(path) == held_out]

        speech = side(filter(is_clean_target, recordings(speech_folder)), split.is_held_out_speech)
        noises = side(recordings(noise_folder), split.is_held_out_noise)
        voices, sounds = [], []
        if not held_out:
            voices, sounds = debian_voices(), debian_noises()
        if not speech or not noises + sounds:
            raise SystemExit(f"no recordings for this side of the split in {speech_folder}")
        return Corpus(speech, voices, noises, rooms(rooms_folder, split, held_out), sounds)
