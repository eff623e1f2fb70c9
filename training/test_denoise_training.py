import contextlib
import dataclasses
import pathlib
import shutil
import tempfile
import unittest

import numpy as np
import torch

from training import archives, calibration, denoise_training, masks, signals
from training.data import corpus, mixing
from training.test_denoise_data import write_folder


@contextlib.contextmanager
def two_speakers_two_noises():
    """Yields the options of a tiny run of a set on two speakers and two noises, by the name of
    its checkpoint folder."""
    torch.set_num_threads(1)
    with tempfile.TemporaryDirectory() as root:
        root = pathlib.Path(root)
        write_folder(root / "speech", ["1-1-1.wav", "2-1-1.wav"], 1)
        write_folder(root / "noise", ["1-1-A.wav", "2-1-A.wav"], 2)
        yield lambda set_name, name: denoise_training.Options(
            set_name, str(root / "speech"), str(root / "noise"), str(root / name), seed=5, clips=2,
            seconds=0.3)


class CheckpointTest(unittest.TestCase):
    def test_a_resumed_run_takes_the_same_next_step_as_one_never_stopped(self):
        with two_speakers_two_noises() as options:
            start = denoise_training.Run(options("float_normal", "start"))
            start.train_step()
            start.save()

            def from_start(name):
                return dataclasses.replace(options("float_normal", name),
                                           start_from=start.options.checkpoints)  # fmt: skip

            whole = denoise_training.Run(from_start("whole"))
            for _ in range(3):
                whole.train_step()
            interrupted = denoise_training.Run(from_start("interrupted"))
            for _ in range(2):
                interrupted.train_step()
            interrupted.save()
            # A committed run resumes where its start was never copied.
            shutil.rmtree(start.options.checkpoints)
            resumed = denoise_training.Run.resume(interrupted.options.checkpoints)
            self.assertEqual(resumed.step, 2)
            self.assertEqual(resumed.options.start_from, start.options.checkpoints)
            resumed.train_step()
            for (name, a), b in zip(whole.network.state_dict().items(),
                                    resumed.network.state_dict().values()):  # fmt: skip
                torch.testing.assert_close(a, b, rtol=0, atol=0, msg=name)

    def test_a_step_moves_each_norms_statistics_only_part_way_to_its_batch(self):
        with two_speakers_two_noises() as options:
            for name in ("quantize_auto", "float_normal"):
                run = denoise_training.Run(options(name, name))
                norms = [m for m in run.network.modules() if isinstance(m, calibration.NORMS)]
                before = [norm.running_mean.clone() for norm in norms]
                means = {}

                def take(norm, inputs):
                    means.setdefault(norm, inputs[0].detach().mean(dim=(0, 2)))

                hooks = [norm.register_forward_pre_hook(take) for norm in norms]
                run.train_step()
                for hook in hooks:
                    hook.remove()
                m = denoise_training.NORM_MOMENTUM
                self.assertGreater(len(means), len(norms) / 2)
                for norm, start in zip(norms, before):
                    moved = (1 - m) * start + m * means[norm] if norm in means else start
                    torch.testing.assert_close(norm.running_mean, moved, msg=name)

    def test_development_speakers_stay_out_of_training(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_folder(root / "speech", [f"{n}-1-{k}.wav" for n in range(1, 7) for k in (1, 2)], 1)
            write_folder(root / "noise", ["1-1-A.wav"], 2)
            options = denoise_training.Options("float_normal", str(root / "speech"),
                                               str(root / "noise"), str(root / "run"),
                                               development_speakers=2)  # fmt: skip
            run = denoise_training.Run(options)
            trained = {corpus.speaker_of(path) for path in run.mixer.corpus.speech}
            _, left_out = denoise_training.development_split(run.mixer.corpus, 0, root / "speech")
            self.assertEqual(left_out, [])
            whole = corpus.Corpus.load(root / "speech", root / "noise",
                                       corpus.split_for(root / "speech"), False)  # fmt: skip
            _, left_out = denoise_training.development_split(whole, 2, root / "speech")
            developing = {corpus.speaker_of(path) for path in left_out}
            self.assertEqual(len(developing), 2)
            self.assertEqual(len(left_out), 4)
            self.assertEqual(trained | developing, {str(n) for n in range(1, 7)})
            self.assertFalse(trained & developing)
            # Another speech folder trains, and leaves the choice of development speakers alone.
            write_folder(root / "more", [f"so_{n}-{k}.wav" for n in range(1, 9) for k in (1, 2)], 3)
            folders = f"{root / 'speech'},{root / 'more'}"
            whole = corpus.Corpus.load(folders, root / "noise", corpus.Split((), "5"), False)
            kept, left_out = denoise_training.development_split(whole, 2, folders)
            self.assertEqual({corpus.speaker_of(path) for path in left_out}, developing)
            self.assertEqual(len(kept.speech), 8 + 16)

    def test_a_run_draws_its_mixtures_at_its_own_snrs(self):
        with two_speakers_two_noises() as options:

            def snrs(snr_range_db):
                plain = dataclasses.replace(options("quantize_auto", "run"), clips=6,
                                            plain_share=1.0, noise_only_share=0.0,
                                            clean_share=0.0, snr_range_db=snr_range_db)  # fmt: skip
                noisy, clean = denoise_training.Run(plain).batch(0)
                return [mixing.snr_db(c.numpy(), (n - c).numpy()) for n, c in zip(noisy, clean)]

            np.testing.assert_allclose(snrs((12.0, 12.0)), 12.0, atol=0.05)
            self.assertGreater(np.ptp(snrs(None)), 5.0)

    def test_a_run_adds_distant_voices_as_its_set_or_its_options_say(self):
        with two_speakers_two_noises() as options:
            for set_name, share, heard in (("float_headset", None, True),
                                           ("float_headset", 0.0, False),
                                           ("float_normal", None, False),
                                           ("float_normal", 1.0, True)):  # fmt: skip
                with self.subTest(set_name=set_name, share=share):
                    # Clean speech alone, so that whatever else the input holds is the distant voice.
                    clean_alone = dataclasses.replace(options(set_name, "run"), clips=6,
                                                      noise_only_share=0.0, clean_share=1.0,
                                                      distant_talker_share=share)  # fmt: skip
                    noisy, clean = denoise_training.Run(clean_alone).batch(0)
                    self.assertEqual(bool((noisy - clean).abs().max() > 1e-3), heard)

    def test_a_development_fold_of_noise_stays_out_of_training(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_folder(root / "speech", ["1-1-1.wav", "2-1-1.wav"], 1)
            names = ["1-1-A.wav", "4-1-A.wav", "4-2-A.wav", "5-1-A.wav"]
            write_folder(root / "noise", names, 2)

            def run(fold):
                options = denoise_training.Options("float_normal", str(root / "speech"),
                                                   str(root / "noise"), str(root / "run"),
                                                   development_fold=fold)  # fmt: skip
                return {path.name for path in denoise_training.Run(options).mixer.corpus.noises}

            self.assertLessEqual({"1-1-A.wav", "4-1-A.wav", "4-2-A.wav"}, run(""))
            trained = run("4")
            self.assertIn("1-1-A.wav", trained)
            self.assertFalse(trained & {"4-1-A.wav", "4-2-A.wav", "5-1-A.wav"})
            noises = denoise_training.development_noises(root / "speech", root / "noise", "4")
            self.assertEqual([path.name for path in noises], ["4-1-A.wav", "4-2-A.wav"])
            # Without a fold, development draws on every noise of the training side; the held-out
            # fold is never one to develop on.
            noises = denoise_training.development_noises(root / "speech", root / "noise")
            self.assertEqual([path.name for path in noises], names[:3])
            with self.assertRaises(SystemExit):
                run("5")


    def test_the_development_extremes_measure_the_streams_as_the_evaluation_does(self):
        with tempfile.TemporaryDirectory() as root:
            root = pathlib.Path(root)
            write_folder(root / "speech", [f"{n}-1-1.wav" for n in range(1, 5)], 1)
            write_folder(root / "noise", ["1-1-A.wav", "4-1-A.wav"], 2)
            options = {"speech": str(root / "speech"), "noise": str(root / "noise"),
                       "development_speakers": 2, "development_fold": "4"}  # fmt: skip

            class Constant(torch.nn.Module):
                def __init__(self, gain):
                    super().__init__()
                    self.mask = torch.tensor([gain, 0.0])[:, None]

                def forward(self, spectra):
                    return torch.ones_like(spectra) * self.mask

            # Mode 5 applies a mask as it is given.
            for gain, fall in [(1.0, 0.0), (0.1, 20.0)]:
                extremes = denoise_training.development_extremes(Constant(gain), 5, options,
                                                                 count=3, seconds=0.5)  # fmt: skip
                self.assertAlmostEqual(extremes["noise alone"], fall, delta=0.1)
                self.assertAlmostEqual(extremes["second voice"], fall, delta=0.1)
                # A gain of any size leaves the output lined up with its input.
                self.assertGreater(extremes["clean -45 dBFS"], 40)
                self.assertGreater(extremes["clean -10 dBFS"], 40)
                # SI-SDR does not see a mask that turns the voice down; the speech's level does.
                for joined in (False, True):
                    scores = denoise_training.development_scores(Constant(gain), 5, options,
                                                                 count=3, seconds=0.5,
                                                                 joined=joined)  # fmt: skip
                    for (noisy, output, level) in scores.values():
                        self.assertAlmostEqual(output[0], noisy[0], delta=0.2)
                        self.assertAlmostEqual(level, -fall, delta=0.05)


class LossTest(unittest.TestCase):
    def test_the_inverse_transform_gives_back_the_samples(self):
        samples = signals.synthetic_voice(40, 2)[None]
        restored = denoise_training.inverse_stft(signals.stft(samples))
        lead = signals.FFT_SIZE - signals.HOP
        # All but the last hop, which only the fading end of one window covers.
        length = samples.shape[1] - signals.HOP
        torch.testing.assert_close(restored[:, lead : lead + length], samples[:, :length])

    def test_a_perfect_estimate_reaches_the_snr_ceiling(self):
        clean = signals.synthetic_voice(20, 1)[None]
        noisy = clean + 0.01 * torch.randn_like(clean)
        self.assertAlmostEqual(float(denoise_training.snr_db(clean, clean)),
                               denoise_training.SNR_CEILING_DB, places=3)  # fmt: skip
        self.assertLess(float(denoise_training.snr_db(clean, noisy)), 40)

    def test_noise_alone_scores_how_far_it_fell(self):
        noise = torch.randn(2, 4000)
        silence = torch.zeros_like(noise)
        # Short of 20 dB by the ceiling's share of the error.
        self.assertAlmostEqual(float(denoise_training.snr_db(silence, noise / 10, noise)[0]), 20,
                               delta=0.05)  # fmt: skip
        self.assertAlmostEqual(float(denoise_training.snr_db(silence, noise, noise)[0]), 0,
                               places=3)  # fmt: skip
        # A ceiling of its own lets noise alone count for more than a mixture can, and leaves
        # the clips that hold speech at theirs.
        clean = signals.synthetic_voice(20, 1)[None]
        for ceiling in (40.0, 60.0):
            fell = denoise_training.snr_db(silence, noise * 1e-4, noise, ceiling)
            self.assertAlmostEqual(float(fell[0]), ceiling, delta=0.05)
            self.assertAlmostEqual(float(denoise_training.snr_db(clean, clean, clean, ceiling)),
                                   denoise_training.SNR_CEILING_DB, places=3)  # fmt: skip

    def test_the_removal_term_counts_only_the_shortfall_where_noise_drowns_the_voice(self):
        window = denoise_training.REMOVAL_FRAMES
        speech = torch.zeros(1, 3 * window, 2, signals.BINS)
        speech[:, :window, 0, 10] = 1.0
        speech[:, 2 * window :, 0, 10] = 1.0
        noise = torch.zeros_like(speech)
        noise[:, :, 1, 100] = 0.1  # 20 dB under the voice, and the pause in the middle
        noise[:, 2 * window :, 1, 100] = 10.0  # 20 dB over it
        noisy = speech + noise
        cases = [("left as it is", 1.0, denoise_training.REMOVAL_DB),
                 ("ducked by 6 dB", 10 ** (-6 / 20), denoise_training.REMOVAL_DB - 6),
                 ("ducked by 20 dB", 0.1, 0.0)]  # fmt: skip
        for name, gain, shortfall in cases:
            with self.subTest(name):
                # Only the drowned last window counts: neither the quiet noise under the voice,
                # nor the pause, both left whole, adds anything.
                estimate = torch.cat([noisy[:, : 2 * window], gain * noisy[:, 2 * window :]], 1)
                drowned = denoise_training.drowned_windows(noisy, speech)
                value = denoise_training.removal_shortfall(noisy, estimate, drowned)
                self.assertAlmostEqual(float(value), shortfall, places=3)
        # Counted from 25 dB under the clip's mean speech, the quiet noise under the voice drowns
        # it too, and the pause with it.
        wide = denoise_training.drowned_windows(noisy, speech, -25.0)
        self.assertEqual(wide.tolist(), [[True, True, True]])

    def test_the_pause_term_asks_for_silence_where_the_talker_pauses_and_something_is_heard(self):
        window = denoise_training.REMOVAL_FRAMES
        speech = torch.zeros(2, 5 * window, 2, signals.BINS)
        speech[0, :window, 0, 10] = 1.0
        speech[0, window : 2 * window, 0, 10] = 0.05  # quiet speech, under the faint voice below
        speech[0, 4 * window :, 0, 10] = 1.0
        noise = torch.zeros_like(speech)
        noise[:, :, 1, 100] = 0.18  # a faint voice in the room, 15 dB under the talker
        noise[0, 3 * window : 4 * window, 1, 100] = 0.0  # a pause in digital silence
        noisy = speech + noise
        # The pause with the faint voice counts, and so does all of the second clip, noise alone;
        # neither the speech, quiet or not, nor the silent pause does.
        pauses = denoise_training.noisy_pauses(noisy, speech)
        self.assertEqual(pauses.tolist(), [[False, False, True, False, False], [True] * 5])
        wanted = denoise_training.PAUSE_REMOVAL_DB
        for name, gain, shortfall in [("left as it is", 1.0, wanted),
                                      ("ducked by 6 dB", 10 ** (-6 / 20), wanted - 6),
                                      ("taken out", 10 ** (-wanted / 20), 0.0)]:
            with self.subTest(name):
                value = denoise_training.removal_shortfall(noisy, gain * noisy, pauses, wanted)
                self.assertAlmostEqual(float(value), shortfall, places=3)
        # In the loss, a mask halving noise alone (6 dB down) falls short by the rest, per dB.
        noise = 0.05 * torch.randn(1, 16000, generator=torch.Generator().manual_seed(4))
        halving = torch.zeros(1, signals.stft(noise).shape[1], 2, signals.BINS)
        halving[:, :, 0] = 0.5

        def loss(pause_weight):
            value, _ = denoise_training.masked_loss_terms(
                lambda _: halving, noise, torch.zeros_like(noise), pause_weight=pause_weight)
            return float(value)

        self.assertAlmostEqual(loss(0.1) - loss(0.0), 0.1 * (wanted - 6.02), places=2)

    def test_level_free_removal_costs_nothing_but_the_removal_where_noise_drowns_the_voice(self):
        window = denoise_training.REMOVAL_FRAMES
        clean = torch.randn(2, 3 * window * signals.HOP, generator=torch.Generator().manual_seed(3))
        noise = 0.1 * torch.randn(clean.shape, generator=torch.Generator().manual_seed(4))
        noise[:, 2 * window * signals.HOP :] *= 30  # 10 dB over the voice in the last window
        noisy = clean + noise

        def loss(gain, level_free):
            def mask_of(spectra):
                # The mask that gives the target's spectrum, taking the last window down by `gain`.
                target = signals.stft(clean)
                re, im = spectra.unbind(-2)
                conjugate = torch.stack([re, -im], dim=-2)
                ideal = masks.multiply(target, conjugate) / (re.square() + im.square() + 1e-12)[
                    ..., None, :]
                ideal[:, 2 * window : 3 * window] *= gain
                return ideal

            value, _ = denoise_training.masked_loss_terms(
                mask_of, noisy, clean, removal_weight=0.01, intelligibility_weight=1.0,
                level_free=level_free)
            return float(value)

        # Ducking the drowned window by 20 dB meets the removal term. Judged as it is, the rest of
        # the loss counts the voice taken out with the noise; level-free, it counts nothing.
        self.assertGreater(loss(0.1, level_free=False), loss(1.0, level_free=False))
        self.assertLess(loss(0.1, level_free=True), loss(1.0, level_free=True))
        self.assertLess(loss(0.1, level_free=True), loss(0.1, level_free=False))

    def test_the_snr_term_over_mixtures_leaves_clean_speech_and_noise_alone_to_the_rest(self):
        generator = torch.Generator().manual_seed(6)
        voice = signals.synthetic_voice(30, 3)
        noise = 0.05 * torch.randn(voice.shape, generator=generator, dtype=voice.dtype)
        # A mixture, clean speech alone and noise alone.
        noisy = torch.stack([voice + noise, voice, noise])
        clean = torch.stack([voice, voice, torch.zeros_like(voice)])
        self.assertEqual(denoise_training.mixture_clips(clean, noisy).tolist(), [True, False, False])

        def gradients(snr_weight, over_mixtures):
            shape = (3, signals.stft(voice).shape[0], 2, signals.BINS)
            mask = torch.full(shape, 0.5, dtype=voice.dtype, requires_grad=True)
            loss, _ = denoise_training.masked_loss_terms(
                lambda _: mask, noisy, clean, snr_weight=snr_weight,
                snr_over_mixtures=over_mixtures)
            loss.backward()
            return mask.grad

        spectral = gradients(0.0, True)
        counted, every_clip = gradients(0.1, True), gradients(0.1, False)
        torch.testing.assert_close(counted[1:], spectral[1:])
        self.assertFalse(torch.allclose(counted[0], spectral[0]))
        self.assertFalse(torch.allclose(every_clip[1:], spectral[1:]))

    def test_a_gain_clamped_at_its_bound_can_be_trained_back_in(self):
        # Mode 3 scales the mask by 1.2 before clamping it to [-1, 1].
        for sign, moved in [(1, [True, False, True]), (-1, [False, True, True])]:
            re = torch.tensor([0.95, -0.95, 0.5], dtype=torch.float64, requires_grad=True)
            mask = torch.stack([re, torch.zeros(3, dtype=torch.float64)])[None, None]
            _, applied = masks.shape(mask, 3)
            torch.testing.assert_close(applied[0, 0, 0], torch.tensor([1, -1, 0.6]).double())
            (sign * applied[..., 0, :].sum()).backward()
            self.assertEqual((re.grad != 0).tolist(), moved, sign)

    def test_the_mask_is_the_modes_own_shaping(self):
        network = denoise_training.untrained_network("float_normal")
        spectra = signals.stft(signals.synthetic_voice(8, 1)[None]).float()
        with torch.no_grad():
            _, expected = masks.shape(network(spectra), 0)
            applied = denoise_training.applied_mask(network, 0, spectra)
        np.testing.assert_array_equal(applied, expected)


if __name__ == "__main__":
    unittest.main()


class StartFromQuantisedTest(unittest.TestCase):
    def test_a_float_network_started_from_an_archives_codes_masks_as_they_do(self):
        # Mode 4's network keeps some norms as steps of their own after a channel shuffle; those
        # must come back as they are, not be folded away.
        torch.set_num_threads(1)
        speech = signals.Speech(signals.SAMPLE_SPEECH, 3).noisy(2, 60, (-40, -15))
        spectra = torch.as_tensor(signals.stft(speech)).float()
        for name in ("quantize_auto", "quantize"):
            with self.subTest(name):
                recipe = denoise_training.QUANTIZED_SETS[name]
                quantised = recipe.load(archives.load(archives.model_path(name)))
                with torch.no_grad():
                    expected = quantised(spectra.double(), 0.1 * spectra.double())[0]
                network = denoise_training.untrained_network(name)
                denoise_training.take_dequantised(network, quantised.float())
                denoise_training.refit_norms(network, lambda: network(spectra, 0.1 * spectra))
                with torch.no_grad():
                    got = network(spectra, 0.1 * spectra)[0].double()
                # The float network lacks only the 8-bit rounding of the activations, which puts
                # the trained mode 4 set about 7% off on average; norms folded away put it 90% off.
                error = float((got - expected).abs().mean())
                self.assertLess(error, 0.15 * float(expected.abs().mean()))

    def test_an_8_bit_network_denoises_float32_clips_as_it_does_double_ones(self):
        # Scoring an 8-bit archive on the development speakers runs it on the clips as read.
        torch.set_num_threads(1)
        noisy = signals.Speech(signals.SAMPLE_SPEECH, 4).noisy(1, 40, (-30, -20), (0, 5))
        recipe = denoise_training.QUANTIZED_SETS["quantize_auto"]
        network = recipe.load(archives.load(archives.model_path("quantize_auto")))
        with torch.no_grad():
            single = denoise_training.denoised(network, 3, noisy)
            double = denoise_training.denoised(network, 3, noisy.double())
        # Float32 spectra may round an activation to the next code where double ones do not.
        np.testing.assert_allclose(single, double, rtol=0, atol=0.01 * np.abs(double).max())
        self.assertGreater(np.abs(noisy.numpy() - single).max(), 1e-3)
