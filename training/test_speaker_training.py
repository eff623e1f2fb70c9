import types
import unittest

import numpy as np
import torch

from training import speaker_training
from training.data import speakers
from training.networks import speaker as networks


class RecomputeTest(unittest.TestCase):
    def test_recomputed_blocks_give_the_same_embeddings_and_gradients(self):
        torch.set_num_threads(1)
        torch.manual_seed(3)
        plain, recomputed = networks.EmbeddingNetwork(), networks.EmbeddingNetwork()
        recomputed.load_state_dict(plain.state_dict())
        speaker_training.recompute_in_backward(recomputed)
        fbank = networks.filterbank(0.1 * torch.randn(3, 8000))
        for network in (plain, recomputed):
            network.train()
            with torch.enable_grad():
                network(fbank)[0].square().sum().backward()
        for (name, a), b in zip(plain.named_parameters(), recomputed.parameters()):
            torch.testing.assert_close(a.grad, b.grad, msg=name)
        # Inference keeps no graph, and so runs each block once.
        for network in (plain, recomputed):
            network.eval()
        with torch.no_grad():
            torch.testing.assert_close(plain(fbank)[0], recomputed(fbank)[0])


class CommonDirectionTest(unittest.TestCase):
    def test_taking_out_a_direction_moves_every_embedding_by_it(self):
        torch.manual_seed(4)
        network = networks.EmbeddingNetwork().eval()
        norm = network.projection.norm
        norm.running_mean.normal_()
        norm.running_var.uniform_(0.5, 2.0)
        fbank = torch.randn(3, networks.MEL_BINS, 120)
        direction = torch.nn.functional.normalize(torch.randn(512), dim=0)
        with torch.no_grad():
            before = network(fbank)[0]
            speaker_training.take_out(network, direction, 2.5)
            after = network(fbank)[0]
        torch.testing.assert_close(after, before - 2.5 * direction, atol=1e-4, rtol=0)


class SharedChannelTest(unittest.TestCase):
    def batch(self, share, step):
        rng = np.random.default_rng(2)
        pools = {name: [speakers.on_grid(0.1 * rng.standard_normal(4000).astype(np.float32))]
                 for name in "abcdef"}  # fmt: skip
        windows = speakers.SpeakerWindows(pools, [])
        # A window's first sample is the first value that its channel draws; its speech follows.
        windows.channel.apply = lambda speech, rng: np.concatenate([[rng.random()], speech[1:]])
        options = speaker_training.Options("campp", "", "", "", speakers=4, per_speaker=4,
                                           shared_channel_share=share)  # fmt: skip
        run = types.SimpleNamespace(options=options, windows=windows, closest=None,
                                    length=lambda rng: 800)  # fmt: skip
        windows, labels = speaker_training.Run.batch(run, step)
        return windows[:, 0].numpy(), windows[:, 1:].numpy(), labels.numpy()

    def test_shared_batches_put_half_of_each_speakers_windows_through_each_of_two_channels(self):
        for step in range(3):
            plain, plain_speech, labels = self.batch(0.0, step)
            self.assertEqual(len(set(plain)), len(plain))
            shared, speech, shared_labels = self.batch(1.0, step)
            np.testing.assert_array_equal(shared_labels, labels)
            # Only the channel is shared: each window's speech is the one it draws unshared.
            np.testing.assert_array_equal(speech, plain_speech)
            self.assertEqual(len({row.tobytes() for row in speech}), len(speech))
            channels = np.arange(len(labels)) % 4 % 2
            for channel in (0, 1):
                self.assertEqual(len(set(shared[channels == channel])), 1)
            self.assertNotEqual(shared[0], shared[1])
            self.assertEqual(len(set(labels[channels == 0])), 4)


if __name__ == "__main__":
    unittest.main()
