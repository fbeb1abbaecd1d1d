/* Debian's OpenSSL 3.0 under another library name: no code of its own, only
   libssl and libcrypto as needed libraries, so their names resolve through it. */
int ko_openssl_shim_marker;
