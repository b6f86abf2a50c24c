/* A library with one small thread-local variable, loaded at run time: its block is the first of
   the module's dynamic TLS, so the address of the variable is the address of the block. */
static __thread char block[8];

__attribute__((visibility("default"))) void* kvTestThreadLocalBlock(void) {
    return block;
}
