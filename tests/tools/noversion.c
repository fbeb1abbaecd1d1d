/* Defines a single externally visible function that returns the constant 42. */
int noversion_marker(void) { return 42; }
