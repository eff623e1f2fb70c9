"""Ways to run PyTorch's layers through oneDNN while training.

This build of PyTorch falls back to its reference BLAS for matrix products and, in one thread,
to its own loops for convolutions of one tap over a few rows; oneDNN runs both many times faster.
Each way gives the same result but for rounding.
"""

import contextlib

import torch
from torch import nn
from torch.nn import functional as F


@contextlib.contextmanager
def one_tap_convolutions_on_onednn():
    """Runs every one-dimensional convolution of one tap within through oneDNN.

    In one thread PyTorch hands such a convolution over fewer than 16 rows to its own reference
    loops, which took twenty times as long; a dilation, which means nothing for one tap, keeps it
    on oneDNN. The result is the same but for rounding.
    """
    plain = F.conv1d

    def conv1d(inputs, weight, bias=None, stride=1, padding=0, dilation=1, groups=1):
        if weight.shape[-1] == 1:
            dilation = 2
        return plain(inputs, weight, bias, stride, padding, dilation, groups)

    F.conv1d = conv1d
    try:
        yield
    finally:
        F.conv1d = plain


def convolved_linear(inputs, weight, bias=None):
    """`F.linear` as a convolution over the flattened leading dimensions.

    Where PyTorch's matrix products fall to the reference BLAS, its oneDNN convolutions are many
    times faster; the result is the same but for rounding.
    """
    rows = inputs.reshape(-1, inputs.shape[-1]).T[None]
    outputs = F.conv1d(rows, weight[:, :, None], bias)[0].T
    return outputs.reshape(*inputs.shape[:-1], weight.shape[0])


@contextlib.contextmanager
def convolved_linears():
    """Runs every `nn.Linear` within through `convolved_linear`, and every one-tap convolution
    through `one_tap_convolutions_on_onednn`."""
    linear, F.linear = F.linear, convolved_linear
    try:
        with one_tap_convolutions_on_onednn():
            yield
    finally:
        F.linear = linear


def mkldnn_product(inputs, weight):
    """`inputs @ weight.T` for a weight already in oneDNN's layout: for a few rows, many times
    faster than PyTorch's matrix product here."""
    return torch._C._nn.mkldnn_linear(inputs.contiguous().to_mkldnn(), weight).to_dense()


class Recurrence(torch.autograd.Function):
    """A GRU's recurrence over [clips, frames, 3 * hidden] of input products, with its backward
    pass written out, so that each frame takes two small products through oneDNN and the weight
    gradient one large one."""

    @staticmethod
    def forward(ctx, inputs, weight, bias):
        forward_weight = weight.detach().contiguous().to_mkldnn()
        h = inputs.new_zeros(inputs.shape[0], weight.shape[1])
        states, gates = [h], []
        for frame in inputs.unbind(1):
            hr, hz, hn = (mkldnn_product(h, forward_weight) + bias).chunk(3, 1)
            ir, iz, inn = frame.chunk(3, 1)
            r, z = torch.sigmoid(ir + hr), torch.sigmoid(iz + hz)
            n = torch.tanh(inn + r * hn)
            h = n + z * (h - n)
            gates.append((r, z, n, hn))
            states.append(h)
        states = torch.stack(states, 1)
        ctx.save_for_backward(states, weight)
        ctx.gates = gates
        return states[:, 1:]

    @staticmethod
    def backward(ctx, grad):
        states, weight = ctx.saved_tensors
        backward_weight = weight.detach().T.contiguous().to_mkldnn()
        dh = torch.zeros_like(states[:, 0])
        d_inputs = grad.new_empty(*grad.shape[:2], 3 * weight.shape[1])
        d_recurrent = torch.empty_like(d_inputs)
        for t in reversed(range(grad.shape[1])):
            r, z, n, hn = ctx.gates[t]
            dh = dh + grad[:, t]
            dn = dh * (1 - z) * (1 - n * n)
            dz = dh * (states[:, t] - n) * z * (1 - z)
            dr = dn * hn * r * (1 - r)
            d_inputs[:, t] = torch.cat([dr, dz, dn], 1)
            d_recurrent[:, t] = torch.cat([dr, dz, dn * r], 1)
            dh = dh * z + mkldnn_product(d_recurrent[:, t], backward_weight)
        ctx.gates = None
        flat = d_recurrent.flatten(0, 1)
        previous = states[:, :-1].flatten(0, 1).T.contiguous().to_mkldnn()
        return d_inputs, mkldnn_product(flat.T, previous), flat.sum(0)


def fast_gru(gru, x):
    """What a one-layer, batch-first `nn.GRU` from a zero state gives, through `Recurrence`."""
    rows = x.reshape(-1, x.shape[-1]).T[None]
    products = F.conv1d(rows, gru.weight_ih_l0[:, :, None], gru.bias_ih_l0)[0].T
    out = Recurrence.apply(products.reshape(*x.shape[:2], -1), gru.weight_hh_l0, gru.bias_hh_l0)
    return out, out[:, -1][None]


@contextlib.contextmanager
def fast_training():
    """Runs every `nn.Linear` through `convolved_linear`, and every float GRU of one layer, one
    direction and a zero state through `fast_gru`."""
    forward = nn.GRU.forward

    def gru_forward(self, x, state=None):
        plain = (x.dtype != torch.float32 or state is not None or not self.batch_first
                 or self.num_layers != 1 or self.bidirectional or not self.bias)  # fmt: skip
        return forward(self, x, state) if plain else fast_gru(self, x)

    nn.GRU.forward = gru_forward
    try:
        with convolved_linears():
            yield
    finally:
        nn.GRU.forward = forward
