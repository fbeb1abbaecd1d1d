/* Build version of the bundled icu library. */
__attribute__((visibility("default"))) const char *getFileVersionString(void)
{
    return "08.02.1850";
}
