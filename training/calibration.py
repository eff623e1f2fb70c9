"""Turns a freshly seeded network into an untrained set whose signals neither die nor saturate."""

import torch
from torch import nn

NORMS = (nn.BatchNorm1d, nn.BatchNorm2d)


def calibrate_norms(network, *inputs):
    """Takes every batch norm's statistics from one pass over `inputs`.

    Scales and shifts become slightly random, so that a test notices if two arrays change places.
    """
    network.eval()
    for norm in network.modules():
        if isinstance(norm, NORMS):
            if norm.affine:
                nn.init.uniform_(norm.weight, 0.8, 1.2)
                nn.init.uniform_(norm.bias, -0.2, 0.4)
            norm.momentum = 1.0
            norm.train()
    network(*inputs)
    network.eval()


def enliven_recurrence(network, gain=3.0):
    """PyTorch's initial GRU weights barely move the gates; a fixture would not see them."""
    for cell in network.modules():
        if isinstance(cell, nn.GRU):
            cell.weight_ih_l0.mul_(gain)
            cell.weight_hh_l0.mul_(gain / 2)


def peak_deviation(values):
    return (values - values.mean()).abs().max()


def aim_output(layer, mean, deviation, run, measure=torch.std):
    """Rescales a linear or convolution layer to give this mean and deviation during `run()`."""
    outputs = []
    hook = layer.register_forward_hook(lambda _, __, output: outputs.append(output))
    run()
    hook.remove()
    values = torch.cat([output.flatten() for output in outputs])
    gain = deviation / measure(values)
    layer.weight.mul_(gain)
    layer.bias.sub_(values.mean()).mul_(gain).add_(mean)
