import unittest

import torch
from torch.nn import functional as F

from training import onednn


class FastTrainingTest(unittest.TestCase):
    def test_the_written_out_recurrence_gives_the_gru_outputs_and_gradients(self):
        torch.manual_seed(3)
        gru = torch.nn.GRU(24, 16, batch_first=True)
        x = torch.randn(3, 11, 24, requires_grad=True)
        weights = torch.randn(3, 11, 16)
        results = []
        plain_forward = torch.nn.GRU.forward
        for fast in (False, True):
            gru.zero_grad()
            x.grad = None
            if fast:
                with onednn.fast_training():
                    out, last = gru(x)
            else:
                out, last = gru(x)
            ((out * weights).sum() + last.square().sum()).backward()
            results.append([out, last, x.grad, *(p.grad for p in gru.parameters())])
        for plain, fast in zip(*results):
            torch.testing.assert_close(fast, plain, rtol=1e-4, atol=1e-5)
        # Outside, the GRU is PyTorch's own again.
        self.assertIs(torch.nn.GRU.forward, plain_forward)

    def test_grus_that_the_recurrence_does_not_cover_run_as_they_are(self):
        torch.manual_seed(5)
        x = torch.randn(3, 11, 24)
        cases = [(torch.nn.GRU(24, 16, batch_first=True), torch.randn(1, 3, 16)),
                 (torch.nn.GRU(24, 16, num_layers=2, batch_first=True), None),
                 (torch.nn.GRU(24, 16), None),
                 (torch.nn.GRU(24, 16, batch_first=True, bias=False), None)]  # fmt: skip
        for gru, state in cases:
            plain = gru(x, state)
            with onednn.fast_training():
                through = gru(x, state)
            for a, b in zip(plain, through):
                torch.testing.assert_close(b, a, rtol=0, atol=0)


class OneTapTest(unittest.TestCase):
    def test_one_tap_convolutions_give_what_plain_ones_give(self):
        torch.set_num_threads(1)
        torch.manual_seed(4)
        x = torch.randn(3, 8, 50)
        conv1d = F.conv1d
        cases = [(torch.randn(6, 8, 1), {}), (torch.randn(6, 4, 1), {"groups": 2, "stride": 2}),
                 (torch.randn(6, 8, 1), {"padding": 1}), (torch.randn(6, 8, 3), {"padding": 1}),
                 (torch.randn(6, 8, 3), {"padding": 2, "dilation": 2})]  # fmt: skip
        for weight, options in cases:
            bias = torch.randn(6)
            plain = F.conv1d(x, weight, bias, **options)
            with onednn.one_tap_convolutions_on_onednn():
                through = F.conv1d(x, weight, bias, **options)
            self.assertEqual(through.shape, plain.shape)
            torch.testing.assert_close(through, plain, rtol=0, atol=1e-5 * plain.abs().max())
        self.assertIs(F.conv1d, conv1d)


if __name__ == "__main__":
    unittest.main()
