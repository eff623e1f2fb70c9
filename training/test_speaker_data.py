import collections
import os
import pathlib
import tempfile
import unittest

from unittest import mock

import numpy as np
import soundfile

from training import signals, speaker_training
from training.data import corpus, speakers
from training.test_denoise_data import write_folder


class DebianSpeakerTest(unittest.TestCase):
    def test_each_package_names_its_speakers(self):
        cases = {
            "/usr/share/games/fillets-ng/sound/barrel/cs/bar-m-barel.ogg": "fillets-cs-m",
            "/usr/share/games/fillets-ng/sound/keys/nl/keys-v-dvere.ogg": "fillets-nl-v",
            # Another character's actor is not known.
            "/usr/share/games/fillets-ng/sound/keys/nl/keys-0-dvere.ogg": None,
            "/usr/share/games/fillets-ng/sound/keys/nl/keys.ogg": None,
            "/usr/share/tuxpaint/stamps/animals/frog-1_desc_ro.ogg": "tuxpaint-ro",
            "/usr/share/tuxpaint/stamps/animals/frog-1_desc.ogg": "tuxpaint-en",
            "/usr/share/klettres/en_GB/alpha/a.ogg": "klettres-en_GB",
            "/usr/share/ktuberling/sounds/lt/ball.ogg": "ktuberling-lt",
        }
        for path, speaker in cases.items():
            self.assertEqual(corpus.debian_speaker_of(path), speaker, path)


class DataFolderTest(unittest.TestCase):
    def test_a_runs_stored_placeholders_resolve_against_the_data_setting(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_folder(root / "speech", ["10-1.wav", "11-1.wav"], 1)
            write_folder(root / "noise", ["1-a.wav"], 2)
            split = corpus.Split(("11",), "5")
            stored = ("DATA/speech", "DATA/noise", split, False)
            with mock.patch.dict(os.environ, {corpus.DATA_VARIABLE: str(root)}):
                recordings = corpus.Corpus.load(*stored)
                self.assertEqual(speaker_training.pool_cache("DATA/speech"),
                                 speaker_training.pool_cache(root / "speech"))  # fmt: skip
            self.assertEqual(recordings.speech, [root / "speech" / "10-1.wav"])
            self.assertEqual(recordings.noises, [root / "noise" / "1-a.wav"])
            # Folders given in full stay as they are.
            self.assertEqual(corpus.folders_of(f"{root}/speech,DATA2/x"),
                             [root / "speech", pathlib.Path("DATA2/x")])  # fmt: skip
            with mock.patch.dict(os.environ, {corpus.DATA_VARIABLE: ""}):
                with self.assertRaisesRegex(SystemExit, corpus.DATA_VARIABLE):
                    corpus.Corpus.load(*stored)


class SourceTest(unittest.TestCase):
    def test_each_speaker_has_its_source(self):
        cases = {"1040": corpus.LIBRISPEECH, "so762_0005": corpus.SPEECHOCEAN,
                 "tuxpaint-ro": corpus.DEBIAN, "klettres-en_GB": corpus.DEBIAN,
                 "sc2_0c40e715": corpus.SPEECH_COMMANDS, "ascd_05": corpus.ARABIC_SPEECH_COMMANDS}
        for speaker, source in cases.items():
            self.assertEqual(corpus.source_of(speaker), source, speaker)

    def test_spoken_words_join_the_speakers_from_less_speech_but_never_the_clean_targets(self):
        seconds = {"10-1.wav": 2, "so762_a-1.wav": 8, "sc2_a-1.wav": 4, "sc2_a-2.wav": 3,
                   "sc2_b-1.wav": 5, "ascd_01-1.wav": 7}  # fmt: skip
        with tempfile.TemporaryDirectory() as root:
            folder = pathlib.Path(root) / "speech"
            folder.mkdir()
            for name, length in seconds.items():
                soundfile.write(folder / name, np.full(length * signals.RATE, 0.1), signals.RATE)
            split = corpus.Split(("ascd_01",), "5")
            with mock.patch.object(corpus, "debian_voices", list):
                sides = [speakers.speaker_paths(folder, split, held_out) for held_out in (0, 1)]
            recordings = corpus.Corpus.load(folder, folder, split, False)
        self.assertEqual([list(side) for side in sides], [["10", "sc2_a"], ["ascd_01"]])
        self.assertEqual([path.name for path in recordings.speech], ["10-1.wav", "so762_a-1.wav"])

    def test_the_words_development_speakers_leave_the_others_choice_as_it_was(self):
        def pools(prefix, count, seconds):
            pool = [np.zeros(seconds * signals.RATE, np.int16)] * 2
            return {f"{prefix}{n}": pool for n in range(count)}

        before = {**pools("1", 60, 1), **pools("so762_", 60, 20)}
        # Two recordings of 25 s or of 8 s each: speakers with a meeting voice's speech or less.
        words = {**pools("sc2_", 40, 25), **pools("sc2_s", 40, 8), **pools("ascd_", 30, 90)}
        chosen = speaker_training.development_speakers({**before, **words})
        self.assertEqual(chosen - set(words), speaker_training.development_speakers(before))
        counts = collections.Counter((corpus.source_of(name), name.startswith("sc2_s"))
                                     for name in chosen & set(words))  # fmt: skip
        long, short = speakers.WORDS_SET_ASIDE[corpus.SPEECH_COMMANDS]
        self.assertEqual(counts, {(corpus.SPEECH_COMMANDS, False): long,
                                  (corpus.SPEECH_COMMANDS, True): short,
                                  (corpus.ARABIC_SPEECH_COMMANDS, False): 6})


class SpeakerSplitTest(unittest.TestCase):
    def test_the_held_out_voices_read_back(self):
        with tempfile.TemporaryDirectory() as root:
            path = pathlib.Path(root) / "held_out.txt"
            split = corpus.Split(("19", "83"), "5", ("tuxpaint-ro", "fillets-cs-m"))
            split.write(path)
            self.assertEqual(corpus.Split.read(path), split)

    def test_the_sides_share_no_speaker_and_windows_keep_their_length(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_folder(root / "speech", [f"{n}-1-1.wav" for n in range(10, 16)], 1)
            voices = [root / "voices" / "xx" / "a.wav", root / "voices" / "yy" / "a.wav"]
            for path in voices:
                path.parent.mkdir(parents=True)
                soundfile.write(path, np.zeros(25 * signals.RATE), signals.RATE)
            split = corpus.Split(("10", "11"), "5", ("klettres-yy",))
            folders = {str(root / "voices"): "klettres"}
            with mock.patch.object(corpus, "debian_voices", lambda: voices), \
                    mock.patch.object(corpus, "ONE_READER_A_LANGUAGE", folders):
                sides = [speakers.speaker_paths(root / "speech", split, held_out)
                         for held_out in (False, True)]  # fmt: skip
            self.assertEqual(set(sides[1]), {"10", "11", "klettres-yy"})
            self.assertEqual(set(sides[0]), {"12", "13", "14", "15", "klettres-xx"})
            recordings = [speakers.on_grid(np.full(1000, 0.1, np.float32))]
            rng = np.random.default_rng(1)
            for length in (500, 5000):
                self.assertEqual(len(speakers.speech_of(recordings, rng, length)), length)
                self.assertEqual(len(speakers.at_speed(recordings, rng, length, 1.1)), length)


class EnrolmentTest(unittest.TestCase):
    def test_an_enrolment_never_shares_words_with_what_is_heard(self):
        # Each recording is a ramp of its own values, so every sample tells where it came from.
        def pool(count, samples=3000):
            return [(np.arange(samples) + 4000 * n).astype(np.int16) for n in range(count)]

        rng = np.random.default_rng(2)
        for count in (1, 2, 8):
            recordings = pool(count)
            for _ in range(20):
                enrolment, heard = speakers.enrolment_and_speech(recordings, rng, 2000, 2500)
                self.assertEqual((len(enrolment), len(heard)), (2000, 2500))
                codes = [set(np.round(x[x != 0] * 32768).astype(int)) for x in (enrolment, heard)]
                # The ramps are too short for either length, so both sides come round again.
                self.assertFalse(codes[0] & codes[1], count)


class SpeakerBatchTest(unittest.TestCase):
    def test_neighbours_join_the_batch_and_no_speaker_comes_twice(self):
        pools = {str(n): [speakers.on_grid(np.full(2000, 0.1 * n, np.float32))] for n in range(8)}
        windows = speakers.SpeakerWindows(pools, [])
        windows.channel = mock.Mock(apply=lambda speech, rng: speech.astype(np.float32))
        asked = []

        def closest(anchor, taken):
            asked.append(anchor)
            free = [s for s in range(8) if s not in taken]
            return free[0] * len(speakers.SPEEDS) + 2

        for count in (4, 5):
            asked.clear()
            clips, labels = windows.batch(np.random.default_rng(count), count, 2, 800, closest)
            classes = labels[::2]
            self.assertEqual(clips.shape, (2 * count, 800))
            self.assertTrue(np.array_equal(labels[1::2], classes))
            self.assertEqual(len({label // len(speakers.SPEEDS) for label in classes}), count)
            self.assertEqual(len(asked), count // 2)
            neighbours = classes[count - count // 2 :]
            self.assertTrue(all(label % len(speakers.SPEEDS) == 2 for label in neighbours))

    def test_one_speakers_windows_start_in_different_recordings(self):
        # Speaker n's recording r holds the value n + r / 10 throughout; 0 has one recording.
        pools = {str(n): [speakers.on_grid(np.full(2000, (n + r / 10) / 8, np.float32))
                          for r in range(max(1, n))] for n in range(6)}  # fmt: skip
        windows = speakers.SpeakerWindows(pools, [])
        windows.channel = mock.Mock(apply=lambda speech, rng: speech.astype(np.float32))
        clips, labels = windows.batch(np.random.default_rng(2), 6, 3, 800)
        for label in set(labels):
            starts = {float(clip[0]) for clip in clips[labels == label]}
            recordings = len(pools[windows.speakers[label // len(speakers.SPEEDS)]])
            self.assertEqual(len(starts), min(3, recordings), label)


class SpeakerPoolCacheTest(unittest.TestCase):
    def test_the_cache_gives_back_the_pools_without_decoding_them(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_folder(root / "speech", ["10-1.wav", "10-2.wav", "11-1.wav"], 1)
            split = corpus.Split((), "5")
            cache = root / "cache" / "pools.pickle"
            with mock.patch.object(corpus, "debian_voices", list):
                made = speakers.speaker_pools(root / "speech", split, False, cache)
                with mock.patch.object(corpus, "decode", side_effect=AssertionError):
                    read = speakers.speaker_pools(root / "speech", split, False, cache)
            self.assertEqual(list(read), ["10", "11"])
            self.assertEqual([len(pool) for pool in read.values()], [2, 1])
            for speaker in made:
                for a, b in zip(made[speaker], read[speaker], strict=True):
                    self.assertTrue(np.array_equal(a, b))

    def test_writers_that_meet_both_leave_the_cache_whole(self):
        # The processes of a run that find no cache each write one: another writer finishes while
        # this one is still writing.
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_folder(root / "speech", ["10-1.wav", "11-1.wav"], 1)
            split = corpus.Split((), "5")
            cache = root / "pools.pickle"
            save, nested = np.save, []

            def save_while_another_writes(path, array):
                save(path, array)
                if not nested:
                    nested.append(True)
                    speakers.speaker_pools(root / "speech", split, False, cache)

            with (mock.patch.object(corpus, "debian_voices", list),
                  mock.patch.object(np, "save", save_while_another_writes)):
                pools = speakers.speaker_pools(root / "speech", split, False, cache)
            self.assertEqual(list(pools), ["10", "11"])
            self.assertEqual(sorted(path.name for path in root.iterdir()),
                             ["pools.npy", "pools.pickle", "speech"])

    def test_a_writer_that_fails_leaves_no_partial_file(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_folder(root / "speech", ["10-1.wav"], 1)
            save = np.save

            def save_then_run_out_of_disk(path, array):
                save(path, array)
                raise OSError("no space left")

            with (mock.patch.object(corpus, "debian_voices", list),
                  mock.patch.object(np, "save", save_then_run_out_of_disk)):
                with self.assertRaises(OSError):
                    speakers.speaker_pools(root / "speech", corpus.Split((), "5"), False,
                                           root / "pools.pickle")  # fmt: skip
            self.assertEqual([path.name for path in root.iterdir()], ["speech"])
