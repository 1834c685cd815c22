// A loadable module for the loader's tests.
extern "C" __attribute__((visibility("default"))) int test_module_answer(int x)
{
    return x * 2 + 1;
}
