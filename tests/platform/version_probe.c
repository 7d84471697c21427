/* A shared library that carries nothing but its version record. */
int arv_version_probe(void) {
    return 1;
}
