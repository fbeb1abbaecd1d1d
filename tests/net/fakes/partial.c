/* A small library for the binding tests: two functions, a third missing, and
   a count of how often its constructor ran. */
/* The build hides symbols by default; a stand-in library exports them. */
#pragma GCC visibility push(default)
static int constructorRuns;

__attribute__((constructor)) static void countLoad(void)
{
    ++constructorRuns;
}

int ko_fake_constructor_runs(void)
{
    return constructorRuns;
}

int ko_fake_present(void)
{
    return 7;
}

int ko_fake_other(void)
{
    return 8;
}
