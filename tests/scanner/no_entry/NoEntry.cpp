// A library under the manager's file name that lacks its entry: the client must refuse it and let it go.
extern "C" __attribute__((visibility("default"))) int NotTheManagerEntry()
{
    return 42;
}
