// Feeds GCC's coverage callbacks into AFL++'s edge map.
//
// GCC instruments with -fsanitize-coverage=trace-pc: every basic block of the code under
// test calls __sanitizer_cov_trace_pc(). AFL++'s own GCC plugin cannot be loaded by this
// compiler, and clang cannot build this code base, so this callback does what the plugin's
// instrumentation would: it names the block by its call site, and counts the edge from the
// previous block in the shared map that afl-compiler-rt.o maps in from afl-fuzz.
//
// This file must not be instrumented itself (the callback would call itself), and is kept
// free of sanitizers because it runs on every block.
#include <stdint.h>

// From afl-compiler-rt.o. Before the fork server attaches, the area pointer aims at a
// scratch map, so blocks that run during start-up are harmless.
extern unsigned char* __afl_area_ptr;
extern unsigned int __afl_map_size;
// The runtime's previous-location slot; it zeroes it before each persistent-mode input, so
// an input's first edge does not depend on where the one before it ended.
extern __thread uint16_t __afl_prev_loc[];

// The start of this executable's image: call sites are taken relative to it, so an edge has
// the same index in every process whatever address the loader chose (afl-showmap, replays).
extern const char __ehdr_start[];

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void
__sanitizer_cov_trace_pc(void) {
    const uint64_t site =
        (uint64_t)((uintptr_t)__builtin_return_address(0) - (uintptr_t)__ehdr_start);
    // Fibonacci hashing spreads nearby call sites over the whole 64 KiB map.
    const uint16_t cur = (uint16_t)((site * 0x9E3779B97F4A7C15ull) >> 48);
    uint32_t index = (uint32_t)(cur ^ __afl_prev_loc[0]);
    // The map is 64 KiB unless AFL_MAP_SIZE asked for a smaller one.
    if (index >= __afl_map_size) index %= __afl_map_size;
    // A counter that wraps to zero would read as "never taken"; it sticks at 1 instead.
    const unsigned char hits = (unsigned char)(__afl_area_ptr[index] + 1);
    __afl_area_ptr[index] = (unsigned char)(hits + (hits == 0));
    // Halved, so that A->B and B->A, and the tight loop A->A, are different edges.
    __afl_prev_loc[0] = (uint16_t)(cur >> 1);
}
