import dataclasses
import pathlib
import shutil
import tempfile
import types
import unittest
from unittest import mock

import numpy as np
import torch

from training import archives, denoise_training, pse_training, runs, signals
from training.networks import pse


def tone(hertz, seconds=3.0):
    t = np.arange(int(seconds * signals.RATE)) / signals.RATE
    return 8000 * np.sin(2 * np.pi * hertz * t)


def dominant_hertz(samples):
    spectrum = np.abs(np.fft.rfft(samples))
    return np.argmax(spectrum) * signals.RATE / len(samples)


class PairTest(unittest.TestCase):
    """Two talkers, each a tone of its own, so that a clip's target shows whose it is."""

    HERTZ = (300.0, 1100.0)

    def run_of_tones(self):
        run = object.__new__(pse_training.Run)
        run.options = pse_training.Options("default", "", "", "", seconds=1.0)
        run.windows = types.SimpleNamespace(
            pools=[[tone(hertz)] for hertz in self.HERTZ],
            channel=types.SimpleNamespace(apply=lambda speech, rng, share: speech))
        noise = lambda rng, length: rng.standard_normal(length)  # noqa: E731
        run.mixer = types.SimpleNamespace(
            corpus=None,
            _noise=noise,
            example=lambda rng, length: (0.1 * noise(rng, length), np.zeros(length)))
        return run

    def test_a_mixture_is_heard_alike_by_both_clips_each_keeping_its_enrolled_talker(self):
        run = self.run_of_tones()
        seen = set()
        for seed in range(60):
            clips = run.pair(np.random.default_rng(seed), 0, 1)
            (_, noisy0, clean0, enrolled0, paired0), (_, noisy1, clean1, _, paired1) = clips
            self.assertEqual(paired0, paired1)
            if not enrolled0:
                seen.add("empty embedding")
                self.assertFalse(paired0)
                continue
            targets = [clean0, clean1]
            silent = [not target.any() for target in targets]
            for target, hertz, quiet in zip(targets, self.HERTZ, silent):
                if not quiet:
                    self.assertAlmostEqual(dominant_hertz(target), hertz, delta=5)
            if paired0:
                seen.add("one silent" if any(silent) else "both talking")
                np.testing.assert_array_equal(noisy0, noisy1)
                # The input holds whoever talks, at the gain of the targets.
                heard = clean0 + clean1
                self.assertGreater(np.corrcoef(heard, noisy0)[0, 1], 0.3)
            else:
                seen.add("alone")
                self.assertFalse(any(silent))
                self.assertAlmostEqual(dominant_hertz(noisy0), self.HERTZ[0], delta=5)
                self.assertAlmostEqual(dominant_hertz(noisy1), self.HERTZ[1], delta=5)
            for noisy in (noisy0, noisy1):
                self.assertLessEqual(np.abs(noisy).max(), 0.99)
        self.assertEqual(seen, {"empty embedding", "alone", "both talking", "one silent"})


    def test_each_speaker_at_each_speed_is_a_voice_enrolled_and_heard_at_that_speed(self):
        run = self.run_of_tones()
        run.options = dataclasses.replace(run.options, speeds=(1.0, 1.25), plain_share=0.0)
        self.assertEqual(run.voices, 4)
        # Voice 1 is the first talker played a quarter faster; voice 2 the second as it is.
        for seed in range(12):
            clips = run.pair(np.random.default_rng(seed), 1, 2)
            for (enrolment, _, clean, _, _), hertz in zip(clips, (1.25 * 300.0, 1100.0)):
                self.assertAlmostEqual(dominant_hertz(enrolment), hertz, delta=5)
                if clean.any():
                    self.assertAlmostEqual(dominant_hertz(clean), hertz, delta=5)
                self.assertEqual(len(clean), signals.RATE)

    def test_a_held_run_also_hears_clean_speech_alone_with_the_empty_embedding(self):
        run = self.run_of_tones()
        run.options = dataclasses.replace(run.options, hold_unenrolled=True)
        kinds = []
        for seed in range(150):
            for _, noisy, clean, enrolled, _ in run.pair(np.random.default_rng(seed), 0, 1):
                if not enrolled:
                    kinds.append(clean.any())
                    if clean.any():
                        np.testing.assert_array_equal(noisy, clean)
        # Some of those clips are clean speech, most the plain noisy mixtures (here silent speech).
        self.assertGreater(np.mean(kinds), 0.05)
        self.assertLess(np.mean(kinds), 0.4)

    def test_an_embedding_only_run_enrols_every_clip_and_hears_more_of_each_talker_alone(self):
        run = self.run_of_tones()
        run.options = dataclasses.replace(run.options, embedding_only=True)
        alone = in_noise = 0
        for seed in range(60):
            clips = run.pair(np.random.default_rng(seed), 0, 1)
            self.assertTrue(all(enrolled for _, _, _, enrolled, _ in clips))
            if not clips[0][4]:
                alone += 1
                _, noisy, clean, _, _ = clips[0]
                in_noise += np.std(noisy - clean) > 0.01 * np.std(clean)
        # A third of the pairs, against a tenth, and most of those in noise, against 40%.
        self.assertGreater(alone, 12)
        self.assertLess(alone, 30)
        self.assertGreater(in_noise, 0.65 * alone)

    def test_the_plain_and_alone_shares_set_which_pairs_a_run_hears(self):
        run = self.run_of_tones()
        for plain, alone, kind in ((1.0, 0.0, "empty embedding"), (0.0, 1.0, "alone"),
                                   (0.0, 0.0, "mixture")):  # fmt: skip
            run.options = dataclasses.replace(run.options, plain_share=plain, alone_share=alone)
            for seed in range(20):
                clips = run.pair(np.random.default_rng(seed), 0, 1)
                (_, _, _, enrolled, paired), _ = clips
                seen = "mixture" if paired else "alone" if enrolled else "empty embedding"
                self.assertEqual(seen, kind)

    def test_the_silent_share_sets_how_many_mixtures_have_one_talker_silent(self):
        run = self.run_of_tones()
        for share, silent_mixtures in ((0.0, False), (1.0, True)):
            run.options = dataclasses.replace(run.options, silent_share=share)
            mixtures = 0
            for seed in range(40):
                clips = run.pair(np.random.default_rng(seed), 0, 1)
                if clips[0][4]:
                    mixtures += 1
                    silent = [not clean.any() for _, _, clean, _, _ in clips]
                    self.assertEqual(any(silent), silent_mixtures)
                    self.assertLessEqual(sum(silent), 1)
            self.assertGreater(mixtures, 10)


    def test_a_mixture_whose_second_voice_speaks_words_keeps_the_first_and_silences_the_second(self):
        run = self.run_of_tones()
        run.other_voices = [[tone(700.0)]]
        run.options = dataclasses.replace(run.options, plain_share=0.0, silent_share=0.0,
                                          words_share=1.0)  # fmt: skip
        mixtures = 0
        for seed in range(30):
            clips = run.pair(np.random.default_rng(seed), 0, 1)
            (_, noisy0, clean0, _, paired), (_, noisy1, clean1, _, _) = clips
            if not paired:
                # Each talker alone, as before: no voice of words.
                self.assertAlmostEqual(dominant_hertz(noisy1), self.HERTZ[1], delta=5)
                continue
            mixtures += 1
            np.testing.assert_array_equal(noisy0, noisy1)
            self.assertAlmostEqual(dominant_hertz(clean0), self.HERTZ[0], delta=5)
            self.assertAlmostEqual(dominant_hertz(noisy0 - clean0), 700.0, delta=5)
            # Under the second talker's enrolment no one is to be kept.
            self.assertFalse(clean1.any())
        self.assertGreater(mixtures, 10)

    def test_kept_pairs_enrol_each_talker_alone_to_come_out_as_heard(self):
        run = self.run_of_tones()
        run.options = dataclasses.replace(run.options, plain_share=0.0, kept_share=1.0)
        kinds, levels = set(), []
        for seed in range(60):
            clips = run.pair(np.random.default_rng(seed), 0, 1)
            for (_, noisy, clean, enrolled, paired), hertz in zip(clips, self.HERTZ):
                self.assertEqual((enrolled, paired), (1.0, 0.0))
                self.assertAlmostEqual(dominant_hertz(clean), hertz, delta=5)
                if np.array_equal(noisy, clean):
                    kinds.add("clipped" if np.abs(noisy).max() >= 32767 / 32768 else "clean")
                    levels.append(np.sqrt(np.mean(clean**2)))
                else:
                    kinds.add("in noise")
                    self.assertLessEqual(np.abs(noisy).max(), 0.99)
                    self.assertGreater(np.corrcoef(clean, noisy)[0, 1], 0.2)
        self.assertEqual(kinds, {"clean", "clipped", "in noise"})
        # From quiet to loud: more than 25 dB between the quietest and the loudest clean clip.
        self.assertGreater(20 * np.log10(max(levels) / min(levels)), 25)

    def test_the_other_channel_share_sets_how_many_enrolments_go_through_another_channel(self):
        run = self.run_of_tones()
        run.options = dataclasses.replace(run.options, plain_share=0.0)
        for share, changed in ((0.0, False), (1.0, True)):
            run.options = dataclasses.replace(run.options, other_channel_share=share)
            for seed in range(10):
                drawn = np.random.default_rng(seed)
                with mock.patch.object(pse_training.speakers, "enrolment_and_speech",
                                       lambda pool, rng, *_: (pool[0][:16000], pool[0][:16000])), \
                        mock.patch.object(pse_training.pse_evaluation, "other_channel",
                                          lambda x, kind, rng, noises: -x):  # fmt: skip
                    clips = run.pair(drawn, 0, 1)
                for (enrolment, *_), pool in zip(clips, run.windows.pools):
                    np.testing.assert_array_equal(enrolment, -pool[0][:16000] if changed
                                                  else pool[0][:16000])  # fmt: skip

    def test_the_kept_clips_are_the_enrolled_talkers_heard_with_no_second_voice(self):
        clean = torch.tensor([[0.1, 0.2], [0.0, 0.0], [0.3, 0.1], [0.2, 0.2], [0.1, 0.0]])
        batch = pse_training.Batch(clean, clean, clean, torch.zeros(5),
                                   enrolled=torch.tensor([1.0, 1.0, 1.0, 0.0, 1.0]),
                                   paired=torch.tensor([0.0, 0.0, 1.0, 0.0, 0.0]),
                                   clips=torch.arange(5))  # fmt: skip
        # Alone, silent, a mixture of both, the empty embedding, alone.
        self.assertEqual(pse_training.kept_clips(batch).tolist(), [True, False, False, False, True])

    def test_the_silenced_clips_are_those_whose_enrolled_talker_is_silent_while_another_talks(self):
        clean = torch.tensor([[0.0, 0.0], [0.0, 0.0], [0.0, 0.0], [0.3, 0.1], [0.0, 0.0]])
        noisy = torch.tensor([[0.2, 0.1], [0.2, 0.1], [0.2, 0.1], [0.3, 0.1], [0.0, 0.0]])
        batch = pse_training.Batch(noisy, noisy, clean, torch.zeros(5),
                                   enrolled=torch.tensor([1.0, 0.0, 1.0, 1.0, 1.0]),
                                   paired=torch.tensor([1.0, 1.0, 0.0, 1.0, 1.0]),
                                   clips=torch.arange(5))  # fmt: skip
        # Silent in a mixture; the empty embedding; noise alone, not a mixture; the talker who
        # speaks; nothing heard at all.
        self.assertEqual(pse_training.silenced_clips(batch).tolist(),
                         [True, False, False, False, False])


class SharedBatchTest(unittest.TestCase):
    def test_the_processes_draw_shares_that_make_up_the_batch_of_one_in_the_stages_that_share(self):
        def batch(stage, rank, size):
            run = PairTest().run_of_tones()
            run.windows.pools = [[tone(200.0 + 150 * k)] for k in range(8)]
            run.options = pse_training.Options(stage, "", "", "", seconds=0.25, clips=8)
            with mock.patch.object(runs, "rank_and_size", lambda: (rank, size)):
                return run.batch(5)

        for stage in pse_training.STAGES:
            whole = batch(stage, 0, 1)
            self.assertEqual(whole.clips.tolist(), list(range(8)))
            parts = [batch(stage, rank, 3) for rank in range(3)]
            # Else every process draws the whole batch.
            shared = stage in pse_training.SHARED_STAGES
            for field in dataclasses.fields(pse_training.Batch):
                values = [getattr(part, field.name) for part in parts]
                for joined in [torch.cat(values)] if shared else values:
                    torch.testing.assert_close(joined, getattr(whole, field.name), msg=stage)


def bank_of_tones(arguments, through=None):
    """The enrolment bank of five talkers of tones, and the standardisation it sets."""
    torch.manual_seed(1)
    network = pse_training.Personalised()
    windows = types.SimpleNamespace(
        pools=[[tone(200.0 + 170 * k)] for k in range(5)],
        channel=types.SimpleNamespace(
            apply=lambda speech, rng, share: (speech * rng.uniform(0.5, 1)).astype(np.float32)))
    bank = network.enrolment_bank(windows, [3, 1], 2, 1.8, through=through)
    return bank, network.speaker.mean.clone(), network.speaker.variance.clone()


class EnrolmentBankTest(unittest.TestCase):
    def test_processes_share_the_speakers_out_and_each_gets_the_bank_of_one(self):
        alone = bank_of_tones(None)
        # 1.8 s: one whole window of 1.55 s and the end's.
        self.assertEqual(alone[0].shape, (5, 2, pse.EMBEDDING))
        shared = runs.in_processes(bank_of_tones, types.SimpleNamespace(processes=3, threads=1))
        for a, b in zip(alone, shared):
            torch.testing.assert_close(a, b)

    def test_enrolments_through_another_channel_leave_the_standardisation_as_it_was(self):
        def second_changed(change):
            # Every voice's second enrolment comes through another channel, its first as it is.
            calls = iter(range(100))
            return lambda clip, rng: ((clip, False) if next(calls) % 2 == 0
                                      else (change(clip).astype(np.float32), True))  # fmt: skip

        louder = bank_of_tones(None, second_changed(lambda clip: clip * 30 + 0.1))
        reversed_ = bank_of_tones(None, second_changed(lambda clip: clip[::-1] * 0.1))
        self.assertFalse(torch.allclose(louder[0][:, 1], reversed_[0][:, 1]))
        # Both measured on the first enrolments alone.
        for a, b in zip(louder[1:], reversed_[1:]):
            torch.testing.assert_close(a, b)


class SeparationFiguresTest(unittest.TestCase):
    def test_a_mode_that_only_scales_its_input_gains_nothing_and_lowers_the_other_talker_by_the_scale(self):
        network = pse_training.Personalised()
        windows = types.SimpleNamespace(
            pools=[[tone(180.0 + 150 * k + 40 * r, seconds=6.0) for r in range(2)] for k in range(3)])
        for gain in (1.0, 0.5):
            def scaled(variant, features, embedding):
                frames = features.shape[1]
                return torch.stack([torch.full((len(features), frames, signals.BINS), gain),
                                    torch.zeros(len(features), frames, signals.BINS)], dim=-2)
            with mock.patch.object(network.denoiser, "mask", scaled):
                figures = pse_training.separation_figures(network, windows,
                                                          np.random.default_rng(2), trials=3)
            for name, rows in figures.items():
                self.assertEqual(rows.shape, (3, 5), msg=name)
                np.testing.assert_allclose(rows[:, :3], 0.0, atol=1e-3, err_msg=name)
                np.testing.assert_allclose(rows[:, 3], -20 * np.log10(gain), atol=0.01, err_msg=name)
                # Delayed by the transform as the output is, the reference matches it.
                self.assertGreater(rows[:, 4].min(), 50.0, msg=name)


class EmbeddingRateTest(unittest.TestCase):
    def test_a_checkpoint_with_faster_embedding_weights_loads_as_the_weights_it_ran_with(self):
        torch.manual_seed(2)
        trained = pse_training.Personalised()
        head = trained.denoiser.heads["a"]
        before = head.concat.weight.detach().clone()
        pse_training.speed_up_embedding(head, 8.0)
        torch.testing.assert_close(head.concat.weight, before)
        # A step on the stored weights moves the embedding's columns eight times as far.
        with torch.no_grad():
            head.concat.parametrizations.weight.original.add_(0.01)
        moved = head.concat.weight.detach() - before
        torch.testing.assert_close(moved[:, : pse.FEATURES], torch.full_like(moved[:, :1], 0.01)
                                   .expand(-1, pse.FEATURES))  # fmt: skip
        torch.testing.assert_close(moved[:, pse.FEATURES :], torch.full_like(moved[:, :1], 0.08)
                                   .expand(-1, pse.EMBEDDING))  # fmt: skip
        loaded = pse_training.Personalised()
        pse_training.load_network(loaded, trained.state_dict(), 8.0)
        torch.testing.assert_close(loaded.denoiser.heads["a"].concat.weight, head.concat.weight)
        self.assertIn("denoiser.heads.a.concat.weight", loaded.state_dict())


class EmbeddingOnlyTest(unittest.TestCase):
    def test_trained_on_the_embedding_alone_the_heads_stay_as_they_were_with_no_one_enrolled(self):
        torch.manual_seed(4)
        features = torch.randn(4, 20, pse.FEATURES)
        embedding = torch.nn.functional.normalize(torch.randn(4, pse.EMBEDDING), dim=-1)
        # As the modes hold it until someone enrols.
        unenrolled = torch.full_like(embedding, pse.UNENROLLED)
        for stage, variants in pse_training.STAGE_VARIANTS.items():
            network = pse_training.Personalised().requires_grad_(False)
            denoiser = network.denoiser
            a = {k: v.clone() for k, v in denoiser.heads["a"].state_dict().items()}
            options = pse_training.Options(stage, "", "", "", embedding_only=True,
                                           learning_rate=1e-2)  # fmt: skip
            trained = pse_training.trained_head_weights(denoiser.heads, options)
            optimiser = pse_training.optimiser(trained, options)
            path = pse_training.UnenrolledPath(trained)
            with torch.no_grad():
                before = {v: denoiser.mask(v, features, unenrolled) for v in variants}
                enrolled = {v: denoiser.mask(v, features, embedding) for v in variants}
            for step in range(3):
                variant = variants[step % len(variants)]
                optimiser.zero_grad()
                denoiser.mask(variant, features, embedding).square().mean().backward()
                optimiser.step()
                path.restore()
            with torch.no_grad():
                for v in variants:
                    torch.testing.assert_close(denoiser.mask(v, features, unenrolled), before[v],
                                               rtol=0, atol=1e-6)  # fmt: skip
                    moved = (denoiser.mask(v, features, embedding) - enrolled[v]).abs().max()
                    self.assertGreater(float(moved), 1e-3, (stage, v))
            # Set A is kept, not started again from the default set.
            if stage == "heads":
                self.assertFalse(torch.equal(a["concat.bias"], network.denoiser.heads["default"]
                                             .state_dict()["concat.bias"]))  # fmt: skip
            kept = denoiser.heads["a"].state_dict()
            self.assertTrue(torch.equal(kept["concat.bias"], a["concat.bias"]))


    def test_a_heads_stage_starts_set_a_from_the_default_set_unless_it_holds_the_starting_sets(self):
        torch.manual_seed(7)
        for hold, a_from in ((False, "default"), (True, "a")):
            heads = pse_training.Personalised().denoiser.heads
            expected = heads[a_from].concat.bias.detach().clone()
            options = pse_training.Options("heads", "", "", "", hold_unenrolled=hold)
            pse_training.trained_head_weights(heads, options)
            self.assertTrue(torch.equal(heads["a"].concat.bias.detach(), expected), hold)

    def test_held_clips_with_no_one_enrolled_are_taught_what_the_starting_sets_make_of_them(self):
        torch.manual_seed(6)
        run = object.__new__(pse_training.Run)
        run.held = pse_training.Personalised().denoiser.requires_grad_(False)
        clips, samples = 4, 8000
        noisy, clean = torch.randn(clips, samples), torch.randn(clips, samples)
        enrolled = torch.tensor([1.0, 0.0, 1.0, 0.0])
        batch = types.SimpleNamespace(noisy=noisy, clean=clean, enrolled=enrolled)
        spectra = signals.stft(noisy)
        features = torch.randn(clips, spectra.shape[1], pse.FEATURES)
        embedding = torch.nn.functional.normalize(torch.randn(clips, pse.EMBEDDING), dim=-1)
        condition = torch.where(enrolled[:, None] > 0, embedding, pse.UNENROLLED)
        target = run.held_target(13, features, condition, spectra, batch)
        self.assertTrue(torch.equal(target[enrolled > 0], signals.stft(clean[enrolled > 0])))
        # A student that gives the starting sets' mask on the held clips is at the loss's floor
        # there, which it is far from when aimed at the clean speech.
        held = (enrolled == 0)
        mask = run.held.mask(13, features[held], condition[held])
        floor = -denoise_training.SNR_WEIGHT * denoise_training.SNR_CEILING_DB
        for aim, at_floor in ((target[held], True), (None, False)):
            loss, _ = denoise_training.masked_loss_terms(lambda _: mask, noisy[held], clean[held],
                                                         target_spectra=aim)  # fmt: skip
            self.assertEqual(abs(float(loss) - floor) < 1e-3, at_floor)

    def test_a_teacher_takes_noise_down_where_no_one_is_enrolled_and_leaves_clean_speech_as_it_is(self):
        run = object.__new__(pse_training.Run)
        run.held = pse_training.Teacher("quantize_auto")
        rng = np.random.default_rng(3)
        speech = torch.as_tensor(signals.synthetic_voice(200, 1)).float()
        noise = torch.from_numpy(rng.standard_normal(len(speech)) * 0.3 * float(speech.std())).float()
        # Enrolled and noisy; noise alone; clean speech alone; noisy, both with no one enrolled.
        noisy = torch.stack([speech + noise, noise, speech, speech + noise])
        clean = torch.stack([speech, torch.zeros_like(speech), speech, speech])
        enrolled = torch.tensor([1.0, 0.0, 0.0, 0.0])
        batch = types.SimpleNamespace(noisy=noisy, clean=clean, enrolled=enrolled)
        spectra = signals.stft(noisy)
        target = run.held_target(7, None, None, spectra, batch)
        for clip in (0, 2):
            self.assertTrue(torch.equal(target[clip], signals.stft(clean[clip : clip + 1])[0]))
        # Mode 3 takes steady noise far down, though not to the clean target's silence, and keeps
        # most of a voice over it: its output, nearer the voice than the input is, yet not the voice.
        left = float(target[1].square().sum() / spectra[1].square().sum())
        self.assertTrue(1e-4 < left < 0.01, left)
        voice = signals.stft(speech[None])[0]
        error, given = ((x - voice).square().sum() / voice.square().sum() for x in (target[3], spectra[3]))
        self.assertTrue(0.01 < float(error) < 0.8 * float(given), (float(error), float(given)))


class ExportTest(unittest.TestCase):
    def test_set_a_follows_the_default_set_only_where_the_run_trained_the_default_set_alone(self):
        torch.manual_seed(5)
        network = pse_training.Personalised()
        heads = network.denoiser.heads
        histories = network.encoder.blocks[0].history.clone()
        for embedding_only, a_from in ((False, "default"), (True, "a")):
            with tempfile.TemporaryDirectory() as root:
                root = pathlib.Path(root)
                options = pse_training.Options("default", "", "", str(root / "run"),
                                               embedding_only=embedding_only)  # fmt: skip
                runs.save_checkpoint(root / "run", {"network": network.state_dict(), "step": 3,
                                                    "options": dataclasses.asdict(options)})
                # A new network reads the shipped archives.
                for name in pse_training.SET_NAMES:
                    shutil.copy(archives.model_path(name), root)
                with mock.patch.object(archives, "model_path", lambda name: root / f"{name}.npz"):
                    pse_training.export(root / "run")
                written = archives.load(root / "pse_denoise.npz")
                encoder = archives.load(root / "pse_encoder.npz")
            for name, source in (("a", a_from), ("b", "default")):
                np.testing.assert_array_equal(written[f"heads.{name}.concat.bias"],
                                              heads[source].concat.bias.detach().numpy())
            # The encoder stood still, and so do its initial histories.
            np.testing.assert_array_equal(encoder["blocks.0.history"], histories.numpy())


class PrototypeLossTest(unittest.TestCase):
    def test_enrolments_gathered_by_speaker_cost_little_and_mixed_up_ones_much(self):
        torch.manual_seed(4)
        centres = torch.nn.functional.normalize(torch.randn(6, 1, 32), dim=-1)
        gathered = centres + 0.05 * torch.randn(6, 3, 32)
        self.assertLess(float(pse_training.prototype_loss(gathered)), 0.05)
        # Each speaker's second enrolment lies at the next speaker's centre.
        mixed = gathered.clone()
        mixed[:, 1] = gathered.roll(1, 0)[:, 0]
        self.assertGreater(float(pse_training.prototype_loss(mixed)), 1.0)


if __name__ == "__main__":
    unittest.main()
