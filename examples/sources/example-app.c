/* example-app: the program of the example capture. Freestanding (no C library), so that any
   machine with clang and lld builds it for AArch64, the example's target. */

int example_library_work(int n);

volatile int example_result;

/* Inlined into checksum: with --use-inlines its samples show under this name. */
static inline __attribute__((always_inline)) int checksum_step(int total, int value)
{
    return (total ^ value) * 31 + 7;
}

__attribute__((noinline)) int checksum(int n)
{
    int total = 0;
    while (n-- > 0) {
        total = checksum_step(total, n);
    }
    return total;
}

__attribute__((noinline)) int run_work(int n)
{
    return checksum(n) + example_library_work(n);
}

/* The loop of the worker and helper threads. */
__attribute__((noinline)) void worker_loop(void)
{
    for (int round = 0; round < 1000; ++round) {
        example_result += checksum(example_result & 0xff);
    }
}

/* Where the worker and helper threads start. */
__attribute__((noinline)) int thread_start(void)
{
    worker_loop();
    return example_result;
}

__attribute__((noinline)) int main(void)
{
    for (int round = 0; round < 1000; ++round) {
        example_result = run_work(example_result & 0xff);
    }
    return example_result;
}

void _start(void)
{
    example_result = main() + thread_start();
    for (;;) {
    }
}
