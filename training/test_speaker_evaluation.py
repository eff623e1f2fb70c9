import argparse
import contextlib
import io
import json
import os
import pathlib
import tempfile
import unittest

from unittest import mock

import numpy as np
import soundfile

from training import signals, speaker_evaluation, speaker_training
from training.data import corpus, mixing, speakers
from training.test_denoise_data import write_folder

RATE = signals.RATE


class DiarizationScoreTest(unittest.TestCase):
    # Two voices: a from 0 to 4 s, b from 3 to 8 s (1 s of overlap): 9 s of talkers' time.
    TURNS = [(0, 4 * RATE, "a"), (3 * RATE, 8 * RATE, "b")]

    def test_each_kind_of_fault_counts_against_the_talkers_time(self):
        cases = {
            # Both found as they talk, overlap included, under other names.
            "right": ([(0, 4, "x"), (3, 8, "y")], 0, 0, 0, [1, 1], False),
            # The overlap heard as one talker: a second of b missed.
            "overlap missed": ([(0, 4, "x"), (4, 8, "y")], 1, 0, 0, [1, 1], False),
            # All one label, which is b's: a's 4 s are confused but for the second of both, in
            # which one talker is missed.
            "merged": ([(0, 8, "x")], 1, 0, 3, [0, 1], True),
            # Over half of each under x, the rest of b under y.
            "mostly merged": ([(0, 6, "x"), (6, 8, "y")], 1, 0, 2, [1, 1], True),
            # b split over two labels: the smaller part is confused.
            "split": ([(0, 4, "x"), (3, 6, "y"), (6, 8, "z")], 0, 0, 2, [1, 2], False),
            # Speech where there is none, and a voice not found: no label holds b.
            "alarm and miss": ([(0, 4, "x"), (8, 10, "y")], 5, 2, 0, [1, 0], False),
            "nothing found": ([], 9, 0, 0, [0, 0], False),
        }
        for name, (segments, missed, alarm, confused, spread, one_label) in cases.items():
            with self.subTest(name):
                scores = speaker_evaluation.diarization_scores(self.TURNS, segments, 10.0)
                self.assertEqual(scores["one label for all voices"], one_label)
                self.assertAlmostEqual(scores["missed"], missed / 9, 3)
                self.assertAlmostEqual(scores["false alarm"], alarm / 9, 3)
                self.assertAlmostEqual(scores["speaker confusion"], confused / 9, 3)
                self.assertAlmostEqual(scores["diarization error"],
                                       (missed + alarm + confused) / 9, 3)  # fmt: skip
                self.assertEqual(scores["labels of each voice"], spread)

    def test_the_mapping_is_the_one_that_keeps_most_together(self):
        # A greedy mapping takes x for b (its largest count) and leaves a with y's 2 frames.
        matches = np.array([[3.0, 4.0], [2.0, 0.0]])
        self.assertEqual(speaker_evaluation.best_matching(matches), 6.0)
        self.assertEqual(speaker_evaluation.best_matching(np.zeros((0, 3))), 0.0)


class SpokenTest(unittest.TestCase):
    def test_a_turn_is_spoken_but_for_its_edges_and_long_pauses(self):
        rng = np.random.default_rng(2)

        def voice(seconds, level=1.0):
            return level * rng.standard_normal(int(seconds * RATE))

        # 0.2 s of silence, 1 s of speech, a short pause, 0.5 s, one of 1 s, 1 s a little quieter,
        # and faint hiss, 50 dB under the speech, to the end.
        turn = np.concatenate([np.zeros(RATE // 5), voice(1), voice(0.3, 1e-3), voice(0.5),
                               np.zeros(RATE), voice(1, 0.3), voice(0.5, 3e-3)])  # fmt: skip
        spans = speaker_evaluation.spoken(turn, 1000)
        expected = [(0.2, 2.0), (3.0, 4.0)]
        self.assertEqual(spans, [(1000 + int(a * RATE), 1000 + int(b * RATE)) for a, b in expected])
        self.assertEqual(speaker_evaluation.spoken(np.zeros(RATE), 0), [])


def harmonics(pitch_hz, seconds, amplitudes, phase_seed=0):
    """A voiced sound of `pitch_hz` (a constant, or a value per sample) with its k-th harmonic at
    amplitudes[k - 1], in random phases, at -20 dBFS."""
    time = np.arange(int(seconds * RATE)) / RATE
    phase = 2 * np.pi * np.cumsum(np.broadcast_to(pitch_hz, time.shape)) / RATE
    offsets = np.random.default_rng(phase_seed).uniform(0, 2 * np.pi, len(amplitudes))
    sound = sum(a * np.sin(k * phase + o) for k, (a, o) in enumerate(zip(amplitudes, offsets), 1))
    return signals.at_level(sound, -20)


def recording(sound):
    return speakers.on_grid(np.float32(sound))


class PitchTest(unittest.TestCase):
    def test_a_voices_pitch_is_the_median_fundamental_of_its_voiced_frames(self):
        falling = 1 / np.arange(1, 16)
        hiss = 0.05 * np.random.default_rng(3).standard_normal(3 * RATE)
        cases = {
            "a tone at the lowest": ([harmonics(61, 2, [1])], 61),
            "a man's buzz": ([harmonics(95, 2, falling)], 95),
            # Even harmonics stronger than the fundamental: its octave is not taken for it.
            "a strong second harmonic": ([harmonics(130, 2, [0.3, 1, 0.2, 0.5, 0.1])], 130),
            # Nothing at the fundamental itself: the period is still its.
            "a missing fundamental": ([harmonics(220, 2, [0, 1, 1, 1, 1])], 220),
            "a child's, through hiss": ([harmonics(310, 3, falling[:8]) + hiss], 310),
            "near the highest": ([harmonics(395, 2, [1, 0.5])], 395),
            # A pitch that falls from 250 to 190 Hz over 3 s is 220 Hz at its middle.
            "a glide": ([harmonics(np.linspace(250, 190, 3 * RATE), 3, falling)], 220),
            # Silence and noise between turns, and a recording of noise, hold no voiced frame.
            "turns in two recordings": ([np.concatenate([harmonics(180, 1, falling), np.zeros(RATE),
                                                         harmonics(180, 1, falling, 1)]),
                                         hiss], 180),  # fmt: skip
        }
        for name, (sounds, expected) in cases.items():
            with self.subTest(name):
                pitch = speaker_evaluation.voice_pitch([recording(sound) for sound in sounds])
                self.assertAlmostEqual(pitch, expected, delta=0.01 * expected)
        # Of 1 s of voice between silences, every frame but those that reach past it, 40 ms long.
        voiced = speaker_evaluation.frame_pitches(np.concatenate(
            [np.zeros(RATE), harmonics(180, 1, falling), np.zeros(RATE)]))
        self.assertTrue(47 <= len(voiced) <= 51, len(voiced))

    def test_a_voice_without_a_second_of_voiced_frames_has_no_pitch(self):
        rng = np.random.default_rng(4)
        cases = {
            "noise": [rng.standard_normal(5 * RATE) * 0.1],
            "silence": [np.zeros(2 * RATE)],
            "half a second of voice": [harmonics(150, 0.5, [1, 0.5]), np.zeros(100)],
            # Below 60 Hz, no peak falls within the range.
            "too low": [harmonics(40, 2, [1])],
        }
        for name, sounds in cases.items():
            with self.subTest(name):
                self.assertIsNone(speaker_evaluation.voice_pitch([recording(s) for s in sounds]))


class PitchesTest(unittest.TestCase):
    PITCHES = {"low1": 100, "low2": 120, "middle": 170, "high1": 220, "high2": 260}

    def score(self, names):
        pools = {name: [recording(harmonics(self.PITCHES[name], 5, [1, 0.5, 0.3], seed))]
                 for seed, name in enumerate(names)}  # fmt: skip
        held_out = mock.Mock(pools=pools, meeting_voices=list(names), build=pathlib.Path("b"))
        meetings = []

        def score_meeting(held_out, rng, folder, name, voices, samples, turns):
            meetings.append(voices)
            self.assertEqual({voice for *_, voice in turns}, set(voices))
            # Merged where the low voice is low1.
            merged = voices[0] == "low1"
            return {"diarization error": 0.6 if merged else 0.2, "speaker confusion": 0.5 if merged
                    else 0.1, "missed": 0.0, "false alarm": 0.0, "labels of each voice": [1, 1],
                    "talk time error": None, "one label for all voices": merged}  # fmt: skip

        def run_windows(build, windows):
            # The high voices' windows lie at 60 degrees from the low ones'.
            angles = [np.pi / 3 * (np.median(speaker_evaluation.frame_pitches(window)) > 150)
                      for window in windows]  # fmt: skip
            embeddings = np.zeros((len(windows), speaker_evaluation.EMBEDDING_SIZE))
            embeddings[:, :2] = np.stack([np.cos(angles), np.sin(angles)], 1)
            return 3 * embeddings, None

        with mock.patch.object(speaker_evaluation, "score_meeting", score_meeting), \
                mock.patch.object(speaker_evaluation, "run_windows", run_windows), \
                contextlib.redirect_stdout(io.StringIO()) as printed:
            report = speaker_evaluation.score_pitches(held_out, np.random.default_rng(7))
        return report, meetings, printed.getvalue()

    def test_each_meeting_pairs_a_low_voice_with_a_high_one(self):
        report, meetings, _ = self.score(list(self.PITCHES))
        self.assertEqual((report["low voices"], report["high voices"], report["pairs"]), (2, 2, 4))
        self.assertEqual(sorted(map(tuple, meetings)),
                         [(low, high) for low in ("low1", "low2") for high in ("high1", "high2")])
        self.assertEqual(report["meetings"], 4)
        self.assertEqual(report["one label for both"], 0.5)
        self.assertAlmostEqual(report["diarization error"], 0.4)
        self.assertAlmostEqual(report["cosine of the two voices"], 0.5)

    def test_a_side_without_a_low_and_a_high_voice_says_so_and_gives_no_figure(self):
        report, meetings, printed = self.score(["low1", "low2", "middle"])
        self.assertEqual(report, {"low voices": 2, "high voices": 0, "pairs": 0})
        self.assertEqual(meetings, [])
        self.assertIn("no pair", printed)


class ShortTurnMeetingTest(unittest.TestCase):
    def meeting(self, noise):
        rng = np.random.default_rng(4)
        pools = {name: [speakers.on_grid(0.1 * rng.standard_normal(5 * RATE).astype(np.float32))]
                 for name in "abcd"}  # fmt: skip
        held_out = mock.Mock(pools=pools, rooms=[])
        held_out.channel.mixer._noise = lambda rng, length: np.resize(noise, length)
        return speaker_evaluation.short_turn_meeting(held_out, np.random.default_rng(5),
                                                     list("abcd"), 120, measured=False)

    def test_turns_are_short_some_close_or_overlapping_and_the_noise_at_its_snr(self):
        samples, turns = self.meeting(0.01 * np.random.default_rng(6).standard_normal(RATE))
        lengths = np.array([end - start for start, end, _ in turns]) / RATE
        self.assertTrue(np.all((lengths >= 1) & (lengths <= 6)))
        self.assertTrue(all(a[2] != b[2] for a, b in zip(turns, turns[1:])))
        starts = np.array([start for start, _, _ in turns[1:]])
        ends = np.maximum.accumulate([end for _, end, _ in turns[:-1]])
        close = np.mean(np.abs(starts - ends) <= 0.5 * RATE)
        self.assertTrue(0.1 < close < 0.35, close)
        self.assertTrue(np.any(starts < ends))
        self.assertGreaterEqual(len(samples), max(end for _, end, _ in turns))
        speech, same_turns = self.meeting(np.zeros(1))
        self.assertEqual(turns, same_turns)
        self.assertAlmostEqual(mixing.snr_db(speech, samples - speech),
                               speaker_evaluation.MEETING_SNR_DB, 3)  # fmt: skip


class SidesTest(unittest.TestCase):
    def test_the_development_side_keeps_to_the_training_sides_speakers_and_noises(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_folder(root / "speech", [f"{n}-1-1.wav" for n in range(10, 14)], 1)
            # Speakers of several recordings need 20 s of speech between them.
            for name in (f"so762_{s}-{u}.wav" for s in "abcd" for u in (1, 2)):
                soundfile.write(root / "speech" / name, np.zeros(10 * RATE), RATE)
            write_folder(root / "noise", ["1-1-A.wav", "2-1-B.wav", "5-1-C.wav"], 2)
            split = corpus.Split(("10", "so762_a"), "5")
            with mock.patch.object(corpus, "split_for", lambda _: split), \
                    mock.patch.object(corpus, "debian_voices", lambda: []), \
                    mock.patch.object(speaker_training, "DEVELOPMENT_SPEAKERS", 1), \
                    mock.patch.dict(os.environ, {"XDG_CACHE_HOME": str(root / "cache")}):
                held, kept = (speaker_evaluation.HeldOut([root / "speech"], [root / "noise"],
                                                         None, "build", development)
                              for development in (False, True))  # fmt: skip
        self.assertEqual(set(held.pools), {"10", "so762_a"})
        self.assertEqual(len(kept.pools), 2)
        self.assertFalse(set(kept.pools) & set(held.pools))
        self.assertEqual(kept.voices, [name for name in kept.pools if name.startswith("so762")])
        self.assertEqual({path.name for path in kept.channel.noises}, {"1-1-A.wav", "2-1-B.wav"})
        self.assertEqual({path.name for path in held.channel.noises}, {"5-1-C.wav"})
        babble = {corpus.speaker_of(path) for path in kept.channel.mixer.corpus.speech}
        self.assertEqual(babble, {"11", "12", "13", "so762_b", "so762_c", "so762_d"}
                         - set(kept.pools))  # fmt: skip

    def test_each_source_is_scored_on_its_own_and_the_words_leave_the_figures_over_all(self):
        seconds = {"10-1.wav": 3, "11-1.wav": 3, "so762_a-1.wav": 20, "so762_b-1.wav": 24,
                   "sc2_x-1.wav": 25, "sc2_y-1.wav": 4, "sc2_y-2.wav": 4, "ascd_01-1.wav": 30}
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            (root / "speech").mkdir()
            for name, length in seconds.items():
                soundfile.write(root / "speech" / name, np.zeros(length * RATE), RATE)
            write_folder(root / "noise", ["5-1-C.wav"], 2)
            split = corpus.Split(("10", "so762_a", "so762_b", "sc2_x", "sc2_y", "ascd_01"), "5")
            with mock.patch.object(corpus, "split_for", lambda _: split), \
                    mock.patch.object(corpus, "debian_voices", lambda: []):
                held = speaker_evaluation.HeldOut([root / "speech"], [root / "noise"], None,
                                                  "build")  # fmt: skip
        self.assertEqual(set(held.over_all().pools), {"10", "so762_a", "so762_b"})
        babble = {corpus.speaker_of(path) for path in held.channel.mixer.corpus.speech}
        self.assertEqual(babble, {"10", "so762_a", "so762_b"})
        # A source of one voice has nothing to tell it from.
        views = held.by_source()
        self.assertEqual(list(views), [corpus.SPEECHOCEAN, corpus.SPEECH_COMMANDS])
        words = views[corpus.SPEECH_COMMANDS]
        self.assertEqual((set(words.pools), words.meeting_voices, words.voices),
                         ({"sc2_x", "sc2_y"}, ["sc2_x"], ["sc2_x"]))  # fmt: skip
        plan = speaker_evaluation.fitting_plan(words, [(2, 3), (1, 3), (1, 10)], [2, 1])
        self.assertEqual(plan, ([(1, 3), (1, 10)], [1]))


class SeedsTest(unittest.TestCase):
    # Two seeds' figures: the second has no talk time for one kind of meeting and a source the
    # first lacks.
    SEEDS = {
        3: {"meetings": {"over all": {"long turns": {"diarization error": 0.4, "meetings": 3,
                                                     "talk time error, mean": 0.5}}}},
        4: {"meetings": {"over all": {"long turns": {"diarization error": 0.6, "meetings": 3,
                                                     "talk time error, mean": None}},
                         "Speech Commands": {"long turns": {"diarization error": 0.7}}}},
    }

    def arguments(self, *words):
        parser = argparse.ArgumentParser()
        speaker_evaluation.add_command(parser.add_subparsers())
        return parser.parse_args(["speaker-evaluate", "--speech", "s", "--noise", "n",
                                  "--parts", "meetings", *words])  # fmt: skip

    def test_each_figure_is_its_mean_and_spread_over_the_seeds_that_gave_it(self):
        spread = speaker_evaluation.over_seeds(list(self.SEEDS.values()))["meetings"]
        long_turns = spread["over all"]["long turns"]
        self.assertAlmostEqual(long_turns["diarization error"]["mean"], 0.5)
        self.assertAlmostEqual(long_turns["diarization error"]["spread"], 0.2 / 2**0.5)
        self.assertEqual(long_turns["meetings"], {"mean": 3.0, "spread": 0.0})
        self.assertEqual(long_turns["talk time error, mean"],
                         {"mean": 0.5, "spread": None, "seeds": 1})  # fmt: skip
        self.assertEqual(spread["Speech Commands"]["long turns"]["diarization error"],
                         {"mean": 0.7, "spread": None, "seeds": 1})  # fmt: skip

    def test_seeds_already_scored_are_not_scored_again_nor_mixed_with_other_settings(self):
        with tempfile.TemporaryDirectory() as out:
            arguments = self.arguments("--seeds", "3", "4", "--jobs", "2", "--out", out)
            settings = speaker_evaluation.settings_of(arguments)
            for seed, figures in self.SEEDS.items():
                pathlib.Path(out, f"seed-{seed}.json").write_text(json.dumps(
                    {"seed": seed, "settings": settings, "figures": figures}))
            printed = io.StringIO()
            with mock.patch.object(speaker_evaluation, "scores_of") as scores_of, \
                    contextlib.redirect_stdout(printed):
                self.assertEqual(speaker_evaluation.evaluate(arguments), 0)
            scores_of.assert_not_called()
            header, rest = printed.getvalue().split("\n", 1)
            self.assertEqual(json.loads(header)["already scored"], [3, 4])
            report = json.JSONDecoder().raw_decode(rest)[0]["meetings"]
            self.assertEqual(report["over all"]["long turns"]["meetings"],
                             {"mean": 3.0, "spread": 0.0})  # fmt: skip
            with self.assertRaisesRegex(SystemExit, "other settings"):
                speaker_evaluation.evaluate(self.arguments("--development", "--seeds", "3",
                                                           "--out", out))  # fmt: skip


if __name__ == "__main__":
    unittest.main()
