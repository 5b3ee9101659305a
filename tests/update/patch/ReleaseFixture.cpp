// Two releases of a small program for the patch tests: built once as it is and once with a
// function and a table more near its start (RELEASE_NOW), so that in the second build code
// and data move and every call and address across them changes, as between two builds of an
// updater. What it computes does not matter; it only has to be real code.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

#ifdef RELEASE_NOW
volatile unsigned added[97] = {3, 1, 4, 1, 5, 9, 2, 6};

__attribute__((noinline)) unsigned addedStep(unsigned x) {
    for (unsigned i = 0; i < 97; ++i)
        x = x * 2654435761u + added[i];
    return x;
}
#endif

volatile unsigned seed = 7;

template <int N> __attribute__((noinline)) unsigned step(unsigned x) {
    if constexpr (N == 0)
        return x ^ seed;
    else
        return step<N - 1>(x * (2 * N + 1) + static_cast<unsigned>(N)) ^ (x >> (N % 13));
}

using Step = unsigned (*)(unsigned);

template <int... N> constexpr Step kSteps[] = {&step<N>...};

template <int... N> const Step* steps(std::integer_sequence<int, N...>) {
    return kSteps<N...>;
}

const char* const kNames[] = {"primeiro", "segundo", "terceiro", "quarto", "quinto", "sexto", "sétimo", "oitavo"};

} // namespace

int main(int argc, char** argv) {
    const Step* table = steps(std::make_integer_sequence<int, 300>{});
    unsigned x = static_cast<unsigned>(argc);
    for (int i = 1; i < argc; ++i)
        x += static_cast<unsigned>(std::strlen(argv[i]));
    for (int i = 0; i < 300; ++i)
        x = table[i](x);
#ifdef RELEASE_NOW
    x = addedStep(x);
#endif
    std::printf("%s %u\n", kNames[x % 8], x);
    return EXIT_SUCCESS;
}
