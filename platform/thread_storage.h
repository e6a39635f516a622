// Storage class of per-thread variables in the model libraries.
//
// ELF: static TLS. A plain pointer needs no dynamic TLS block, which a
// dlopen-ed library would otherwise allocate lazily on each thread's first use.
// PE (MinGW): the compiler's emulated TLS; the variable is a plain pointer, so
// nothing runs at thread exit.
#pragma once

#ifdef _WIN32
#define RX_THREAD_LOCAL thread_local
#else
#define RX_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local
#endif
