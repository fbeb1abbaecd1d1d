/* Build version of the bundled openssl library. */
__attribute__((visibility("default"))) const char *getFileVersionString(void)
{
    return "08.02.1610";
}
