import unittest

import torch
from torch.nn import functional as F

from training import layers, speaker_training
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


class OneTapTest(unittest.TestCase):
    def test_one_tap_convolutions_give_what_plain_ones_give(self):
        torch.set_num_threads(1)
        torch.manual_seed(4)
        x = torch.randn(3, 8, 50)
        conv1d = F.conv1d
        cases = [(torch.randn(6, 8, 1), {}), (torch.randn(6, 4, 1), {"groups": 2, "stride": 2}),
                 (torch.randn(6, 8, 1), {"padding": 1}), (torch.randn(6, 8, 3), {"padding": 1})]
        for weight, options in cases:
            bias = torch.randn(6)
            plain = F.conv1d(x, weight, bias, **options)
            with layers.one_tap_convolutions_on_onednn():
                through = F.conv1d(x, weight, bias, **options)
            self.assertEqual(through.shape, plain.shape)
            torch.testing.assert_close(through, plain, rtol=0, atol=1e-5 * plain.abs().max())
        self.assertIs(F.conv1d, conv1d)


if __name__ == "__main__":
    unittest.main()
