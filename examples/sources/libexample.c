/* libexample.so: the shared library of the example capture's program. */

volatile int example_library_state;

__attribute__((noinline)) static int scale(int x)
{
    example_library_state += x;
    return example_library_state * 3;
}

int example_library_work(int n)
{
    int total = 0;
    for (int i = 0; i < n; ++i) {
        total += scale(i);
    }
    return total;
}
