import collections
import pathlib
import tempfile
import unittest

from unittest import mock

import numpy as np
import soundfile

from training import signals
from training.data import corpus, mixing, speakers


def write_folder(folder, names, seed):
    rng = np.random.default_rng(seed)
    folder.mkdir()
    for name in names:
        soundfile.write(folder / name, 0.1 * rng.standard_normal(signals.RATE), signals.RATE)


def two_speakers_and_a_noise(root):
    """A corpus of two speakers' recordings and one noise, without the Debian voices."""
    write_folder(root / "speech", ["1-1-1.wav", "2-1-1.wav"], 4)
    write_folder(root / "noise", ["1-1-A.wav"], 5)
    recordings = corpus.Corpus.load(root / "speech", root / "noise", corpus.Split((), "5"), False)
    recordings.voices = []
    return recordings


class SplitTest(unittest.TestCase):
    def test_the_choice_is_seeded_and_independent_of_order(self):
        speakers = [str(n) for n in range(100, 300)]
        chosen = corpus.choose_held_out(speakers)
        self.assertEqual(chosen, corpus.choose_held_out(reversed(speakers * 2)))
        self.assertEqual(len(chosen), corpus.HELD_OUT_SPEAKERS)
        self.assertNotEqual(chosen, corpus.choose_held_out(speakers, seed=corpus.SPLIT_SEED + 1))

    def test_the_two_sides_share_no_speaker_and_no_fold(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            speech = [f"{speaker}-1-{n}.wav" for speaker in range(40) for n in range(2)]
            write_folder(root / "speech", speech, 1)
            noise = [f"{fold}-{n}-A.wav" for fold in range(1, 6) for n in range(3)]
            write_folder(root / "noise", noise, 2)
            split = corpus.split_for(root / "speech", root / "held_out.txt")
            self.assertEqual(corpus.Split.read(root / "held_out.txt"), split)
            sides = [corpus.Corpus.load(root / "speech", root / "noise", split, held_out)
                     for held_out in (False, True)]  # fmt: skip
            training, held_out = sides
            self.assertEqual(len(training.speech) + len(held_out.speech), 80)
            self.assertFalse({corpus.speaker_of(p) for p in training.speech}
                             & {corpus.speaker_of(p) for p in held_out.speech})  # fmt: skip
            self.assertEqual({corpus.fold_of(p) for p in held_out.noises}, {split.fold})
            self.assertNotIn(split.fold, {corpus.fold_of(p) for p in training.noises})

    def test_the_committed_split_sets_speakers_a_fold_noises_and_rooms_aside(self):
        split = corpus.Split.read()
        # As many speakers of each folder of sentences, and those of the spoken words' share.
        counts = collections.Counter(map(corpus.source_of, set(split.speakers)))
        words = {source: sum(shares) for source, shares in speakers.WORDS_SET_ASIDE.items()}
        self.assertEqual(counts, {corpus.LIBRISPEECH: corpus.HELD_OUT_SPEAKERS,
                                  corpus.SPEECHOCEAN: corpus.HELD_OUT_SPEAKERS, **words})
        self.assertEqual(split.fold, corpus.HELD_OUT_FOLD)
        self.assertEqual((len(split.noises), len(split.rooms)), (4, 2))
        self.assertTrue(split.is_held_out_noise(pathlib.Path("x", split.noises[0])))
        self.assertTrue(split.is_held_out_room(pathlib.Path("x", split.rooms[1])))


class MixingTest(unittest.TestCase):
    def test_noise_is_scaled_to_the_asked_snr(self):
        rng = np.random.default_rng(3)
        speech, noise = rng.standard_normal(8000), 5 * signals.coloured_noise(8000, rng)
        for snr in (-5, 0, 7.5, 20):
            self.assertAlmostEqual(mixing.snr_db(speech, mixing.scale_to_snr(speech, noise, snr)),
                                   snr, places=6)  # fmt: skip

    def test_mixtures_are_seeded_and_keep_the_target_under_the_noise(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_folder(root / "speech", ["1-1-1.wav", "2-1-1.wav"], 4)
            write_folder(root / "noise", ["1-1-A.wav"], 5)
            split = corpus.Split((), "5")
            mixer = mixing.Mixer(corpus.Corpus.load(root / "speech", root / "noise", split, False))
            mixer.corpus.voices = []
            first = mixer.batch(np.random.default_rng(7), 16, 4000)
            second = mixer.batch(np.random.default_rng(7), 16, 4000)
            for a, b in zip(first, second):
                np.testing.assert_array_equal(a, b)
            noisy, clean = first
            self.assertEqual(noisy.shape, (16, 4000))
            self.assertLessEqual(np.abs(noisy).max(), 1)
            # The noisy clip is the target plus noise, to within the 16-bit grid.
            clean_count = sum(np.abs(n - c).max() <= 1 / 32768 for n, c in zip(noisy, clean))
            self.assertLess(clean_count, 16)

    def test_joined_examples_line_up_and_leave_other_runs_batches_alone(self):
        with tempfile.TemporaryDirectory() as root:
            recordings = two_speakers_and_a_noise(pathlib.Path(root))
            # Without joined examples the generator is drawn exactly as before.
            plain = mixing.Mixer(recordings).batch(np.random.default_rng(7), 6, 4000)
            rng = np.random.default_rng(7)
            pairs = [mixing.Mixer(recordings).example(rng, 4000) for _ in range(6)]
            for a, b in zip(plain, zip(*pairs)):
                np.testing.assert_array_equal(a, np.stack(b).astype(np.float32))
            mixer = mixing.Mixer(recordings, joined_share=1.0)
            noisy, clean = mixer.batch(np.random.default_rng(8), 8, 16000)
            again = mixer.batch(np.random.default_rng(8), 8, 16000)
            np.testing.assert_array_equal(noisy, again[0])
            self.assertEqual(noisy.shape, clean.shape)
            self.assertEqual(noisy.shape, (8, 16000))
            # Over a pause of 5 ms or more of digital silence in the input, the target is silent
            # too, below the 16-bit grid's step: the two halves stay lined up.
            pauses = 0
            for n, c in zip(noisy, clean):
                window = np.ones(80)
                silent = np.convolve(n == 0, window, "valid") == 80
                pauses += silent.any()
                audible = np.abs(c) >= 1 / 32768
                self.assertTrue(np.all(np.convolve(audible, window, "valid")[silent] == 0))
            self.assertGreater(pauses, 0)

    def test_a_close_talkers_mixtures_hold_the_distant_voice_alone_where_the_near_one_pauses(self):
        with tempfile.TemporaryDirectory() as root:
            recordings = two_speakers_and_a_noise(pathlib.Path(root))
            # The recordings' own pauses between pieces last half a second at most.
            long_pause = int(0.55 * signals.RATE)

            def paused(share):
                with mock.patch.object(mixing, "DISTANT_ALONE_SHARE", share):
                    noisy, clean = mixing.Mixer(recordings, distant_talker_share=1.0).batch(
                        np.random.default_rng(3), 32, 2 * signals.RATE)
                found = 0
                for n, c in zip(noisy, clean):
                    silent = np.convolve(c == 0, np.ones(long_pause), "valid") == long_pause
                    # Examples of noise alone have no near talker to pause.
                    if silent.any() and not silent.all():
                        start = int(np.argmax(silent))
                        self.assertGreater(mixing.power(n[start : start + long_pause]), 1e-8)
                        found += 1
                return found

            self.assertEqual(paused(0.0), 0)
            self.assertGreater(paused(mixing.DISTANT_ALONE_SHARE), 4)

    def test_a_long_clip_pauses_every_few_seconds_rather_than_once(self):
        rng = np.random.default_rng(4)

        def silent_share(seconds):
            length = int(seconds * signals.RATE)
            return np.mean([np.mean(mixing.pauses(rng, length, mixing.NEAR_PAUSE_S,
                                                  mixing.NEAR_PAUSE_EVERY_S) == 0)
                            for _ in range(200)])  # fmt: skip

        # One pause of 0.3 to 1.5 s would silence about a twelfth of a 12 s clip.
        self.assertGreater(silent_share(12), 0.5 * silent_share(2))

    def test_recorded_noises_are_drawn_from_the_packages_sounds_at_their_share(self):
        recordings = corpus.Corpus([], [], ["a"], sounds=["b", "c", "d"])

        def shares(mixer):
            rng = np.random.default_rng(3)
            drawn = [mixer._recorded_noise(rng) for _ in range(4000)]
            return {name: drawn.count(name) / len(drawn) for name in "abcd"}

        for share, expected in [(None, 0.25), (0.0, 1.0), (0.2, 0.8), (1.0, 0.0)]:
            drawn = shares(mixing.Mixer(recordings, sound_share=share))
            self.assertAlmostEqual(drawn["a"], expected, delta=0.03, msg=share)
            self.assertAlmostEqual(drawn["b"], (1 - expected) / 3, delta=0.03, msg=share)
        # With no sounds, or none of the folders' noises, the share is moot.
        for only in [corpus.Corpus([], [], ["a"]), corpus.Corpus([], [], [], sounds=["b"])]:
            self.assertEqual(set(shares(mixing.Mixer(only, sound_share=0.5)).values()) - {0.0},
                             {1.0})  # fmt: skip

    def test_a_run_may_ask_for_more_noise_alone_or_clean_speech(self):
        with tempfile.TemporaryDirectory() as root:
            recordings = two_speakers_and_a_noise(pathlib.Path(root))
            for share, silent in [(1.0, 24), (0.0, 0)]:
                noisy, clean = mixing.Mixer(recordings, noise_only_share=share).batch(
                    np.random.default_rng(4), 24, 4000)
                self.assertEqual(int((np.abs(clean).max(axis=1) == 0).sum()), silent)
                self.assertTrue((np.abs(noisy).max(axis=1) > 0).all())
            for share, untouched in [(1.0, 24), (0.0, 0)]:
                noisy, clean = mixing.Mixer(recordings, noise_only_share=0.0,
                                            clean_share=share).batch(np.random.default_rng(5), 24,
                                                                     4000)  # fmt: skip
                error = np.abs(noisy - clean).max(axis=1)
                self.assertEqual(int((error <= 1 / 32768).sum()), untouched)

    def test_plain_examples_hold_one_noise_as_it_was_recorded(self):
        with tempfile.TemporaryDirectory() as root:
            recordings = two_speakers_and_a_noise(pathlib.Path(root))
            recordings.sounds = []
            recording = corpus.read(recordings.noises[0])
            looped = np.tile(recording, 2)

            def as_recorded(plain_share):
                with mock.patch.object(mixing, "MADE_UP_SHARES", {}):
                    noisy, clean = mixing.Mixer(recordings, noise_only_share=0.0, clean_share=0.0,
                                                plain_share=plain_share).batch(
                        np.random.default_rng(9), 24, 4000)  # fmt: skip
                found = 0
                for noise in noisy - clean:
                    # The best match of the noise among the recording's stretches, as a cosine.
                    fit = np.correlate(looped, noise, "valid")[: len(recording)]
                    energies = np.convolve(looped**2, np.ones(len(noise)), "valid")[: len(recording)]
                    found += fit.max() / np.sqrt(energies[fit.argmax()] * noise @ noise) > 0.999
                return found

            self.assertEqual(as_recorded(1.0), 24)
            # Otherwise colour, speed, rooms and sums of noises change most of them.
            self.assertLess(as_recorded(0.0), 12)

    def test_clean_speech_too_loud_for_full_scale_is_clipped_or_turned_down_alike(self):
        with tempfile.TemporaryDirectory() as root:
            recordings = two_speakers_and_a_noise(pathlib.Path(root))
            with mock.patch.object(mixing, "LEVEL_DBFS", (-6.0, -6.0)):
                noisy, clean = mixing.Mixer(recordings, noise_only_share=0.0,
                                            clean_share=1.0).batch(np.random.default_rng(6), 40,
                                                                   4000)  # fmt: skip
            # The target is what the module hears, clipped or not.
            self.assertLessEqual(np.abs(noisy - clean).max(), 1 / 32768)
            peaks = np.abs(clean).max(axis=1)
            clipped = int((peaks > 0.999).sum())
            self.assertEqual(clipped + int((peaks <= 0.99).sum()), 40)
            self.assertTrue(8 <= clipped <= 32, clipped)

    def test_made_up_noises_and_level_changes_are_seeded_audible_and_bounded(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_folder(root / "speech", [f"{n}-1-1.wav" for n in range(1, 5)], 4)
            write_folder(root / "noise", ["1-1-A.wav"], 5)
            mixer = mixing.Mixer(corpus.Corpus.load(root / "speech", root / "noise",
                                                    corpus.Split((), "5"), False))  # fmt: skip
            burst = np.exp(-np.arange(400) / 80.0) * np.random.default_rng(0).standard_normal(400)
            keys = [(burst, 0.5 * burst)]
            makers = [mixing.hum, mixing.clicks, lambda n, rng: mixer._babble(rng, n), mixing.fan,
                      lambda n, rng: mixing.typing(n, rng, keys),
                      lambda n, rng: mixing.typing(n, rng, [])]  # fmt: skip
            for seed in range(6):
                for make in makers:
                    noise = make(8000, np.random.default_rng(seed))
                    np.testing.assert_array_equal(noise, make(8000, np.random.default_rng(seed)))
                    self.assertEqual(noise.shape, (8000,))
                    self.assertTrue(np.isfinite(noise).all() and mixing.power(noise) > 0)
                rng = np.random.default_rng(seed)
                envelope = mixing.level_envelope(rng, 8000, 10)
                self.assertTrue(np.all((envelope <= 1) & (envelope >= 10 ** (-10 / 20) - 1e-12)))
                # A gated noise is heard over a fifth of the clip at least, and not at all
                # elsewhere, with ramps between.
                gain = mixing.gate(rng, 8000)
                self.assertGreaterEqual(np.sum(gain > 0), 8000 // 5 - 2)
                self.assertTrue(np.all((gain >= 0) & (gain <= 1)))
                self.assertLessEqual(np.abs(np.diff(gain)).max(), 1 / 160 + 1e-12)

    def test_empty_and_broken_recordings_are_passed_over(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_folder(root / "speech", ["1-1-1.wav"], 4)
            soundfile.write(root / "speech" / "2-1-1.wav", np.zeros(0), signals.RATE)
            (root / "speech" / "3-1-1.ogg").write_bytes(b"not a recording")
            write_folder(root / "noise", ["1-1-A.wav"], 5)
            soundfile.write(root / "noise" / "1-2-A.wav", np.zeros(0), signals.RATE)
            soundfile.write(root / "noise" / "1-3-A.wav", np.zeros(4000), signals.RATE)
            (root / "noise" / "1-4-A.flac").write_bytes(b"fLaC and then nothing")
            # A long recording, read a stretch at a time; silent but for its last second.
            long = np.zeros(40 * signals.RATE)
            long[-signals.RATE :] = 0.1
            soundfile.write(root / "noise" / "1-5-A.wav", long, signals.RATE)
            rooms = root / "rooms"
            write_folder(rooms, ["hall.wav"], 6)
            soundfile.write(rooms / "silent.wav", np.zeros(800), signals.RATE)
            soundfile.write(rooms / "empty.wav", np.zeros(0), signals.RATE)
            (rooms / "broken.wav").write_bytes(b"RIFF")
            recordings = corpus.Corpus.load(root / "speech", root / "noise", corpus.Split((), "5"),
                                            False, rooms)  # fmt: skip
            # Only the planted recordings, whatever Debian's packages this machine has.
            recordings.voices = []
            recordings.noises = [path for path in recordings.noises if root in path.parents]
            self.assertEqual(len(recordings.rooms), 1)
            self.assertEqual(recordings.rooms[0][0], 1)
            self.assertEqual(len(corpus.read(root / "speech" / "3-1-1.ogg")), 0)
            stretch = corpus.read_stretch(root / "noise" / "1-5-A.wav", 2.0,
                                          np.random.default_rng(0))  # fmt: skip
            self.assertEqual(len(stretch), 2 * signals.RATE)
            noisy, clean = mixing.Mixer(recordings).batch(np.random.default_rng(1), 24, 4000)
            self.assertTrue(np.isfinite(noisy).all() and np.isfinite(clean).all())

    def test_the_evaluation_set_is_at_its_snr(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_folder(root / "speech", ["1-1-1.wav"], 6)
            write_folder(root / "noise", ["5-1-A.wav"], 8)
            held_out = corpus.Corpus([root / "speech" / "1-1-1.wav"], [],
                                     [root / "noise" / "5-1-A.wav"])  # fmt: skip
            for noisy, clean in mixing.evaluation_set(held_out, 5, 3, 8000):
                self.assertAlmostEqual(mixing.snr_db(clean, noisy - clean), 5, delta=0.05)


class RecentRecordingsTest(unittest.TestCase):
    def test_it_keeps_the_recordings_last_read_up_to_its_size_and_decodes_the_rest_again(self):
        decoded = []

        def decode(path):
            decoded.append(path)
            return np.full(100 if path != "long" else 1000, len(decoded), np.float32)

        read = corpus.RecentRecordings(decode, 250 * 4)
        first = read("a")
        self.assertIs(read("a"), first)
        read("b")
        read("a")  # now the more recent of the two
        read("c")  # over the size: "b", the least recent, goes
        read("a")
        self.assertEqual(decoded, ["a", "b", "c"])
        read("b")
        self.assertEqual(decoded, ["a", "b", "c", "b"])
        # A recording larger than the whole size is read but not kept, nor does it push out others.
        read("long")
        read("long")
        read("b")
        self.assertEqual(decoded, ["a", "b", "c", "b", "long", "long"])
        self.assertLessEqual(read.bytes, 250 * 4)


class ResampleTest(unittest.TestCase):
    def test_a_tone_keeps_its_frequency_and_level(self):
        time = np.arange(44100) / 44100
        tone = corpus.resample(np.sin(2 * np.pi * 1000 * time), 44100)
        self.assertEqual(len(tone), signals.RATE)
        expected = np.sin(2 * np.pi * 1000 * np.arange(signals.RATE) / signals.RATE)
        np.testing.assert_allclose(tone, expected, atol=1e-6)


if __name__ == "__main__":
    unittest.main()
