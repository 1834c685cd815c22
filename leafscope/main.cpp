// leafscope: the page viewer. Today it carries the scaling engine, exported by name, and the
// page readers; its windows come with the page document.
#include <cstdio>

int main(int argc, char** argv)
{
    (void)argv;
    if (argc > 1) {
        std::fprintf(stderr, "leafscope: the viewer's windows are not built yet\n");
        return 1;
    }
    return 0;
}
