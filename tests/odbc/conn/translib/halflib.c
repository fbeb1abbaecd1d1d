/* A library with only one of the two translation entry points. */
__attribute__((visibility("default"))) int SQLDataSourceToDriver(void) { return 1; }
