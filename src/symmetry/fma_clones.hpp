// Loops that lean on std::fma get a second copy compiled for x86-64-v3
// (hardware fused multiply-add, AVX2), picked once at load time. std::fma is
// correctly rounded in either copy and nothing is contracted or reassociated
// (-ffp-contract=off), so both copies give bit-identical results; the
// baseline copy calls the library fma.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
#define VELNOR_FMA_HOT __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELNOR_FMA_HOT
#endif
