// The vector kernels of the built-in words (internal, not installed): in Double
// mode the column runner computes a word over all rows of a block with one call,
// through SLEEF's vector functions for the widest instruction set the processor has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace exprparser {

// The operands of a word over the rows of a block: each either n values (one
// per row) or, when Single, one value for all rows.
struct TVectorOperand {
    const double *Values;
    bool Single;
};

// Computes out[i] for i < n from the operands (as many as the word takes), and
// sets scalar[i] to 1 for each row whose value the kernel does not compute as
// the word's scalar double computation does, 0 for the others: a NaN or an
// infinity among its operands, a value that is not a normal number (zeros and
// subnormals too), and the operands outside the word's own range. The caller
// computes the marked rows again through the scalar routine, which also tells
// their faults; out[i] of a marked row may be anything, and any floating-point
// status flag may be left set. out may be the same memory as an operand's
// Values. The last n % width rows go through the same vector function as the
// others (on a padded copy), so a row's value does not depend on where the
// blocks begin.
using TVectorKernel = void (*)(const TVectorOperand *args, double *out, std::size_t n,
                               unsigned char *scalar);

// The most operands a word with a kernel takes ("if").
inline constexpr std::size_t MaxKernelArgs = 3;

// The instruction sets with kernels, each above the one before it.
enum class TVectorIsa : uint8_t { Sse2, Avx2, Avx512f };

// The kernel of a built-in word by its standard name ("sin", "^", "arctan2"),
// for the instruction set in use; null when the word has none.
TVectorKernel VectorKernel(std::string_view builtinName);
// The same for a given instruction set; null also when the processor lacks it.
TVectorKernel VectorKernel(std::string_view builtinName, TVectorIsa isa);

// The widest instruction set the processor (and the system) runs.
TVectorIsa ProcessorVectorIsa();
// The instruction set VectorKernel(name) gives kernels for: the processor's,
// unless UseVectorIsa chose a lower one.
TVectorIsa VectorIsa();
// Makes the kernels use isa, or the processor's when isa is above it (tests and
// the fuzz target run the lower ones); gives the set now in use. Kernels taken
// before keep theirs.
TVectorIsa UseVectorIsa(TVectorIsa isa);
// "sse2", "avx2" or "avx512f".
std::string_view VectorIsaName(TVectorIsa isa);

} // namespace exprparser
