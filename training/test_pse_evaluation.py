import pathlib
import tempfile
import types
import unittest

from unittest import mock

import numpy as np
import soundfile

from training import pse_evaluation, signals, speaker_training
from training.data import corpus, mixing, speakers

RATE = signals.RATE


class TwoSidesTest(unittest.TestCase):
    def test_sides_fill_in_turn_and_share_no_recording(self):
        # Lengths of the recordings given, and the lengths in each side; enough at 10.
        cases = {
            "filled in order": ([6, 5, 4, 7, 9], [[6, 5], [4, 7]]),
            "exactly enough": ([10, 10], [[10], [10]]),
            "one long recording fills a side": ([25, 3, 8], [[25], [3, 8]]),
            "too little for the second": ([6, 5, 4, 3], None),
            "none": ([], None),
        }
        for name, (lengths, expected) in cases.items():
            with self.subTest(name):
                sides = pse_evaluation.two_sides((np.zeros(n) for n in lengths), least=10)
                got = None if sides is None else [[len(r) for r in side] for side in sides]
                self.assertEqual(got, expected)

    def test_it_reads_no_further_than_it_needs(self):
        recordings = iter([np.zeros(10), np.zeros(10), np.zeros(10)])
        pse_evaluation.two_sides(recordings, least=10)
        self.assertEqual(len(list(recordings)), 1)


class DevelopmentSpeakersTest(unittest.TestCase):
    def test_development_enrols_only_the_speakers_that_the_trainings_keep_out(self):
        recording = np.full(RATE, 0.1, np.float32)
        pools = {f"{n}": [recording] for n in range(100, 160)}  # one sentence each
        pools.update({f"reader{n}": [recording] * 8 for n in range(60)})
        pools.update({f"tuxpaint-{n}": [recording] * 8 for n in range(5)})
        options = types.SimpleNamespace(speech="speech", noise="noise", rooms="")
        stub = types.SimpleNamespace(speech=[])
        with mock.patch.object(speakers, "speaker_pools", lambda *_, **__: pools), \
                mock.patch.object(corpus, "split_for", lambda _: None), \
                mock.patch.object(corpus.Corpus, "load", lambda *_: stub):  # fmt: skip
            training, kept, _ = speaker_training.training_sides(options)
            named, _ = pse_evaluation.recordings_of(["speech"], development=True)
        self.assertTrue(named)
        self.assertEqual(set(named), set(kept))
        self.assertFalse(set(named) & set(training))


class NearerShareTest(unittest.TestCase):
    @staticmethod
    def at(*degrees, lengths=None):
        radians = np.radians(degrees)
        lengths = np.ones(len(degrees)) if lengths is None else np.array(lengths)
        return np.stack([np.cos(radians), np.sin(radians)], axis=1) * lengths[:, None]

    def test_the_share_counts_every_enrolment_against_each_of_another_speaker(self):
        cases = {
            # Each speaker's two enrolments close together, far from the other's.
            "apart": (self.at(0, 10, 90, 100), "aabb", 1.0),
            # a at 0 and 40 degrees, b at 30 and 90: a's enrolments are right against b's at 90
            # only, b's at 90 against a's at 0 only; b's at 30 lies nearer both of a's than b's
            # other. 3 right of 8; lengths do not count.
            "interleaved": (self.at(0, 40, 30, 90, lengths=[1, 3, 0.5, 2]), "aabb", 3 / 8),
            # Alike in every way: a tie is not a right answer.
            "ties": (self.at(0, 0, 0, 0), "aabb", 0.0),
            # c has one enrolment: it counts only as another speaker's.
            "single": (self.at(0, 10, 5), "aac", 0.0),
        }
        for name, (embeddings, names, share) in cases.items():
            with self.subTest(name):
                got = pse_evaluation.nearer_share(embeddings, np.array(list(names)))
                self.assertAlmostEqual(got, share)


class OtherChannelTest(unittest.TestCase):
    def test_each_channel_changes_the_enrolment_as_its_kind_does_and_keeps_the_rest(self):
        t = np.arange(4 * RATE) / RATE
        tones = {hertz: np.sin(2 * np.pi * hertz * t) for hertz in (100, 1000, 6000)}
        speech = signals.at_level(sum(tones.values()), -26)
        noises = types.SimpleNamespace(every_noise=["noise"])
        hiss = np.random.default_rng(5).standard_normal(len(speech))
        with mock.patch.object(corpus, "read", lambda _: hiss):
            changed = {kind: pse_evaluation.other_channel(speech, kind, np.random.default_rng(6),
                                                          noises)
                       for kind in pse_evaluation.OTHER_CHANNELS}  # fmt: skip

        def kept(x, hertz):
            """How much of the tone at `hertz` is left in x, against the input, in dB."""
            along = lambda y: abs(np.dot(y, np.exp(2j * np.pi * hertz * t)))  # noqa: E731
            return 20 * np.log10(along(x) / along(speech))

        for kind, x in changed.items():
            with self.subTest(kind):
                self.assertEqual(len(x), len(speech))
                self.assertFalse(np.allclose(x, speech, atol=1e-3))
                level = 10 * np.log10(mixing.power(x))
                if kind == "level":
                    self.assertIn(round(level), pse_evaluation.OTHER_LEVELS_DBFS)
                else:
                    self.assertAlmostEqual(level, -26, 1)
                if kind == "band-limited":
                    # A headset's band: the outer tones are gone, the middle one stays.
                    self.assertLess(max(kept(x, 100), kept(x, 6000)), -30)
                    self.assertGreater(kept(x, 1000), 0)
                if kind == "codec":
                    # Narrow band, coded: the high tone is gone, the others stay.
                    self.assertLess(kept(x, 6000), -20)
                    self.assertGreater(min(kept(x, 100), kept(x, 1000)), -1)
                if kind == "noise":
                    self.assertAlmostEqual(mixing.snr_db(speech, x - speech),
                                           pse_evaluation.OTHER_NOISE_SNR_DB, 0)  # fmt: skip


class TrialTest(unittest.TestCase):
    SIDE_SECONDS = 5

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        noise = np.random.default_rng(1).standard_normal(2 * RATE) * 0.1
        path = pathlib.Path(self.folder.name) / "5-noise.wav"
        soundfile.write(path, noise, RATE, subtype="FLOAT")
        self.held_out = corpus.Corpus([], [], [path])

    def tearDown(self):
        self.folder.cleanup()

    def speakers(self, count):
        """Speakers whose every side alternates between 1 and a ratio of its own, so that a piece
        of one tells which side it came from."""
        found = []
        for speaker in range(count):
            sides = []
            for side in range(2):
                ratio = 1.5 + speaker + side / 2
                pattern = np.tile([1.0, ratio], self.SIDE_SECONDS * RATE // 2)
                sides.append(pattern.astype(np.float32))
            found.append(pse_evaluation.Speaker(str(speaker), sides))
        return found

    @staticmethod
    def side_of(piece):
        """(speaker, side) of a piece of a side that `speakers` made, at any level."""
        ratio = float(np.median(piece[1::2] / piece[0::2]))
        ratio = ratio if ratio > 1 else 1 / ratio
        return divmod(round((ratio - 1.5) * 2), 2)

    def test_the_target_is_of_the_other_enrolment_and_the_second_talker_another_speaker(self):
        found = self.speakers(3)
        trials = pse_evaluation.make_trials(found, 7, self.held_out, np.random.default_rng(2))
        self.assertEqual([(t.speaker, t.side) for t in trials],
                         [(0, 0), (1, 0), (2, 0), (0, 1), (1, 1), (2, 1), (0, 0)])  # fmt: skip
        for trial in trials:
            clips = {condition: mixture for condition, mixture, _ in trial.clips}
            target = dict((c, r) for c, _, r in trial.clips)["target alone", None]
            self.assertEqual(self.side_of(target), (trial.speaker, 1 - trial.side))
            other_speaker, _ = self.side_of(clips["other alone", None])
            self.assertNotEqual(other_speaker, trial.speaker)
            self.assertEqual(trial.other, str(other_speaker))
        # Given other talkers, each trial's is one of them in turn, its target as before.
        others = [pse_evaluation.Speaker(f"sc2_{speaker.name}", speaker.sides[:1])
                  for speaker in self.speakers(5)[3:]]  # fmt: skip
        with_others = pse_evaluation.make_trials(found, 4, self.held_out, np.random.default_rng(2),
                                                 others)  # fmt: skip
        for trial, other in zip(with_others, ["sc2_3", "sc2_4", "sc2_3", "sc2_4"]):
            clips = {condition: mixture for condition, mixture, _ in trial.clips}
            self.assertEqual(trial.other, other)
            self.assertEqual(self.side_of(clips["other alone", None]), (int(other[-1]), 0))

    def test_each_clip_is_mixed_at_its_level_and_noise_and_other_alone_has_no_reference(self):
        rng = np.random.default_rng(3)
        target = signals.at_level(rng.standard_normal(4 * RATE), -26)
        other = signals.at_level(rng.standard_normal(4 * RATE), -26)
        clips = pse_evaluation.clips_of(target, other, self.held_out, rng)
        self.assertEqual([condition for condition, _, _ in clips], pse_evaluation.CONDITIONS)
        for (condition, setting), mixture, reference in clips:
            with self.subTest(condition=condition, setting=setting):
                if condition == "other alone":
                    self.assertIsNone(reference)
                    np.testing.assert_allclose(mixture, other, atol=1 / 32768)
                    continue
                if condition == "clean":
                    # Its own reference, clipped as heard; at its level until it clips.
                    np.testing.assert_array_equal(reference, mixture)
                    self.assertGreater(np.corrcoef(mixture, target)[0, 1], 0.99)
                    if setting < -20:
                        self.assertAlmostEqual(10 * np.log10(mixing.power(mixture)), setting, 1)
                    continue
                np.testing.assert_array_equal(reference, target)
                rest = mixture - target
                if condition == "target alone":
                    self.assertLess(np.abs(rest).max(), 1 / 32768)
                elif condition == "talker":
                    # The second talker lies `setting` dB above the target.
                    self.assertAlmostEqual(mixing.snr_db(rest, target), setting, 1)
                    self.assertGreater(np.corrcoef(rest, other)[0, 1], 0.999)
                else:
                    self.assertAlmostEqual(mixing.snr_db(target, rest), setting, 1)

    def test_a_clip_without_reference_scores_how_far_its_output_falls(self):
        mixture = np.random.default_rng(4).standard_normal(RATE)
        self.assertAlmostEqual(pse_evaluation.clip_figure(mixture, None, mixture / 10), 20.0, 4)
        self.assertAlmostEqual(pse_evaluation.clip_figure(mixture, None, mixture), 0.0, 4)


if __name__ == "__main__":
    unittest.main()


class BySourceTest(unittest.TestCase):
    def test_each_source_is_scored_on_its_own_speakers_trials_alone(self):
        found = [pse_evaluation.Speaker(name, []) for name in ("so762_a", "en-us-voice", "so762_b")]
        trials = [pse_evaluation.Trial(k % 3, 0, []) for k in range(6)]
        rows = pse_evaluation.rows_of([7])
        # Each trial's figures are its number squared, but for the other talker alone, ten times
        # its speaker's squared.
        figures = []
        for k, trial in enumerate(trials):
            clips = [float(k * k)] * len(pse_evaluation.CONDITIONS)
            clips[pse_evaluation.CONDITIONS.index(("other alone", None))] = 10.0 * trial.speaker**2
            figures.append({name: list(clips) for row in rows
                            for name in (row, f"{row} {pse_evaluation.FALL}")})
        results = {"speakers": found, "trials": trials, "figures": figures}
        groups = pse_evaluation.trials_by_source(results)
        self.assertEqual([(source, len(per_trial), count) for source, per_trial, count in groups],
                         [("over all", 6, 3), ("speechocean762", 4, 2), ("Debian voices", 2, 1)])
        other = pse_evaluation.SOURCE_COLUMNS.index("other")
        falls = [pse_evaluation.source_figures(per_trial, 7)[other] for _, per_trial, _ in groups]
        np.testing.assert_allclose(falls, [50 / 3, 20.0, 10.0])
        alone = pse_evaluation.SOURCE_COLUMNS.index("alone")
        worst = [pse_evaluation.source_figures(per_trial, 7)[alone] for _, per_trial, _ in groups]
        # Speakers 0 and 2 are trials 0, 2, 3 and 5; speaker 1 trials 1 and 4.
        np.testing.assert_allclose(worst, [55 / 6, 9.5, 8.5])
