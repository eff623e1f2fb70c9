// The LightZeroPAI layers that every build computes with the same plain code.
#pragma once

namespace quorvelex::light_zero_pai {

// Never overflows: the exponential is always of a value at most 0.
float Sigmoid(float x);

// Output `j` of `outputs` cells laid evenly over the `inputs` cells of `in`, by linear
// interpolation between the nearest input centres; the edges repeat the first and last input.
float LinearResample(const float* in, int inputs, int j, int outputs);

}  // namespace quorvelex::light_zero_pai
