// A loadable module that exports no plug-in entry point.
extern "C" __attribute__((visibility("default"))) int not_a_plugin()
{
    return 0;
}
