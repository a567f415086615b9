// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// RSD byte scrambling: a password-keyed permutation of the payload bytes. One permutation
// exists at a time, from BuildRsdPermutation to FreeRsdPermutation, within one container
// operation.

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv {

// Entry j is the payload index placed at container byte j; empty when none is built.
extern std::vector<uint32_t> RsdPermutation;

// Builds the permutation of 0..n-1 for a password of at least one UTF-16 code unit; the same
// password and n give the same permutation everywhere. Replaces (and wipes) any previous one.
// Throws std::invalid_argument for an empty password or a negative n.
void BuildRsdPermutation(std::u16string_view password, int32_t n);

// Wipes and releases the permutation and its generator.
void FreeRsdPermutation();

}  // namespace qv
