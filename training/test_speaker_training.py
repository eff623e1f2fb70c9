import unittest

import torch

from training import speaker_training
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


if __name__ == "__main__":
    unittest.main()
